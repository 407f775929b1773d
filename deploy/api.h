// The library's own operations behind the deployment's C entry points (api_*.cc):
// the public header's signatures, each name with "_impl" added. They may
// throw; only the entry points are exported. Library code calls these,
// never the entry points: the guard belongs at the boundary alone, where
// an exception becomes the caller's failure result. A guarded name called
// from inside would turn a failure into a null result that the code around
// it goes on to use.
#pragma once

#include "quarvel/quarvel.h"

namespace quarvel {

int deploy_uninstaller_impl(registry_product *product, const char *uninstaller_path,
                            const char *locale_dir);
int deploy_is_uninstall_script_impl(const char *path);
int deploy_script_names_product_impl(const char *path, const registry_product *product);
const char *copy_to_temp_impl(const char *path);

}  // namespace quarvel
