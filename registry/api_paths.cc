// The C entry points for stored and full paths. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "support/messages.h"

using quarvel::guard;

extern "C" {

char *path_expand(const registry_product *product, const char *path, char *buffer, int width) {
  return guard<char *>(__func__, nullptr,
                       [&] { return quarvel::path_expand_impl(product, path, buffer, width); });
}

const char *path_relative_to_root(const registry_product *product, const char *path) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::path_relative_to_root_impl(product, path); });
}

}  // extern "C"
