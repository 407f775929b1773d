// The C entry points for scripts. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "support/messages.h"

using quarvel::guard;
using quarvel::guard_void;

extern "C" {

int component_add_script(registry_component *component, script_phase phase, const char *name,
                         const char *body) {
  return guard<int>(__func__, -1, [&] {
    return quarvel::component_add_script_impl(component, phase, name, body);
  });
}

int option_add_script(registry_option *option, script_phase phase, const char *name,
                      const char *body) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::option_add_script_impl(option, phase, name, body); });
}

int component_add_script_file(registry_component *component, script_phase phase, const char *name,
                              const char *file) {
  return guard<int>(__func__, -1, [&] {
    return quarvel::component_add_script_file_impl(component, phase, name, file);
  });
}

int option_add_script_file(registry_option *option, script_phase phase, const char *name,
                           const char *file) {
  return guard<int>(__func__, -1, [&] {
    return quarvel::option_add_script_file_impl(option, phase, name, file);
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
  return guard<int>(__func__, -1,
                    [&] { return quarvel::run_phase_scripts_impl(component, phase); });
}

int component_visit_scripts(registry_component *component, script_phase phase,
                            script_visitor visitor, void *context) {
  return guard<int>(__func__, -1, [&] {
    return quarvel::component_visit_scripts_impl(component, phase, visitor, context);
  });
}

const char *product_script_path(const registry_product *product, const char *name) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::product_script_path_impl(product, name); });
}

}  // extern "C"
