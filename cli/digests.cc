/*
 * Hashes many files in parallel: workers claim indexes from a shared counter and fill the matching
 * result slots, while the calling thread waits, reports progress and joins them.
 */
#include "cli/digests.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/common.h"
#include "cli/workers.h"
#include "quarvel/quarvel.h"

namespace quarvel_cli {

std::vector<std::string> digest_files(const std::vector<std::string> &paths,
                                      const std::function<void(size_t)> &progress) {
  std::vector<std::string> digests(paths.size());
  std::atomic<size_t> next{0}, done{0};
  std::mutex lock;
  std::condition_variable finished;

  auto work = [&] {
    // A file that cannot be read is digested again when it is registered,
    // which says why in order: what this thread would say is dropped.
    HeldMessages held;
    // Each index goes to one worker, so the slots need no lock.
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      struct stat st;
      char text[33];
      // lstat does not follow a symlink, so its slot stays empty.
      if (lstat(paths[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          digest_file(paths[i].c_str(), text, 1) == 0)
        digests[i] = text;
      held.take();
      if (done.fetch_add(1) + 1 == paths.size()) {
        // Under the lock, the notification cannot fall between the waiter's check and its sleep,
        // which would cost it up to 100 ms.
        std::lock_guard<std::mutex> hold(lock);
        finished.notify_one();
      }
    }
  };
  std::vector<std::thread> threads = start_workers(paths.size(), work);
  if (!threads.empty()) {
    std::unique_lock<std::mutex> hold(lock);
    while (!finished.wait_for(hold, std::chrono::milliseconds(100),
                              [&] { return done.load() == paths.size(); }))
      if (progress) progress(done.load());
  }
  // The workers use this function's locals by reference, so they must end before it returns.
  for (std::thread &thread : threads) thread.join();
  return digests;
}

}  // namespace quarvel_cli
