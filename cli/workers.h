// Work spread over every core. The callers hand out their items through a
// shared counter that each run of the work takes the next index from, so
// any number of runs covers every item once, and a thread that cannot be
// started only leaves its share to the others.
#pragma once

#include <stddef.h>

#include <functional>
#include <thread>
#include <vector>

namespace quarvel_cli {

// Starts `work` on as many threads as there are cores, never more than
// `items`, and on none for a single item. When no thread starts, runs
// `work` on this thread before returning. The caller joins the threads.
std::vector<std::thread> start_workers(size_t items, const std::function<void()> &work);

}  // namespace quarvel_cli
