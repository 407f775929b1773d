#include "support/threads.h"

#include <signal.h>

#include <system_error>
#include <utility>

namespace quarvel {

std::thread start_quiet_thread(std::function<void()> work) {
  sigset_t all;
  sigfillset(&all);
  // The caller's own mask comes back however the start ends, an
  // allocation that fails included.
  struct MaskKept {
    sigset_t before;
    ~MaskKept() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  } kept;
  pthread_sigmask(SIG_SETMASK, &all, &kept.before);
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error &) {
    // None: the caller's thread does the work.
  }
  return thread;
}

}  // namespace quarvel
