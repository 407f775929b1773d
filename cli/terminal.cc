// The terminal. The progress line is drawn as a carriage return, an erase
// to the end of the line and the text, and erased as the first two alone,
// so no column counting is needed.
#include "cli/terminal.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "support/text.h"

namespace quarvel_cli {

namespace {
constexpr std::string_view kErase = "\r\033[K";
}  // namespace

Terminal::Terminal()
    : out_on_terminal_(isatty(STDOUT_FILENO) != 0), err_on_terminal_(isatty(STDERR_FILENO) != 0) {}

Terminal &terminal() {
  static Terminal the_terminal;
  return the_terminal;
}

void Terminal::make_room(bool on_err) {
  if (on_err) fflush(stdout);
  if (shown_ && (on_err || out_on_terminal_)) {
    // What stdout holds lands on the terminal before the erase does.
    if (!on_err) fflush(stdout);
    fwrite(kErase.data(), 1, kErase.size(), stderr);
    shown_ = false;
  }
}

void Terminal::restore(bool on_err) {
  if (line_.empty() || shown_) return;
  if (!on_err) fflush(stdout);
  fwrite(line_.data(), 1, line_.size(), stderr);
  shown_ = true;
}

void Terminal::write_err(std::string_view text) {
  make_room(true);
  fwrite(text.data(), 1, text.size(), stderr);
  restore(true);
}

void Terminal::out(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = quarvel::vformatted(format, args);
  va_end(args);
  out_text(text);
}

void Terminal::out_text(std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  make_room(false);
  fwrite(text.data(), 1, text.size(), stdout);
  if (out_on_terminal_) restore(false);
}

void Terminal::err(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = quarvel::vformatted(format, args);
  va_end(args);
  err_text(text);
}

void Terminal::err_text(std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  write_err(text);
}

void Terminal::message(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 10);
  // A path in it must not send a terminal a command: its control bytes
  // but the line breaks and tabs of the text itself are written escaped.
  line.append("quarvel: ").append(quarvel::escape_controls(std::string(text), err_on_terminal_));
  line.push_back('\n');
  err_text(line);
}

void Terminal::flush_out() {
  std::lock_guard<std::mutex> hold(lock_);
  fflush(stdout);
}

void Terminal::hand_over() {
  std::lock_guard<std::mutex> hold(lock_);
  make_room(true);
  fflush(stderr);
}

bool Terminal::finish_out() {
  std::lock_guard<std::mutex> hold(lock_);
  return fflush(stdout) == 0 && ferror(stdout) == 0;
}

void Terminal::progress(std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  fflush(stdout);
  line_.assign(kErase).append(text);
  fwrite(line_.data(), 1, line_.size(), stderr);
  shown_ = true;
}

void Terminal::end_progress() {
  std::lock_guard<std::mutex> hold(lock_);
  if (shown_) fwrite(kErase.data(), 1, kErase.size(), stderr);
  shown_ = false;
  line_.clear();
}

}  // namespace quarvel_cli
