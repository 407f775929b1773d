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

struct Progress {
  bool running = false;  // a removal is being counted
  bool enabled = false;  // and the line is wanted
  bool shown = false;    // the line is on the terminal now
  long total = 0;
  long done = 0;
  long drawn_percent = -1;
};

Progress progress;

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

void draw() {
  char text[256];
  int length = snprintf(text, sizeof text, _("Removing entries: %ld of %ld"), progress.done,
                        progress.total);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return;
  // Bytes count at least the columns, so a text that passes fits.
  int width = terminal_width();
  if (width > 0 && length >= width) {
    progress_suspend();
    return;
  }
  fprintf(stderr, "\r%s\033[K", text);
  progress.shown = true;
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

bool progress_begin(long total) {
  if (progress.running) return false;
  progress = Progress{};
  progress.running = true;
  progress.total = total;
  progress.enabled = total >= kProgressThreshold && terminal_can_erase();
  return true;
}

void progress_step() {
  if (!progress.enabled) return;
  ++progress.done;
  long percent = progress.done * 100 / progress.total;
  if (percent == progress.drawn_percent && progress.shown) return;
  progress.drawn_percent = percent;
  draw();
}

void progress_suspend() {
  if (!progress.shown) return;
  fputs("\r\033[K", stderr);
  progress.shown = false;
}

void progress_end() {
  progress_suspend();
  progress = Progress{};
}
