// The user's items as they were before the command changed them, and what
// a program keeps of its own while it runs.
//
// At the stop of the first call that names an item that was there before
// (an open for writing, a rename onto it or away from it, a link onto it,
// a chmod, an unlink or rmdir), and before that call runs, the tracer
// copies the item into a staging directory below the product's
// bookkeeping, ROOT/.manifest/originals/, on the root's file system, so
// that the registry takes the copy over by rename: a file's bytes (shared
// extents through FICLONE where the file system has them, else
// copy_file_range within the kernel), a link's target, a directory's mode.
// Nothing is copied for what the command makes, for the product's own
// items, or twice for one item. After the run, track hands each copy whose
// item ended up changed to option_keep_original; the staging directory and
// what it still holds go when track is done.
//
// Caches, logs and lock files that a program keeps while it runs are its
// state, not the user's data and not the product's: what lies in the
// user's cache and state directories (and npm's ~/.npm) is neither
// recorded, kept nor put back, only listed; nor is a lock file or log that
// was there before, wherever it lies, as putting an old one back would
// leave a stale lock or cut a log.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/trace.h"
#include "cli/track_report.h"
#include "cli/track_tree.h"
#include "quarvel/quarvel.h"
#include "support/resources.h"

namespace quarvel_cli {

// The most bytes of one kept original; a larger file stays as the command
// left it.
constexpr off_t kOriginalMaxBytes = off_t{64} << 20;

// Where programs keep their own state.
class ProgramState {
 public:
  // The user's: $XDG_CACHE_HOME (else ~/.cache), $XDG_STATE_HOME (else
  // ~/.local/state) and ~/.npm, each as named and where it really is.
  static ProgramState of_user();
  explicit ProgramState(std::vector<std::string> places);

  // Whether the whole clean `path` lies in one of the places.
  bool holds(const std::string &path) const { return !place_of(path).empty(); }
  // The place that holds `path`, or empty.
  std::string place_of(const std::string &path) const;
  // Whether the item at `path`, which lstat gave as `st`, is a lock file or
  // a log: named "lock", "LOCK", "*.lck" or "*.log", or "*.lock" with at
  // most a process number in it (a project's dependency lock such as
  // yarn.lock or Cargo.lock holds far more, and is the user's).
  static bool is_lock_or_log(const std::string &path, const struct stat &st);

 private:
  std::vector<std::string> places_;
};

// The staging directory of one run, owned by track: made before the
// command runs, it holds the copies, and whatever is still in it when
// track is done goes with it.
class StagingArea {
 public:
  // Below ROOT/.manifest/originals/; not ready, after a complaint, when it
  // cannot be made (nothing is kept then).
  explicit StagingArea(const std::string &root);
  ~StagingArea();
  StagingArea(const StagingArea &) = delete;
  StagingArea &operator=(const StagingArea &) = delete;

  bool ready() const { return static_cast<bool>(fd_); }
  const std::string &path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  quarvel::UniqueFd fd_;
  bool made_ = false;  // the directory of originals, by this run
};

// What the tracer needs to keep the user's items.
class Keeping {
 public:
  // `tops` and `skip` as real paths; `own`: the real paths of what the
  // product records as its own.
  Keeping(const StagingArea &area, std::vector<std::string> tops, std::vector<std::string> skip,
          ProgramState state, std::unordered_set<std::string> own);

  // At the stop before the first call that names `path` (whole, clean)
  // runs, with `st` what lstat gave there: copies the item into the
  // staging area when it lies in a top and is the user's, once per item.
  // The copy, or why there is none, goes into `originals` by real path.
  void stage(const std::string &path, const struct stat &st,
             std::unordered_map<std::string, Original> &originals) const;

 private:
  const StagingArea &area_;
  std::vector<std::string> tops_, skip_;
  ProgramState state_;
  std::unordered_set<std::string> own_;
};

// The real paths of what `product` records as its own in `tops`: the
// tracer copies none of them (a reinstall overwrites the product's files).
std::unordered_set<std::string> own_items(registry_product *product, const std::vector<Top> &tops);

// Moves what is a program's state (in one of `state`'s places, or a lock
// file or log of the user's) from the items and the deleted to `f.state`.
void take_out_state(Findings &f, const ProgramState &state);

// The originals whose copies are to be kept: those of the items that were
// there before and of the deleted, each with a copy. Their digests are read
// with the other files, on every core, into each one's `md5`.
std::vector<Original *> copies_to_read(Findings &f);

// Records `path`, an item of the user's that the command changed or
// deleted, on `option` with its original, so that a removal puts it back;
// false after a complaint when it has no original to keep (too large, not
// copied, or refused by the library), and it is then to be recorded as the
// user's as ever. `md5`: the digest of the file at `path` now, when read
// already; the copy's is its original's `md5`, when read. `originals`: what
// quarvel::originals_staging_dir gave for the root after the run, judged
// once for all the items. `owner`: the registry name of another product
// that records the item as its own, whose item the copy then is.
bool keep_as_it_was(registry_option *option, const std::string &path, Findings &f, const char *md5,
                    const std::string &originals, const char *owner = nullptr);

// Copies the item at `path`, which lstat gave as `st`, to `name` in the
// directory open at `into`: a regular file, a symbolic link or (empty) a
// directory, with its permission bits. "" on success, else why not (and
// nothing is left at `name`).
std::string copy_item(const std::string &path, const struct stat &st, int into,
                      const std::string &name);

}  // namespace quarvel_cli
