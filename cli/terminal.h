// The quarvel command's terminal: the one writer of its standard output and
// standard error. Every line that quarvel prints goes through here: its
// listings and reports, its complaints, the library's messages (through
// library_message), CLI11's usage texts and the progress line of a long
// recording. Since it alone knows whether the progress line is on the
// terminal, no printer has to remember to erase it first.
//
// Order: standard output is buffered as stdio buffers it, and flushed
// before anything is written on standard error, so that a log that takes
// both streams shows every line in the order it was printed.
//
// The progress line is drawn on standard error, rewritten in place with a
// carriage return and an erase to the end of the line. A message on
// standard error, or on standard output when that is a terminal too,
// erases it first and draws it again after, so that no message starts in
// the middle of it and the count stays in sight.
//
// Messages come from worker threads too (the library's, when nothing holds
// them): one lock keeps each write and the line's state whole.
#pragma once

#include <stddef.h>

#include <mutex>
#include <string>
#include <string_view>

namespace quarvel_cli {

class Terminal {
 public:
  Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  // Whether standard output, or standard error, is a terminal, which then
  // gets escaped names, a progress line, or what only a person reads.
  bool out_is_terminal() const { return out_on_terminal_; }
  bool err_is_terminal() const { return err_on_terminal_; }

  // Formatted as printf formats it, or as it is, on standard output.
  void out(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void out_text(std::string_view text);
  // The same on standard error, after what standard output holds.
  void err(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void err_text(std::string_view text);
  // "quarvel: ", the text and a newline, on standard error: the form of
  // every message of the command.
  void message(std::string_view text);

  // Writes out what standard output holds, so that what another writer
  // prints next (the library, a program that is run) comes after it.
  void flush_out();
  // Before a child process writes to the terminal: the progress line is
  // erased and both streams are flushed.
  void hand_over();
  // At the end of the run: standard output flushed; false when writing it
  // failed at any time.
  bool finish_out();

  // Draws `text` as the progress line (in place of the one drawn before);
  // the caller decides whether and how often a line is wanted.
  void progress(std::string_view text);
  // Erases the progress line; nothing is drawn again until progress().
  void end_progress();

 private:
  // Both with lock_ held.
  void make_room(bool on_err);
  void restore(bool on_err);
  void write_err(std::string_view text);

  std::mutex lock_;
  bool out_on_terminal_;
  bool err_on_terminal_;
  std::string line_;    // the progress line, as drawn
  bool shown_ = false;  // and it is on the terminal now
};

// The one terminal of the run.
Terminal &terminal();

}  // namespace quarvel_cli
