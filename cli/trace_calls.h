// What a traced command's calls are about: the seccomp filter that stops
// the calls that change paths, and the reader that notes, at each such
// stop, the paths the call names.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/trace.h"

namespace quarvel_cli {

// The filter that the command installs before it runs; empty on an
// architecture whose calls are not known here.
std::vector<sock_filter> trace_filter();

// What a stopped call was about, for the tracer's loop.
enum class CallKind {
  kPaths,         // paths, noted (or a call that could not be read)
  kOther,         // a call refused, that changes no path
  kGetsAffinity,  // sched_getaffinity, about to run
  kSetsAffinity,  // sched_setaffinity, about to run
};

// Notes into a TraceResult what each stopped call is about.
class CallReader {
 public:
  // With `keeping`, the user's items are copied before the command first
  // changes them.
  CallReader(TraceResult &result, const Keeping *keeping);
  ~CallReader();
  CallReader(const CallReader &) = delete;
  CallReader &operator=(const CallReader &) = delete;

  // One seccomp stop of the thread `tid`: the calls that would take the
  // command out of sight are refused (with EPERM, noted in `refused`);
  // the others' paths are noted while `recording`.
  CallKind on_call(pid_t tid, bool recording);
  // Names read at a stop may change before the kernel reads them (a thread
  // shares the caller's memory, working directory or descriptors): from
  // now on the directories the command touches are listed at first touch.
  void names_may_change();
  // Notes, as made by the command, what appeared without a call naming it
  // in the directories it touched inside `tops` (real paths).
  void look_again(const std::vector<std::string> &tops);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel_cli
