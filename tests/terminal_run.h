// Runs a program, or a function in a child, with its standard error (and,
// when asked, its standard output) on a new pseudo-terminal, and gives back
// every byte written there: how the tests see a progress line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvel_test {

// What draws and erases a progress line: a carriage return and an erase to
// the end of the line.
inline constexpr char kErase[] = "\r\033[K";

struct TerminalOptions {
  bool stdout_on_terminal = false;
  std::optional<std::string> term = "xterm";
  unsigned short columns = 80;
  // Set in the child's environment besides TERM.
  std::map<std::string, std::string> env = {};
  // When set, standard output is not read until this returns true for the
  // child's pid (the terminal is read meanwhile); the child then gets
  // SIGTERM. Up to 10 s.
  std::function<bool(pid_t)> terminate_when = {};
};

struct TerminalRun {
  bool terminated = false;  // terminate_when came true
  int status = -1;
  std::string terminal;  // all that the child wrote to the terminal
  std::string out;       // its standard output when that was a pipe
};

// Runs `program` with `args` with standard error on a new pseudo-terminal in
// raw mode (so that the bytes arrive as written) of the given width, and
// standard input from /dev/null.
TerminalRun run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                            const TerminalOptions &options = {});
// The same for `body`, run in a child whose exit status is what it returns.
TerminalRun run_on_terminal(const std::function<int()> &body, const TerminalOptions &options = {});

// True when `line` is in the terminal output and every occurrence of it
// starts on a line of its own: at the very beginning, after a newline, or
// right after the progress line was erased.
bool starts_clean(const std::string &terminal, const std::string &line);

}  // namespace quarvel_test
