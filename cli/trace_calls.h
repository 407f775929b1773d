// What a traced command's calls are about: the seccomp filter that stops
// the calls that change paths, and the reader that notes, at each such
// stop, the paths the call names.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <memory>
#include <vector>

#include "cli/trace.h"

namespace quarvel_cli {

// The filter that the command installs before it runs; empty on an
// architecture whose calls are not known here.
std::vector<sock_filter> trace_filter();

// Notes into a TraceResult what each stopped call is about.
class CallReader {
 public:
  explicit CallReader(TraceResult &result);
  ~CallReader();
  CallReader(const CallReader &) = delete;
  CallReader &operator=(const CallReader &) = delete;

  // One seccomp stop of the thread `tid`.
  void on_call(pid_t tid);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel_cli
