// Where the library's messages go. Every message passes through here, with
// its kind: an error (report) becomes the calling thread's last error, a
// warning (warn) or a line that a child process printed (report_output)
// never does. Each goes to the handler that the program set, or else to
// standard error as one line. Nothing else in the library writes to
// standard error, and every exported call starts with no last error, so
// that what quarvel_last_error() gives is always the current call's.
#pragma once

#include <errno.h>
#include <libxml/xmlerror.h>

#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarvel {

// printf-like; `format` gives one message without its line break.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A warning: the call goes on (and may succeed); the text is not an error.
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// One line (without its line break) that a child process printed.
void report_output(std::string line);
// Whether the program set a handler: while none is set, what a child
// prints may go straight to the program's own output, as a shell's would.
bool handler_is_set();
// Forgets the calling thread's last error; errno is left as it was.
void clear_last_error() noexcept;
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
  // Forgets what was gathered so far: the text is read again by another
  // parser, which reports the same.
  void discard() { text_.clear(); }
  // Drops whatever the library says from here on, while this lives: what a
  // parser says of an end that was none of the file's (its input cut off
  // on purpose) would only mislead.
  void close();

 private:
  std::string text_;
  void *saved_context_;
  xmlGenericErrorFunc saved_function_;
};

// While one lives (made with `on` true), this thread's warnings and the XML
// library's messages are dropped: a manifest is being read a second time,
// and the first reading said them already. Errors of the library's own
// still go out.
class RepeatedReading {
 public:
  explicit RepeatedReading(bool on);
  ~RepeatedReading();
  RepeatedReading(const RepeatedReading &) = delete;
  RepeatedReading &operator=(const RepeatedReading &) = delete;

 private:
  bool was_;
};

// Messages said on one thread and delivered later, on another, in their
// order: work done ahead on a helper thread speaks only when its turn
// comes, so that what the caller hears is what one thread would have said.
class HeldMessages {
 public:
  // Delivers what was held, on the calling thread, as if said there now
  // (an error becomes its last error; a warning or a message of the XML
  // library is dropped while a RepeatedReading is on), then forgets it.
  void deliver();
  // Keeps one message; `droppable` for a warning or the XML library's.
  void add(int kind, std::string text, bool droppable);

 private:
  struct Held {
    int kind;
    std::string text;
    bool droppable;
  };
  std::vector<Held> held_;
};

// While one lives, what this thread says goes into `into` instead of the
// handler, and sets no last error here.
class HoldMessages {
 public:
  explicit HoldMessages(HeldMessages &into);
  ~HoldMessages();
  HoldMessages(const HoldMessages &) = delete;
  HoldMessages &operator=(const HoldMessages &) = delete;

 private:
  HeldMessages *was_;
};

// Turns an exception that reached the C interface into a message and the
// last error; sets errno (ENOMEM for an allocation failure, else EIO).
void report_exception(const char *operation) noexcept;

// Runs `body` for the exported function `operation`; an exception that
// leaves it becomes `failure`, the function's documented failure result.
// The call starts with no last error. Only the entry points use it: code
// inside the library calls the operations themselves, so that a failure
// below is an exception that unwinds to here, never a null result that
// the code around it would go on to use.
template <typename Result, typename Body>
Result guard(const char *operation, Result failure, Body &&body) noexcept {
  clear_last_error();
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
  clear_last_error();
  try {
    std::forward<Body>(body)();
  } catch (...) {
    report_exception(operation);
  }
}

// For the calls that reach the messages themselves (reading the last
// error, setting the handler): they leave the last error as it is.
template <typename Result, typename Body>
Result guard_keeping_error(const char *operation, Result failure, Body &&body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    report_exception(operation);
    return failure;
  }
}

}  // namespace quarvel
