// Running another program without a shell: the arguments go to it as they
// are, so that no path is ever read as shell syntax, and what it prints is
// either taken by the caller, or handed on as the library's messages line
// by line, or thrown away.
#pragma once

#include <string>
#include <vector>

namespace quarvel {

// What becomes of one output of the child.
enum class ChildOutput {
  kInherit,  // the program's own stream, as a shell's child would have it
  kDiscard,  // /dev/null: it carries nothing that anyone reads
  kReport,   // each line becomes a message (report_output)
  kCapture,  // kept in ChildRun::captured (standard output only)
};

struct ChildRun {
  // False when no process could be made (no pipe, no fork): errno tells
  // why, and nothing ran. A program that could not be executed (missing,
  // not executable) counts as run, with status 127 and `exec_error` set.
  bool started = false;
  int status = -1;      // as waitpid gives it
  int exec_error = 0;   // errno of the failed execution, else 0
  std::string captured;  // at most the first kCaptureLimit bytes
};

// The most that kCapture keeps; the rest is read and dropped, so that a
// chatty child never blocks on a full pipe.
constexpr size_t kCaptureLimit = 4096;

// Runs `argv` (argv[0] searched on PATH when it has no slash) with standard
// input from /dev/null and waits for it. When both outputs are kReport they
// share one pipe, so that their lines keep the order the child wrote them in.
ChildRun run_child(const std::vector<std::string> &argv, ChildOutput out, ChildOutput err);

}  // namespace quarvel
