// Keeping the tracer and a traced thread that stops often on one CPU.
#pragma once

#include <sched.h>
#include <sys/types.h>

namespace quarvel_cli {

// Each stop wakes the tracer and then the stopped thread again. Where the
// two run on different CPUs, each wake-up is one of an idle virtual CPU,
// which on these machines costs more than the tracer's whole work for the
// stop; on one CPU the stop is a switch from one to the other. So a thread
// whose stops come one after another (an unpacker making thousands of
// files) is held, with the tracer, on the CPU the tracer is on; all other
// threads and processes keep the CPUs they may use, and what the held one
// starts is given its own set back before it runs.
//
// The command never sees the narrowed set: a call that reads or sets the
// affinity of any thread stops, and the hold ends before it runs; after one
// that sets it, the command places its threads itself and nothing is held
// again. Every kReleaseAfter stops the hold ends for a while, so that a
// thread whose CPU has grown busy is placed afresh by the kernel.
class SharedCpu {
 public:
  SharedCpu();
  SharedCpu(const SharedCpu &) = delete;
  SharedCpu &operator=(const SharedCpu &) = delete;

  // A stop of `tid` at a call that changes paths.
  void on_stop(pid_t tid);
  // `tid` made the new thread or process `child`, not yet run.
  void on_new(pid_t tid, pid_t child);
  // The thread `former` took the id `now` at an exec.
  void on_renamed(pid_t former, pid_t now);
  void on_exit(pid_t tid);
  // A call that reads (or, with `sets`, sets) a thread's CPU affinity is
  // about to run.
  void on_affinity_call(bool sets);
  // Gives the held thread and the tracer their own sets back.
  void release();

  // Stops in a row by one thread before it is held, and stops after which
  // the hold ends.
  static constexpr unsigned kInARow = 16;
  static constexpr unsigned kReleaseAfter = 4096;

 private:
  cpu_set_t own_;       // the tracer's set
  cpu_set_t held_set_;  // the held thread's own set
  bool have_own_ = false, never_ = false;
  pid_t held_ = 0;  // the thread held, or 0
  pid_t last_ = 0;  // the thread that stopped last
  unsigned in_a_row_ = 0, held_stops_ = 0;
};

}  // namespace quarvel_cli
