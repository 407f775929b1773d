// The C entry points for products. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "support/messages.h"

using quarvel::guard;

extern "C" {

const product_details *product_get_details(const registry_product *product) {
  return guard<const product_details *>(__func__, nullptr,
                                        [&] { return quarvel::product_get_details_impl(product); });
}

registry_component *product_first_component(const registry_product *product) {
  return guard<registry_component *>(
      __func__, nullptr, [&] { return quarvel::product_first_component_impl(product); });
}

registry_component *product_default_component(const registry_product *product) {
  return guard<registry_component *>(
      __func__, nullptr, [&] { return quarvel::product_default_component_impl(product); });
}

registry_component *product_find_component(const registry_product *product, const char *name) {
  return guard<registry_component *>(
      __func__, nullptr, [&] { return quarvel::product_find_component_impl(product, name); });
}

registry_entry *product_find_entry(const char *path, registry_product *product) {
  return guard<registry_entry *>(__func__, nullptr,
                                 [&] { return quarvel::product_find_entry_impl(path, product); });
}

int product_check_trust(const registry_product *product, const registry_component *component) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::product_check_trust_impl(product, component); });
}

int product_remove_package(registry_product *product) {
  return guard<int>(__func__, -1, [&] { return quarvel::product_remove_package_impl(product); });
}

}  // extern "C"
