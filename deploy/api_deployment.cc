// The C entry points for deployment of the uninstaller. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "deploy/api.h"
#include "support/messages.h"

using quarvel::guard;

extern "C" {

int deploy_uninstaller(registry_product *product, const char *uninstaller_path,
                       const char *locale_dir) {
  return guard<int>(__func__, -1, [&] {
    return quarvel::deploy_uninstaller_impl(product, uninstaller_path, locale_dir);
  });
}

int deploy_is_uninstall_script(const char *path) {
  return guard<int>(__func__, 0, [&] { return quarvel::deploy_is_uninstall_script_impl(path); });
}

int deploy_script_names_product(const char *path, const registry_product *product) {
  return guard<int>(__func__, 0, [&] {
    return quarvel::deploy_script_names_product_impl(path, product);
  });
}

const char *copy_to_temp(const char *path) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::copy_to_temp_impl(path); });
}

}  // extern "C"
