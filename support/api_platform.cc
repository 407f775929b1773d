// The C entry points for platform names. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "support/api.h"
#include "support/messages.h"

using quarvel::guard;

extern "C" {

const char *platform_arch_name(void) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::platform_arch_name_impl(); });
}

const char *platform_os_name(void) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::platform_os_name_impl(); });
}

const char *platform_libc_name(void) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::platform_libc_name_impl(); });
}

}  // extern "C"
