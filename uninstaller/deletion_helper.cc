#include "uninstaller/deletion_helper.h"

#include <functional>
#include <new>
#include <utility>

#include "support/threads.h"
#include "uninstaller/disk.h"

DeletionHelper::DeletionHelper(const std::string &root)
    : remover_(root, quarvel::TreeRemover::kFromSlash) {}

DeletionHelper::~DeletionHelper() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_came_.notify_one();
  thread_.join();
}

int DeletionHelper::falls_to(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  return static_cast<int>(std::hash<std::string_view>{}(directory) % (kHelpers + 1));
}

void DeletionHelper::start() {
  // Set before the attempt, so that a failed start is not retried at every hand().
  tried_ = true;
  // Without a second thread the caller deletes everything itself.
  thread_ = quarvel::start_quiet_thread([this] { work(); });
}

bool DeletionHelper::hand(Deletion *deletion) {
  if (!tried_) start();
  if (!thread_.joinable()) return false;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(deletion);
  } catch (const std::bad_alloc &) {
    return false;
  }
  work_came_.notify_one();
  return true;
}

void DeletionHelper::wait() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: work() empties it before deleting, and busy_ covers that batch.
  all_done_.wait(lock, [this] { return queued_.empty() && !busy_; });
}

void DeletionHelper::work() {
  std::vector<Deletion *> taken;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_came_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, and nothing left
    taken.swap(queued_);
    busy_ = true;
    lock.unlock();
    for (Deletion *deletion : taken) {
      quarvel::TreeRemover::Outcome outcome;
      if (deletion->check) {
        UninstallActions::Recorded recorded{deletion->digest, deletion->stamp};
        ChangeCheck look(deletion->path.c_str(), recorded, &deletion->said);
        outcome = remover_.remove(deletion->path.c_str(), false, &look);
        deletion->changed = outcome == quarvel::TreeRemover::kRemoved && look.changed();
      } else {
        outcome = remover_.remove(deletion->path.c_str(), false);
      }
      if (outcome != quarvel::TreeRemover::kFailed) continue;
      deletion->failed = true;
      try {
        deletion->reason = remover_.reason();
      } catch (const std::bad_alloc &) {
        // Reported as failed without its reason rather than not at all.
      }
    }
    taken.clear();
    lock.lock();
    busy_ = false;
    if (queued_.empty()) all_done_.notify_all();
  }
}
