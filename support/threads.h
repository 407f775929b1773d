// Threads that the library starts for itself.
#pragma once

#include <functional>
#include <thread>

namespace quarvel {

// Runs `work` on a new thread that starts with every signal blocked, so that
// the process's handlers always run on the threads the program made, whose
// safe points act on them. The thread is not joinable when none could be
// started: the caller then does the work itself.
std::thread start_quiet_thread(std::function<void()> work);

}  // namespace quarvel
