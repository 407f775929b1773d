// Threads beside the caller's for the uninstaller's deletions. Removing a
// large tree is mostly the kernel's work per unlink, which more cores do
// in less time when the threads never share a directory (each unlink locks
// its directory). Items fall to a helper or to the caller's thread by
// their directory, so that all work in different ones and the same path
// always falls to the same thread, in the order given.
//
// Two helpers: each file is looked at before it goes (its stamp, to name
// the changed ones), which made a removal of 100,000 files of 1 KiB on
// tmpfs take 1.11 times as long as one without the look on one helper
// (0.467 s against 0.422 s, medians of 9); on two it takes 0.388 s
// against 0.410 s.
//
// The helper's remover is made with the caller's, from the same root at
// the same moment, so that it walks exactly as the caller's does: never
// through a link, the top held open from the start.
//
// Outcomes are written into records that the caller keeps and reads only
// after wait(), so that it reports them in the order the items came.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/file_stamp.h"
#include "support/messages.h"
#include "support/tree_remove.h"

class DeletionHelper {
 public:
  struct Deletion {
    std::string path;
    bool failed = false;
    std::string reason;
    // With `check`, whether the file had changed since it was recorded
    // (its `digest` and `stamp`) is looked at before it goes (ChangeCheck):
    // `changed` when it had, which the caller names once it is deleted;
    // what a reading said waits in `said` for the caller to deliver in
    // turn.
    bool check = false;
    unsigned char digest[16] = {};
    quarvel::FileStamp stamp;
    bool changed = false;
    quarvel::HeldMessages said;
  };

  explicit DeletionHelper(const std::string &root);
  DeletionHelper(const DeletionHelper &) = delete;
  DeletionHelper &operator=(const DeletionHelper &) = delete;
  // Waits for what was handed over, then ends the thread.
  ~DeletionHelper();

  static constexpr int kHelpers = 2;
  // Which thread the item at `path` falls to: 0 the caller's, else the
  // helper of that number (1 to kHelpers).
  static int falls_to(std::string_view path);
  // Hands the deletion to the helper, which fills in its outcome; the
  // record must stay where it is until wait() returns. False when the
  // helper cannot take it (its thread could not start, or no memory): the
  // caller deletes the item itself.
  bool hand(Deletion *deletion);
  // Returns once the helper has done everything handed to it.
  void wait();
  // Closes the directories the helper's remover holds open, as the
  // caller's own remover is reset after a script ran. Only after wait().
  void reset() { remover_.reset(); }

 private:
  void start();
  void work();

  quarvel::TreeRemover remover_;
  std::mutex mutex_;
  std::condition_variable work_came_;
  std::condition_variable all_done_;
  std::vector<Deletion *> queued_;
  bool busy_ = false;
  bool stopping_ = false;
  bool tried_ = false;
  std::thread thread_;
};
