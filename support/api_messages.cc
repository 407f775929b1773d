// The C entry points for the library's messages. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "support/api.h"
#include "support/messages.h"

using quarvel::guard;
using quarvel::guard_void;

extern "C" {

void quarvel_set_message_handler(quarvel_message_handler handler, void *context) {
  guard_void(__func__, [&] { quarvel::quarvel_set_message_handler_impl(handler, context); });
}

const char *quarvel_last_error(void) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::quarvel_last_error_impl(); });
}

}  // extern "C"
