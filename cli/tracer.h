// The tracer process, a child of track, and what it shares with running
// a command untraced.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "cli/trace.h"

namespace quarvel_cli {

void set_action(int signal_number, void (*handler)(int));
// In the command's process, after fork: the signals as the command should
// find them.
void child_signals();

// The command's argv, made before fork: the child only execs.
class Argv {
 public:
  explicit Argv(const Command &command);
  char *const *get() const { return argv_.data(); }

 private:
  std::vector<char *> argv_;
};

[[noreturn]] void exec_command(const Command &command, const Argv &argv);

// A status as waitpid gives it, as a shell would: 128 + N after signal N.
int status_of(int raw);

// The tracer's whole life, in the child of track (`track`): it runs the
// command traced and sends its messages (cli/trace_wire.h) through `out`.
[[noreturn]] void be_tracer(const Command &command, const TraceOptions &options, pid_t track,
                            int out);

}  // namespace quarvel_cli
