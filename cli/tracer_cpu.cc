// Keeping the tracer and a traced thread that stops often on one CPU (see
// cli/tracer_cpu.h for why).
#include "cli/tracer_cpu.h"

#include <sched.h>

namespace quarvel_cli {

SharedCpu::SharedCpu() {
  CPU_ZERO(&own_);
  CPU_ZERO(&held_set_);
  // Without this set the tracer could not be widened again, so on_stop holds nothing if the call
  // fails.
  have_own_ = sched_getaffinity(0, sizeof own_, &own_) == 0;
}

void SharedCpu::on_stop(pid_t tid) {
  if (tid == held_) {
    if (++held_stops_ >= kReleaseAfter) release();
    return;
  }
  // Fifteen stops by one thread and then one by another put the count back at 1.
  in_a_row_ = tid == last_ ? in_a_row_ + 1 : 1;
  last_ = tid;
  if (in_a_row_ < kInARow || never_ || !have_own_) return;
  int cpu = sched_getcpu();
  if (cpu < 0 || sched_getaffinity(tid, sizeof held_set_, &held_set_) != 0 ||
      !CPU_ISSET(cpu, &held_set_))
    return;
  release();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(tid, sizeof one, &one) != 0) return;
  held_ = tid;
  held_stops_ = 0;
  sched_setaffinity(0, sizeof one, &one);
}

void SharedCpu::on_new(pid_t tid, pid_t child) {
  // A child inherits its parent's one-CPU mask and would stay pinned after the hold ends.
  if (tid == held_ && child > 0) sched_setaffinity(child, sizeof held_set_, &held_set_);
}

void SharedCpu::on_renamed(pid_t former, pid_t now) {
  if (former == held_) held_ = now;
  if (former == last_) last_ = now;
}

void SharedCpu::on_exit(pid_t tid) {
  if (tid != held_) return;
  // Cleared first, so that release() skips the exited thread and restores only the tracer.
  held_ = 0;
  release();
}

void SharedCpu::on_affinity_call(bool sets) {
  release();
  if (sets) never_ = true;
}

void SharedCpu::release() {
  // The thread let go needs kInARow fresh stops before it is held again.
  in_a_row_ = 0;
  if (held_ != 0) sched_setaffinity(held_, sizeof held_set_, &held_set_);
  held_ = 0;
  if (have_own_) sched_setaffinity(0, sizeof own_, &own_);
}

}  // namespace quarvel_cli
