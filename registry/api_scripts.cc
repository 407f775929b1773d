// The C entry points for scripts. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "support/messages.h"

// A phase is read into an int before it enters a closure: callers may pass
// a number outside the enumeration, which the operations refuse, and
// reading it through a reference as the enumeration would be undefined.
using quarvel::guard;

extern "C" {

int component_add_script(registry_component *component, script_phase phase, const char *name,
                         const char *body) {
  const int phase_number = phase;  // a phase out of range is refused inside
  return guard<int>(__func__, -1, [&] {
    return quarvel::component_add_script_impl(component, static_cast<script_phase>(phase_number),
                                              name, body);
  });
}

int option_add_script(registry_option *option, script_phase phase, const char *name,
                      const char *body) {
  const int phase_number = phase;  // a phase out of range is refused inside
  return guard<int>(__func__, -1, [&] {
    return quarvel::option_add_script_impl(option, static_cast<script_phase>(phase_number), name,
                                           body);
  });
}

int component_add_script_file(registry_component *component, script_phase phase, const char *name,
                              const char *file) {
  const int phase_number = phase;  // a phase out of range is refused inside
  return guard<int>(__func__, -1, [&] {
    return quarvel::component_add_script_file_impl(
        component, static_cast<script_phase>(phase_number), name, file);
  });
}

int option_add_script_file(registry_option *option, script_phase phase, const char *name,
                           const char *file) {
  const int phase_number = phase;  // a phase out of range is refused inside
  return guard<int>(__func__, -1, [&] {
    return quarvel::option_add_script_file_impl(option, static_cast<script_phase>(phase_number),
                                                name, file);
  });
}

int component_remove_script(registry_component *component, const char *name) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::component_remove_script_impl(component, name); });
}

int run_script(registry_product *product, const char *name) {
  return guard<int>(__func__, 0, [&] { return quarvel::run_script_impl(product, name); });
}

int run_phase_scripts(registry_component *component, script_phase phase) {
  const int phase_number = phase;  // a phase out of range is refused inside
  return guard<int>(__func__, -1, [&] {
    return quarvel::run_phase_scripts_impl(component, static_cast<script_phase>(phase_number));
  });
}

int component_visit_scripts(registry_component *component, script_phase phase,
                            script_visitor visitor, void *context) {
  const int phase_number = phase;  // a phase out of range is refused inside
  return guard<int>(__func__, -1, [&] {
    return quarvel::component_visit_scripts_impl(component, static_cast<script_phase>(phase_number),
                                                 visitor, context);
  });
}

const char *product_script_path(const registry_product *product, const char *name) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::product_script_path_impl(product, name); });
}

}  // extern "C"
