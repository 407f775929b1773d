/*
 * Looks at many files ahead of their registration, with worker threads that take indices from a
 * shared counter and each fill their own slot of the result. The calling thread reports progress,
 * joins the workers and returns the slots in the order of the indices.
 */
#include "cli/digests.h"

#include <string.h>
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

// The 33 bytes are 32 hex digits and the closing NUL.
const char *Examined::digest_text(char (&text)[33]) const {
  if (!has_digest) return nullptr;
  memcpy(text, digest_to_hex(digest), sizeof text);
  return text;
}

// Just st_mode is filled in, the rest is zero. Other types, and a mode left at 0, give null.
const struct stat *Examined::seen(struct stat &st) const {
  mode_t type = mode & S_IFMT;
  if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK && type != S_IFIFO) return nullptr;
  st = {};
  st.st_mode = mode;
  return &st;
}

std::vector<Examined> examine_files(size_t count, const std::function<const char *(size_t)> &path_at,
                                    const std::function<void(size_t)> &progress,
                                    const std::function<bool(size_t)> &as_stored) {
  std::vector<Examined> seen(count);
  std::atomic<size_t> next{0}, done{0};
  std::mutex lock;
  std::condition_variable finished;

  auto work = [&] {
    // A file that cannot be read is digested again when it is registered,
    // which says why in order: what this thread would say is dropped.
    HeldMessages held;
    // fetch_add gives an index to one thread only, so the slots need no lock.
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      const char *path = path_at(i);
      struct stat st;
      char text[33];
      // Read before lstat and the digest, so the time is no later than either.
      const struct timespec clock = quarvel::stamp_clock();
      if (lstat(path, &st) == 0) {
        seen[i].mode = st.st_mode;
        int use_gzip = as_stored && as_stored(i) ? 0 : 1;
        if (S_ISREG(st.st_mode) && digest_file(path, text, use_gzip) == 0) {
          memcpy(seen[i].digest, digest_from_hex(text), sizeof seen[i].digest);
          seen[i].has_digest = true;
          seen[i].stamp = quarvel::trusted_stamp(st, clock);
        }
      }
      held.take();
      if (done.fetch_add(1) + 1 == count) {
        // Without the lock, the notice could fall between the waiter's check and its sleep.
        std::lock_guard<std::mutex> hold(lock);
        finished.notify_one();
      }
    }
  };
  std::vector<std::thread> threads = start_workers(count, work);
  if (!threads.empty()) {
    std::unique_lock<std::mutex> hold(lock);
    while (!finished.wait_for(hold, std::chrono::milliseconds(100),
                              [&] { return done.load() == count; }))
      if (progress) progress(done.load());
  }
  for (std::thread &thread : threads) thread.join();
  return seen;
}

}  // namespace quarvel_cli
