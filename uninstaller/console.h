// The uninstaller's console: the one writer of its standard output and
// standard error. Every line that zubo_uninstall prints goes through here:
// its own messages, the library's (which reach it through the library's
// report handler once take_over() is called), and the progress line of
// long removals. Since the console alone knows whether the progress line
// is on the terminal, no printer has to remember to erase it first.
//
// Order: standard output is written line by line (or, once held, in blocks
// that are flushed before each line on standard error) and standard error
// at once, so a log that takes both streams shows every line in the order
// it was printed.
//
// The progress line ("Removing entries: DONE of TOTAL", rewritten in place)
// is drawn on standard error only when that is a terminal that understands
// the erase-line sequence (TERM set and not "dumb") and the removal covers
// at least kProgressThreshold entries; otherwise the progress calls do
// nothing, so piped and logged output stays exactly the messages. A message
// on standard error, or on standard output when that is a terminal too,
// erases the line first; the next step draws it again.
//
// zubo_uninstall runs on one thread, which is also the one the library
// calls the handler on; nothing here is locked.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "quarvel/quarvel.h"
#include "support/text.h"

// Below this many entries a removal ends in a blink on a local disk, and a
// line that flashes by tells nobody anything.
constexpr long kProgressThreshold = 1000;

// Entries that a removal of `component` counts: every entry of its options
// but the scripts, which run rather than being removed.
long progress_entries(const registry_component *component);

class Console {
 public:
  // Looks at what the standard streams are; changes nothing yet.
  Console();
  // Lets go of the library's messages if take_over() took them.
  ~Console();
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  // For the command's entry, before anything is printed: standard output
  // becomes line buffered, and the library's messages come here (printed
  // on standard error as the library would print them itself) until the
  // console goes.
  void take_over();
  // For a command that prints many lines, before anything is printed:
  // standard output is written in large blocks, and flushed before every
  // line on standard error, so that the order of the lines stays.
  void hold_output();

  // A message, formatted as printf formats it, on standard output or on
  // standard error.
  void out(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void err(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // A text printed as it is: no '%' in it is read as a conversion.
  void out_text(const char *text);
  void err_text(const char *text);

  // `path` (or a name, or a reason that holds paths) as a message on
  // standard output, or on standard error, shows it: a backslash, tab or
  // newline in it escaped always, so that a message is one line, and on a
  // terminal every other control byte too, so that no file name can send
  // the terminal a command (quarvel::escape_shown, as quarvel's listings
  // write a path). Only the arguments are escaped, never a message's text.
  std::string out_shown(const char *path) const {
    return quarvel::escape_shown(path, out_on_terminal_);
  }
  std::string err_shown(const char *path) const {
    return quarvel::escape_shown(path, err_on_terminal_);
  }
  // A text for standard error whose line breaks and tabs are its own (the
  // library's messages): on a terminal its other control bytes escaped.
  std::string err_controls(const char *text) const {
    return quarvel::escape_controls(text, err_on_terminal_);
  }

  // Before a child process writes to the terminal: the line is erased and
  // both streams are flushed, so that what the child prints comes after
  // what was printed before it.
  void hand_over();

  // Starts counting a removal of `total` entries; true when this call
  // started it (false when one is being counted already, whose count goes
  // on). The one that started it ends it.
  bool begin_progress(long total);
  // One entry is done, whether its removal succeeded, failed or was not
  // needed. Called once per entry: it draws only when the percentage
  // changed, or after the line was erased for a message.
  void step() {
    if (!progress_.enabled) return;
    ++progress_.done;
    long percent = progress_.done * 100 / progress_.total;
    if (percent == progress_.drawn_percent && shown_) return;
    progress_.drawn_percent = percent;
    draw();
  }
  // Erases the line; the removal is over.
  void end_progress();

 private:
  static void library_report(int kind, const char *message, void *context);
  // Erases the line when a message on `stream` would land on it.
  void make_room(FILE *stream) {
    if (out_held_ && stream == stderr) fflush(stdout);
    if (shown_ && (stream == stderr || out_on_terminal_)) erase();
  }
  // Marked as printf-like so that clang checks the formats passed on through it.
  void print(FILE *stream, const char *format, va_list args) __attribute__((format(printf, 3, 0)));
  void draw();
  void erase();

  bool out_on_terminal_;  // standard output is a terminal (maybe the line's)
  bool err_on_terminal_;  // standard error is a terminal
  bool err_can_erase_;    // standard error is a terminal that can erase a line
  bool heard_library_ = false;
  bool out_held_ = false;  // standard output is written in blocks
  bool shown_ = false;  // the line is on the terminal now
  struct Progress {
    bool running = false;  // a removal is being counted
    bool enabled = false;  // and the line is wanted
    long total = 0;
    long done = 0;
    long drawn_percent = -1;
  } progress_;
};
