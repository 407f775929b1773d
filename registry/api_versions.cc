// The C entry points for versions. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "support/messages.h"

using quarvel::guard;

extern "C" {

const char *quarvel_version(void) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::quarvel_version_impl(); });
}

int version_compare(const char *a, const char *b) {
  return guard<int>(__func__, 0, [&] { return quarvel::version_compare_impl(a, b); });
}

}  // extern "C"
