// Reading manifests ahead on helper threads while the caller's thread
// settles them one by one in registry order. A reading made ahead keeps its
// messages until its turn, and a failure (memory running out) is thrown at
// its turn too, so that what is said and done comes in the order one
// thread would give. The helpers stay at most `lead` readings ahead of the
// caller's turn, so that what waits its turn stays small whatever the
// registry's size. The helpers share only what the read function shares.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/messages.h"
#include "support/threads.h"

namespace quarvel {

template <typename Reading>
class ReadAhead {
 public:
  using Read = std::function<void(size_t index, Reading &reading)>;

  // Reads `count` items with `read`, on up to `helpers` threads besides the
  // caller's (none for fewer than four items: a thread costs more than
  // reading a few small manifests, nor on a single core).
  ReadAhead(size_t count, Read read, unsigned helpers, size_t lead)
      : count_(count),
        done_(count, 0),
        lead_(lead < 1 ? 1 : lead),
        slots_(std::min(count, lead_)),
        read_(std::move(read)) {
    if (count < 4 || std::thread::hardware_concurrency() <= 1) return;
    // Room first: a thread that started must never be dropped unjoined.
    helpers_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
      std::thread helper = start_quiet_thread([this] { help(); });
      if (!helper.joinable()) break;
      helpers_.push_back(std::move(helper));
    }
  }
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;
  ~ReadAhead() {
    if (helpers_.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    helpers_free_.notify_all();
    for (std::thread &helper : helpers_) helper.join();
  }

  // The reading of item `index`, its messages said and its failure thrown;
  // asked for in order, and valid until the next is asked for. While it is
  // not there, this thread reads the next that no one has taken.
  Reading &take(size_t index) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      turn_ = index;
      // Helpers that stopped at the lead are woken once half of it has
      // come free, not at every turn: each wake-up is a system call, and
      // small manifests are read in a few microseconds.
      if (helpers_waiting_ > 0 && next_ + lead_ / 2 < turn_ + lead_) helpers_free_.notify_all();
      while (!done_[index]) {
        // While a helper reads this one, this thread reads ahead.
        if (next_ < count_ && next_ < index + lead_) {
          size_t mine = next_++;
          lock.unlock();
          run(mine);
          lock.lock();
          done_[mine] = 1;
        } else {
          waiting_for_ = index;
          caller_waits_ = true;
          done_changed_.wait(lock);
          caller_waits_ = false;
        }
      }
    }
    Slot &slot = slots_[index % slots_.size()];
    slot.messages.deliver();
    if (slot.failure) std::rethrow_exception(slot.failure);
    return slot.reading;
  }

 private:
  struct Slot {
    Reading reading;
    HeldMessages messages;
    std::exception_ptr failure;
  };

  // A slot serves every `lead`-th reading: the one `lead` places on is
  // only begun once the caller has asked for the next after this one.
  void run(size_t index) {
    Slot &slot = slots_[index % slots_.size()];
    slot = Slot();
    HoldMessages hold(slot.messages);
    try {
      read_(index, slot.reading);
    } catch (...) {
      slot.failure = std::current_exception();
    }
  }

  void help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!stopping_ && next_ < count_ && next_ >= turn_ + lead_) {
        ++helpers_waiting_;
        helpers_free_.wait(lock, [this] {
          return stopping_ || next_ >= count_ || next_ + lead_ / 2 < turn_ + lead_;
        });
        --helpers_waiting_;
      }
      if (stopping_ || next_ >= count_) return;
      size_t index = next_++;
      lock.unlock();
      run(index);
      lock.lock();
      done_[index] = 1;
      if (caller_waits_ && waiting_for_ == index) done_changed_.notify_one();
    }
  }

  const size_t count_;
  std::mutex mutex_;
  std::condition_variable done_changed_;  // the caller waits on it
  std::condition_variable helpers_free_;  // the helpers wait on it
  std::vector<char> done_;                // under mutex_, as is everything down to lead_
  size_t next_ = 0;                       // the first reading no one has taken
  size_t turn_ = 0;                       // the reading the caller is at
  size_t waiting_for_ = 0;                // the reading the caller waits for, when it does
  bool caller_waits_ = false;
  unsigned helpers_waiting_ = 0;
  bool stopping_ = false;
  const size_t lead_;
  std::vector<Slot> slots_;
  Read read_;
  std::vector<std::thread> helpers_;
};

}  // namespace quarvel
