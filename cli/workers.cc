#include "cli/workers.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace quarvel_cli {

std::vector<std::thread> start_workers(size_t items, const std::function<void()> &work) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t count = std::min<size_t>(cores, items);
  std::vector<std::thread> threads;
  // Each worker opens and closes a file per item, and threads that share a
  // descriptor table take one lock for every open and close: on 15 cores,
  // 100,000 files of 1 KiB, half the time went to that lock and verify took
  // 4.4 times md5sum's CPU. A table of its own per worker (a copy, which
  // holds the process's descriptors until the worker ends) takes that to
  // 1.2 times. The workers hand back text, never a descriptor, and the only
  // lock the registry holds is an flock, which a copy of its descriptor
  // keeps. Should the copy fail, the worker shares the table as before.
  auto own_table = [work] {
    unshare(CLONE_FILES);
    work();
  };
  // One thread is enough for a handful of items, and a thread that cannot
  // be started leaves its share to the others, and to this one when none
  // starts.
  for (size_t t = 0; t < count && items > 1; ++t) {
    try {
      threads.emplace_back(own_table);
    } catch (const std::system_error &) {
      break;
    }
  }
  if (threads.empty()) work();
  return threads;
}

}  // namespace quarvel_cli
