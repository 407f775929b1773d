// The console. The progress line is drawn as a carriage return, the text
// and an erase to the end of the line, and erased as a carriage return and
// that erase, so no column counting is needed as long as the text fits on
// one line; when the terminal is narrower than the text, nothing is drawn.
// It is redrawn when the percentage changes (at most about a hundred times)
// and after every erasure, never once per entry.
#include "uninstaller/console.h"

#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "uninstaller/command.h"

namespace {

bool terminal_can_erase(int fd) {
  if (!isatty(fd)) return false;
  const char *term = getenv("TERM");
  return term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0;
}

// Columns of the terminal on standard error, or 0 when it does not say.
int terminal_width() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

long progress_entries(const registry_component *component) {
  long count = 0;
  for (registry_option *option = component_first_option(component); option;
       option = option_next(option))
    for (registry_entry *entry = option_first_entry(option); entry; entry = entry_next(entry))
      if (entry_get_kind(entry) != ENTRY_SCRIPT) ++count;
  return count;
}

Console::Console()
    : out_on_terminal_(isatty(STDOUT_FILENO) != 0),
      err_on_terminal_(isatty(STDERR_FILENO) != 0),
      err_can_erase_(terminal_can_erase(STDERR_FILENO)) {}

Console::~Console() {
  if (heard_library_) quarvel_set_report_handler(nullptr, nullptr);
}

void Console::take_over() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  quarvel_set_report_handler(library_report, this);
  heard_library_ = true;
}

// The library's errors and warnings come as its default printer prints
// them, one line each on standard error, unmarked. Their own text may
// break lines; on a terminal every other control byte in them (only a
// path's) is escaped as the command's own messages escape it. A line that a program it ran printed
// is that program's output, not a message of ours, and goes as it came.
void Console::library_report(int kind, const char *message, void *context) {
  auto *console = static_cast<Console *>(context);
  std::string line =
      kind == QUARVEL_MESSAGE_OUTPUT ? std::string(message) : console->err_controls(message);
  line += '\n';
  if (kind == QUARVEL_MESSAGE_OUTPUT)
    console->out_text(line.c_str());
  else
    console->err_text(line.c_str());
}

// A listing of 10,000 products made 10,000 writes of one line each.
void Console::hold_output() {
  setvbuf(stdout, nullptr, _IOFBF, size_t{64} << 10);
  out_held_ = true;
}

void Console::print(FILE *stream, const char *format, va_list args) {
  make_room(stream);
  vfprintf(stream, format, args);
}

void Console::out(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print(stdout, format, args);
  va_end(args);
}

void Console::err(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print(stderr, format, args);
  va_end(args);
}

void Console::out_text(const char *text) {
  make_room(stdout);
  fputs(text, stdout);
}

void Console::err_text(const char *text) {
  make_room(stderr);
  fputs(text, stderr);
}

void Console::hand_over() {
  if (shown_) erase();
  fflush(stdout);
  fflush(stderr);
}

bool Console::begin_progress(long total) {
  if (progress_.running) return false;
  if (shown_) erase();
  progress_ = Progress{};
  progress_.running = true;
  progress_.total = total;
  progress_.enabled = total >= kProgressThreshold && err_can_erase_;
  return true;
}

void Console::end_progress() {
  if (shown_) erase();
  progress_ = Progress{};
}

void Console::draw() {
  char text[256];
  int length = snprintf(text, sizeof text, _("Removing entries: %ld of %ld"), progress_.done,
                        progress_.total);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return;
  // Bytes count at least the columns, so a text that passes fits.
  int width = terminal_width();
  if (width > 0 && length >= width) {
    if (shown_) erase();
    return;
  }
  fprintf(stderr, "\r%s\033[K", text);
  shown_ = true;
}

void Console::erase() {
  fputs("\r\033[K", stderr);
  shown_ = false;
}
