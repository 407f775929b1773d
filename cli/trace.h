// Running an installer command under process tracing, to learn which paths
// its own processes changed.
//
// The command runs with a seccomp filter that stops only the calls that
// change paths (opening for writing, creating, renaming, linking, removing,
// truncating, changing modes), and the two that read or set a thread's
// CPU affinity (see cli/tracer_cpu.h); every process and thread it starts
// is followed. At each call that changes paths the tracer reads the names
// the call is about, resolves them against the calling process's working
// directory or directory descriptor, and notes each path with whether
// something was there when the command first touched it. Nothing else of the command
// stops, so its reads, writes and execs run at full speed, and the cost
// follows the command's own calls, not the size of any tree.
//
// The calls by which the command could leave the tracer's sight (a seccomp
// filter of its own, a clone with CLONE_UNTRACED, ptrace) are refused.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace quarvel_cli {

// What identifies an item and tells whether it changed; kept small, as
// there is one per path an installer touches.
struct ItemIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  struct timespec changed = {};  // status change time

  static ItemIdentity of(const struct stat &st) {
    return {st.st_dev, st.st_ino, st.st_mode, st.st_ctim};
  }
};

// What the command did to one path, as seen at the first call that named it.
struct Touched {
  uint64_t first = 0;        // order of that first call among all calls seen
  bool existed = false;      // something was at the path then
  // The old name, for a directory renamed here or an item of the user's.
  std::string renamed_from;
  ItemIdentity before;       // what was there, when `existed`
};

// A process of the command's that was still running when track stopped
// following it.
// A copy of an item of the user's as it was before the command first
// changed it, made at the stop of that call (cli/track_originals.h).
struct Original {
  std::string copy;        // its whole path; empty when none was made
  std::string md5;         // the copy's digest, read after the run, or empty
  bool too_large = false;  // a file past kOriginalMaxBytes, not copied
  std::string failure;     // why no copy could be made, when it could not
  // A lock file or log, a program's state: neither copied nor put back.
  bool program_state = false;
};

struct LeftRunning {
  pid_t pid = 0;
  std::string command;  // its arguments, joined by spaces
};

struct TraceResult {
  int status = 0;  // the command's exit status, 128 + N when signal N ended it
  // Nonzero when a signal to track (this number) ended the tracing before
  // the command and what it started had ended.
  int interrupted = 0;
  // Every path that the command named in a call that changes paths,
  // absolute and cleaned by text ("." and ".." parts taken out).
  std::unordered_map<std::string, Touched> paths;
  // Names the command used that could not be made absolute (its working
  // directory or a directory descriptor could not be read back).
  size_t unresolved = 0;
  // What was still running at the end, each process once, by pid.
  std::vector<LeftRunning> left_running;
  // The kinds of call refused because they would take the command out of
  // sight (kRefused... bits).
  unsigned refused = 0;
  // What the command found of the user's and first changed, by real path.
  std::unordered_map<std::string, Original> originals;
};

constexpr unsigned kRefusedSeccomp = 1;        // a seccomp filter of its own
constexpr unsigned kRefusedUntracedClone = 2;  // clone with CLONE_UNTRACED
constexpr unsigned kRefusedPtrace = 4;         // ptrace

// Whether this system lets this process trace a command (ptrace and seccomp
// filters, on an architecture whose calls are known here).
enum class TraceOutcome {
  kTraced,       // the command ran under tracing: `result` holds what it did
  kUnavailable,  // tracing could not be set up; the command has not run
};

// The installer command as track runs it: execvp, with this process's
// environment, directory and streams, except that with
// `output_to_error` its standard output goes to standard error (so that
// track's own standard output holds JSON alone).
struct Command {
  std::vector<std::string> argv;
  bool output_to_error = false;
};

// Runs `command` under tracing until it has ended, and with `wait` until
// every process it started has ended too (saying on a terminal which ones
// it waits for). Processes left running are no longer followed: what they
// make from then on is not noted, while their calls go on working.
//
// SIGINT, SIGTERM and SIGHUP sent to track are passed on to every process
// still followed (the terminal's own reach them directly); those left
// running at the command's end are not sent them. When the command has not
// ended kSignalGrace seconds after the first, or at a second one, the
// tracing stops there and `result.interrupted` names the signal. SIGQUIT
// is ignored. When tracing is unavailable, `why` says why and nothing has
// run.
class Keeping;

struct TraceOptions {
  bool wait = false;
  // Where the user's items are copied before the command first changes
  // them; none when nothing is kept.
  const Keeping *keeping = nullptr;
  // Where things are recorded (real paths): what the command makes there
  // without naming it is looked for when names may have changed under the
  // tracer.
  std::vector<std::string> tops;
};
TraceOutcome trace_command(const Command &command, const TraceOptions &options,
                           TraceResult &result, std::string &why);

// Names on standard error the processes that were left running, the
// signal that ended the tracing early and the calls that were refused.
void report_left_running(const TraceResult &result);

// How long a command may take to end after a signal was passed on to it.
constexpr int kSignalGrace = 5;

// Runs `command` without tracing, as above; its status (128 + N after
// signal N).
int run_untraced(const Command &command);

}  // namespace quarvel_cli
