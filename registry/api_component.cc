// The C entry points for components. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "support/messages.h"

using quarvel::guard;
using quarvel::guard_void;

extern "C" {

// Gives C callers access to components by passing each call's arguments unchanged to the matching
// operation. The closures capture parameters by reference, which holds because the guard runs them
// before the entry point returns. The value returned after a throw depends on the result type:
// null for pointers, 0 for the yes-or-no query, -1 for the size and the bookkeeping walk, and
// nothing for the setters and removal. No state is kept here, so any order of calls that matters
// comes from the operations themselves.
registry_component *component_create(registry_product *product, const char *name,
                                     const char *version) {
  return guard<registry_component *>(
      __func__, nullptr, [&] { return quarvel::component_create_impl(product, name, version); });
}

registry_component *component_next(const registry_component *component) {
  return guard<registry_component *>(__func__, nullptr,
                                     [&] { return quarvel::component_next_impl(component); });
}

const char *component_name(const registry_component *component) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::component_name_impl(component); });
}

const char *component_version(const registry_component *component) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::component_version_impl(component); });
}

// A throw gives 0, the same answer as for a component that is not the default. Only errno and the
// message separate the two.
int component_is_default(const registry_component *component) {
  return guard<int>(__func__, 0, [&] { return quarvel::component_is_default_impl(component); });
}

const char *component_update_url(const registry_component *component) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::component_update_url_impl(component); });
}

registry_option *component_first_option(const registry_component *component) {
  return guard<registry_option *>(__func__, nullptr,
                                  [&] { return quarvel::component_first_option_impl(component); });
}

// Null from the guard looks the same as a null that the operation itself returns, so the pointer
// alone does not say whether the lookup failed or found nothing.
registry_option *component_find_option(const registry_component *component, const char *name) {
  return guard<registry_option *>(
      __func__, nullptr, [&] { return quarvel::component_find_option_impl(component, name); });
}

void component_set_default(registry_component *component) {
  guard_void(__func__, [&] { quarvel::component_set_default_impl(component); });
}

void component_set_version(registry_component *component, const char *version) {
  guard_void(__func__, [&] { quarvel::component_set_version_impl(component, version); });
}

void component_set_update_url(registry_component *component, const char *url) {
  guard_void(__func__, [&] { quarvel::component_set_update_url_impl(component, url); });
}

int component_size(registry_component *component) {
  return guard<int>(__func__, -1, [&] { return quarvel::component_size_impl(component); });
}

// The pointer is passed by value, so the caller's own variable still holds the old address
// afterwards.
void component_remove(registry_component *component) {
  guard_void(__func__, [&] { quarvel::component_remove_impl(component); });
}

// A result of -1 does not undo calls the visitor has already had: if the walk throws after two of
// five items, the caller has seen those two and still gets -1.
int component_visit_bookkeeping(registry_component *component, bookkeeping_visitor visitor,
                                void *context) {
  return guard<int>(__func__, -1, [&] {
    return quarvel::component_visit_bookkeeping_impl(component, visitor, context);
  });
}

// A script is handed out as a registry_entry, so entry_next and entry_get_phase accept the result.
registry_entry *component_first_script(const registry_component *component) {
  return guard<registry_entry *>(__func__, nullptr,
                                 [&] { return quarvel::component_first_script_impl(component); });
}

}  // extern "C"
