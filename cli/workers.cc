#include "cli/workers.h"

#include <algorithm>
#include <system_error>

namespace quarvel_cli {

std::vector<std::thread> start_workers(size_t items, const std::function<void()> &work) {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  size_t count = std::min<size_t>(cores, items);
  std::vector<std::thread> threads;
  // One thread is enough for a handful of items, and a thread that cannot
  // be started leaves its share to the others, and to this one when none
  // starts.
  for (size_t t = 0; t < count && items > 1; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error &) {
      break;
    }
  }
  if (threads.empty()) work();
  return threads;
}

}  // namespace quarvel_cli
