// The C entry points for the library's messages. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why. Unlike
// every other entry point they leave the last error alone: reading it or
// choosing where messages go is not a call that it could belong to.
#include "support/api.h"
#include "support/messages.h"

using quarvel::guard_keeping_error;

extern "C" {

void quarvel_set_message_handler(quarvel_message_handler handler, void *context) {
  guard_keeping_error<int>(__func__, 0, [&] {
    quarvel::quarvel_set_message_handler_impl(handler, context);
    return 0;
  });
}

void quarvel_set_report_handler(quarvel_report_handler handler, void *context) {
  guard_keeping_error<int>(__func__, 0, [&] {
    quarvel::quarvel_set_report_handler_impl(handler, context);
    return 0;
  });
}

const char *quarvel_last_error(void) {
  return guard_keeping_error<const char *>(__func__, nullptr,
                                           [&] { return quarvel::quarvel_last_error_impl(); });
}

}  // extern "C"
