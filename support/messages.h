// Where the library's messages go. Every message passes through report():
// it becomes the calling thread's last error, and it goes to the message
// handler that the program set, or else to standard error as one line.
// Nothing else in the library writes to standard error.
#pragma once

#include <errno.h>
#include <libxml/xmlerror.h>

#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace quarvel {

// printf-like; `format` gives one message without its line break.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "WHAT: the text of errno", the form the C library's own error printer
// uses; errno is left as it was.
void report_errno(const char *what);

// Flushes standard output and the default handler's standard error, so that
// what a child process prints next comes after what was printed before it.
void flush_output();

// While one lives, what libxml2 would print for this thread (parse errors
// with their line and context) is gathered instead and reported as the
// library's own messages when it ends.
class XmlMessages {
 public:
  XmlMessages();
  ~XmlMessages();
  XmlMessages(const XmlMessages &) = delete;
  XmlMessages &operator=(const XmlMessages &) = delete;

 private:
  std::string text_;
  void *saved_context_;
  xmlGenericErrorFunc saved_function_;
};

// Turns an exception that reached the C interface into a message and the
// last error; sets errno (ENOMEM for an allocation failure, else EIO).
void report_exception(const char *operation) noexcept;

// Runs `body` for the exported function `operation`; an exception that
// leaves it becomes `failure`, the function's documented failure result.
template <typename Result, typename Body>
Result guard(const char *operation, Result failure, Body &&body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    report_exception(operation);
    return failure;
  }
}

// The same for functions without a result.
template <typename Body>
void guard_void(const char *operation, Body &&body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    report_exception(operation);
  }
}

}  // namespace quarvel
