// The library's messages: the last one per thread, the program's handler,
// and libxml2's own error output routed through the same road.
#include "support/api.h"
#include "support/messages.h"

#include <libxml/xmlerror.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "quarvel/quarvel.h"

namespace quarvel {

namespace {

thread_local std::string last_error;
thread_local bool has_last_error = false;
thread_local bool repeating = false;  // a RepeatedReading is on
thread_local HeldMessages *holding = nullptr;  // a HoldMessages is on

// One handler for the whole program, as a program has one place to show
// messages; read under the lock so that a change from another thread is
// seen whole. At most one of the two kinds is set: the plain one, which
// receives the text alone, or the one that is told each message's kind.
std::mutex handler_lock;
quarvel_message_handler handler = nullptr;
quarvel_report_handler kind_handler = nullptr;
void *handler_context = nullptr;

// What a plain handler is given for a warning: the text marked as one, as
// compilers mark theirs. A text that names itself a warning already (the
// manifest version's, whose words are fixed) is not marked twice.
std::string marked_warning(std::string message) {
  if (message.rfind("Warning: ", 0) != 0) message.insert(0, "warning: ");
  return message;
}

void deliver(quarvel_message_kind kind, std::string message, bool droppable = false) {
  if (holding != nullptr) {
    holding->add(kind, std::move(message), droppable);
    return;
  }
  quarvel_message_handler function;
  quarvel_report_handler kind_function;
  void *context;
  {
    std::lock_guard<std::mutex> hold(handler_lock);
    function = handler;
    kind_function = kind_handler;
    context = handler_context;
  }
  if (kind == QUARVEL_MESSAGE_ERROR) {
    last_error = message;
    has_last_error = true;
  }
  // The handler reads its own copy: were it given the last error's buffer,
  // a library call made from the handler would report into that buffer and
  // free or overwrite the text the handler is still reading.
  if (kind_function != nullptr) {
    kind_function(kind, message.c_str(), context);
  } else if (function != nullptr) {
    if (kind == QUARVEL_MESSAGE_WARNING) {
      function(marked_warning(message).c_str(), context);
    } else {
      function(message.c_str(), context);
    }
  } else {
    // Standard error keeps the texts as they always were.
    std::string line = message;
    line += '\n';
    fputs(line.c_str(), stderr);
  }
  // A call that the handler made cleared the last error or put its own
  // there; once the handler is done, this message is the last error again.
  if (kind == QUARVEL_MESSAGE_ERROR && (!has_last_error || last_error != message)) {
    last_error = std::move(message);
    has_last_error = true;
  }
}

__attribute__((format(printf, 1, 0))) std::string format_message(const char *format,
                                                                 va_list args) {
  va_list again;
  va_copy(again, args);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n < 0) {
    text = format;  // cannot be formatted: the format still says what it was about
  } else if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n));
    vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

// libxml2 hands its error text over in pieces; they are joined here and
// reported line by line when the gathering ends.
__attribute__((format(printf, 2, 3))) void gather_xml_text(void *context, const char *format,
                                                          ...) {
  va_list args;
  va_start(args, format);
  // Called from the XML library's C frames, which nothing may unwind
  // through: without memory for it, the message is lost.
  try {
    static_cast<std::string *>(context)->append(format_message(format, args));
  } catch (...) {
  }
  va_end(args);
}

void drop_xml_text(void *, const char *, ...) {}

}  // namespace

void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_message(format, args);
  va_end(args);
  deliver(QUARVEL_MESSAGE_ERROR, std::move(text));
}

void warn(const char *format, ...) {
  if (repeating) return;
  va_list args;
  va_start(args, format);
  std::string text = format_message(format, args);
  va_end(args);
  deliver(QUARVEL_MESSAGE_WARNING, std::move(text), true);
}

void report_output(std::string line) { deliver(QUARVEL_MESSAGE_OUTPUT, std::move(line)); }

void report_errno(const char *what) {
  int saved = errno;
  std::string text = what;
  text += ": ";
  text += strerror(saved);
  deliver(QUARVEL_MESSAGE_ERROR, std::move(text));
  errno = saved;
}

bool handler_is_set() {
  std::lock_guard<std::mutex> hold(handler_lock);
  return handler != nullptr || kind_handler != nullptr;
}

void clear_last_error() noexcept { has_last_error = false; }

void flush_output() {
  fflush(stdout);
  fflush(stderr);
}

XmlMessages::XmlMessages()
    : saved_context_(xmlGenericErrorContext),
      saved_function_(xmlGenericError) {
  xmlSetGenericErrorFunc(&text_, gather_xml_text);
}

void XmlMessages::close() { xmlSetGenericErrorFunc(nullptr, drop_xml_text); }

XmlMessages::~XmlMessages() {
  xmlSetGenericErrorFunc(saved_context_, saved_function_);
  if (repeating) return;
  size_t start = 0;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    try {
      deliver(QUARVEL_MESSAGE_ERROR, text_.substr(start, end - start), true);
    } catch (...) {
      return;  // out of memory while reporting: the rest is lost, not the caller
    }
    start = end + 1;
  }
}

RepeatedReading::RepeatedReading(bool on) : was_(repeating) { repeating = repeating || on; }
RepeatedReading::~RepeatedReading() { repeating = was_; }

void HeldMessages::add(int kind, std::string text, bool droppable) {
  held_.push_back({kind, std::move(text), droppable});
}

void HeldMessages::deliver() {
  std::vector<Held> held;
  held.swap(held_);
  for (Held &message : held)
    if (!(message.droppable && repeating))
      quarvel::deliver(static_cast<quarvel_message_kind>(message.kind), std::move(message.text),
                       message.droppable);
}

HoldMessages::HoldMessages(HeldMessages &into) : was_(holding) { holding = &into; }
HoldMessages::~HoldMessages() { holding = was_; }

void report_exception(const char *operation) noexcept {
  int code = EIO;
  const char *what = "unknown error";
  try {
    throw;
  } catch (const std::bad_alloc &) {
    code = ENOMEM;
    what = strerror(ENOMEM);
  } catch (const std::exception &e) {
    what = e.what();
  } catch (...) {
  }
  try {
    report("%s: %s", operation, what);
  } catch (...) {
  }
  errno = code;
}

const char *quarvel_last_error_impl(void) {
  return quarvel::has_last_error ? quarvel::last_error.c_str() : nullptr;
}

void quarvel_set_message_handler_impl(quarvel_message_handler function, void *context) {
  std::lock_guard<std::mutex> hold(quarvel::handler_lock);
  quarvel::handler = function;
  quarvel::kind_handler = nullptr;
  quarvel::handler_context = function != nullptr ? context : nullptr;
}

void quarvel_set_report_handler_impl(quarvel_report_handler function, void *context) {
  std::lock_guard<std::mutex> hold(quarvel::handler_lock);
  quarvel::handler = nullptr;
  quarvel::kind_handler = function;
  quarvel::handler_context = function != nullptr ? context : nullptr;
}

}  // namespace quarvel
