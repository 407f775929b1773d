// The progress line. It is drawn as a carriage return, the text and an
// erase to the end of the line, and erased as a carriage return and that
// erase, so no column counting is needed as long as the text fits on one
// line; when the terminal is narrower than the text, nothing is drawn. It
// is redrawn when the percentage changes (at most about a hundred times)
// and after every suspension, never once per entry.
#include "uninstaller/progress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "uninstaller/command.h"

namespace {

bool terminal_can_erase() {
  if (!isatty(STDERR_FILENO)) return false;
  const char *term = getenv("TERM");
  return term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0;
}

// Columns of the terminal, or 0 when it does not say.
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

bool ProgressLine::begin(long total) {
  if (running_) return false;
  *this = ProgressLine{};
  running_ = true;
  total_ = total;
  enabled_ = total >= kProgressThreshold && terminal_can_erase();
  return true;
}

void ProgressLine::end() {
  suspend();
  *this = ProgressLine{};
}

void ProgressLine::draw() {
  char text[256];
  int length = snprintf(text, sizeof text, _("Removing entries: %ld of %ld"), done_, total_);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return;
  // Bytes count at least the columns, so a text that passes fits.
  int width = terminal_width();
  if (width > 0 && length >= width) {
    suspend();
    return;
  }
  fprintf(stderr, "\r%s\033[K", text);
  shown_ = true;
}

void ProgressLine::erase() {
  fputs("\r\033[K", stderr);
  shown_ = false;
}
