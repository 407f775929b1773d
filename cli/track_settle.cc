// What a traced command did, settled once it has ended: one look at each
// path that it named decides what is recorded (cli/track.cc has the
// rules).
#include "cli/track_settle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/common.h"
#include "cli/workers.h"
#include "support/paths.h"

namespace quarvel_cli {

// The clock that stamps the times of items, read just before the command
// starts: an item born (or, where the file system keeps no birth time,
// last changed) before it was not made by the command. The inode's times
// come from the same coarse clock, so an item the command makes is never
// stamped earlier. Its next tick is awaited (at most one, a few
// milliseconds), so that an item made just before the run never shares
// a stamp with one the command makes first.
struct timespec run_start_time() {
  struct timespec then = {}, now = {};
  clock_gettime(CLOCK_REALTIME_COARSE, &then);
  do {
    struct timespec pause = {0, 500000};
    nanosleep(&pause, nullptr);
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec == then.tv_sec && now.tv_nsec == then.tv_nsec);
  return now;
}

namespace {

// Where the directory named `dir` really is: each directory is looked at
// once, and a link among them is resolved as the system resolves it.
class RealDirectories {
 public:
  const std::string &of(const std::string &dir) {
    auto found = known_.find(dir);
    if (found != known_.end()) return found->second;
    std::string real;
    if (dir == "/") {
      real = "/";
    } else {
      real = quarvel::join_path(of(quarvel::directory_of(dir)), quarvel::base_name(dir));
      struct stat st;
      if (lstat(real.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *resolved = realpath(real.c_str(), nullptr)) {
          real = resolved;
          free(resolved);
        }
      }
    }
    return known_.emplace(dir, std::move(real)).first->second;
  }
  std::string path(const std::string &path) {
    if (path == "/") return path;
    return quarvel::join_path(of(quarvel::directory_of(path)), quarvel::base_name(path));
  }

 private:
  std::unordered_map<std::string, std::string> known_;
};

// Whether what is at a path now is what was there before: the same item
// (device and inode), and, for files and links, not changed since (the
// status change time moves with every write, chmod and link). The times of
// the rest move without a change to anything kept: a directory's whenever
// an entry comes or goes inside it, a terminal's, a pipe's or a socket's
// with the data that passes through. Only their mode counts.
bool unchanged(const ItemIdentity &before, const struct stat &now) {
  if (before.device != now.st_dev || before.inode != now.st_ino) return false;
  if ((before.mode & S_IFMT) != (now.st_mode & S_IFMT)) return false;
  if (!S_ISREG(now.st_mode) && !S_ISLNK(now.st_mode)) return before.mode == now.st_mode;
  return before.changed.tv_sec == now.st_ctim.tv_sec &&
         before.changed.tv_nsec == now.st_ctim.tv_nsec;
}

bool earlier(const struct statx_timestamp &t, const struct timespec &than) {
  return t.tv_sec < than.tv_sec ||
         (t.tv_sec == than.tv_sec && static_cast<long>(t.tv_nsec) < than.tv_nsec);
}

// What lstat would have given, from statx's answer.
struct stat stat_of(const struct statx &x) {
  struct stat st = {};
  st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st.st_ino = x.stx_ino;
  st.st_mode = x.stx_mode;
  st.st_nlink = x.stx_nlink;
  st.st_uid = x.stx_uid;
  st.st_gid = x.stx_gid;
  st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  st.st_size = static_cast<off_t>(x.stx_size);
  st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
  st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
  st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
  return st;
}

class Settler {
 public:
  Settler(const std::vector<Top> &tops, const std::vector<std::string> &skip,
          const struct timespec &started)
      : tops_(tops), skip_(skip), started_(started) {}

  Findings settle(const TraceResult &traced) {
    // What was there at the first call that named it, by device and inode:
    // an item found later under a name that was free is one of these,
    // moved or linked there.
    for (const auto &[path, touched] : traced.paths)
      if (touched.existed)
        before_.try_emplace({touched.before.device, touched.before.inode}, &path);
    // The first call decides; two spellings of one path are one item.
    std::vector<std::pair<const std::string *, const Touched *>> order;
    order.reserve(traced.paths.size());
    for (const auto &[path, touched] : traced.paths) order.emplace_back(&path, &touched);
    std::sort(order.begin(), order.end(),
              [](const auto &a, const auto &b) { return a.second->first < b.second->first; });
    // The path as the system finds it, in order; then one look at each, on
    // every core; then the decisions, in order. For dpkg -x's 15,518 paths
    // the looks took 0.045 s on one thread; on all, a run is 0.02 s (2.5%)
    // shorter where cores are idle, and no shorter where they are not.
    std::vector<Look> looks(order.size());
    for (size_t i = 0; i < order.size(); ++i) looks[i].real = real_.path(*order[i].first);
    std::atomic<size_t> next{0};
    auto look_at = [&looks, &next] {
      for (size_t i; (i = next.fetch_add(1)) < looks.size();) {
        Look &look = looks[i];
        look.error = statx(AT_FDCWD, look.real.c_str(), AT_SYMLINK_NOFOLLOW,
                           STATX_BASIC_STATS | STATX_BTIME, &look.x) == 0
                         ? 0
                         : errno;
      }
    };
    for (std::thread &worker : start_workers(looks.size(), look_at)) worker.join();
    for (size_t i = 0; i < order.size(); ++i) settle_one(*order[i].second, traced, looks[i]);
    // A name the command used that could not be made whole (a working
    // directory deeper than the system can name) is an item not recorded.
    if (traced.unresolved > 0) findings_.complete = false;
    std::sort(findings_.items.begin(), findings_.items.end(),
              [](const Found &a, const Found &b) { return tree_order(a.path, b.path); });
    std::sort(findings_.deleted.begin(), findings_.deleted.end(), tree_order);
    std::sort(findings_.outside.begin(), findings_.outside.end(), tree_order);
    return std::move(findings_);
  }

 private:
  // The path as the user names it when it lies in a top, else empty.
  std::string in_tops(const std::string &real) const {
    for (const Top &top : tops_) {
      if (!at_or_inside(real, top.real)) continue;
      std::string rest = top.real == "/" ? real : real.substr(top.real.size());
      if (top.named == "/") return rest.empty() ? "/" : rest;
      return top.named + rest;
    }
    return {};
  }

  bool skipped(const std::string &path) const {
    for (const std::string &s : skip_)
      if (at_or_inside(path, s)) return true;
    return false;
  }

  // A path's real name and what one statx saw there (error 0), or why it
  // saw nothing.
  struct Look {
    std::string real;
    struct statx x = {};
    int error = 0;
  };

  void settle_one(const Touched &touched, const TraceResult &traced, const Look &seen) {
    const std::string &real = seen.real;
    if (!done_.insert(real).second) return;
    std::string named = in_tops(real);
    if (skipped(real) || (!named.empty() && skipped(named))) return;
    // The root was made before the command, and its removal is the
    // registry's; a watched directory is the command's only when it made it.
    for (const Top &top : tops_)
      if (real == top.real && (top.is_root || touched.existed)) return;
    // One look gave what is there and, where the file system keeps it,
    // when it was born.
    const struct statx &look = seen.x;
    struct stat now = {};
    if (seen.error == 0) {
      now = stat_of(look);
    } else {
      if (seen.error != ENOENT && seen.error != ENOTDIR) {
        // There, but not to be looked at (a path longer than the system
        // takes): not recording it must not pass for success.
        complain(_("cannot look at %s: %s"), real.c_str(), strerror(seen.error));
        findings_.complete = false;
      } else if (touched.existed && !named.empty()) {
        findings_.deleted.push_back(named);
        keep_original(real, named, traced);
      }
      return;
    }
    if (touched.existed && unchanged(touched.before, now)) {
      if (!named.empty()) findings_.unchanged.push_back(named);
      return;
    }
    if (named.empty()) {
      findings_.outside.push_back(real);
      return;
    }
    std::string moved_from;
    bool moved_in = !touched.existed && (there_before(look, now, &moved_from) ||
                                         moved_across(touched, now, traced, real, &moved_from) ||
                                         in_moved_tree(real));
    findings_.items.push_back({named, static_cast<mode_t>(now.st_mode & S_IFMT),
                               touched.existed || moved_in, false, moved_in, moved_from});
    if (touched.existed) keep_original(real, named, traced);
    if (touched.existed || moved_in) return;
    if (S_ISDIR(now.st_mode) && !touched.renamed_from.empty()) {
      auto source = traced.paths.find(touched.renamed_from);
      bool made_here = source == traced.paths.end() || !source->second.existed;
      if (made_here) add_subtree(real, named);
    }
  }

  // Whether the item at `real` (whose name was free when the command first
  // used it) is one that was there before the command ran. Where the file
  // system keeps birth times, that is an item born before the run. Where
  // it keeps none: the item that another name held at its first call, or
  // one unchanged since before the run (a move or a link changes the
  // status time, so that test alone would miss them); an inode number
  // that a deleted item freed and a new one took counts as the user's
  // there, which keeps a file of the command's rather than deleting one of
  // the user's. `moved_from` gets the other name when the command used it.
  bool there_before(const struct statx &look, const struct stat &now, std::string *moved_from) {
    auto held = before_.find({now.st_dev, now.st_ino});
    bool before;
    if ((look.stx_mask & STATX_BTIME) != 0)
      before = earlier(look.stx_btime, started_);
    else
      before = held != before_.end() || earlier(look.stx_ctime, started_);
    if (before && held != before_.end()) *moved_from = *held->second;
    return before;
  }

  // Whether the new item at `real` is one of the user's moved here from
  // another file system, where a rename fails and a move copies the item
  // and deletes the old one: the command renamed an item that was there
  // onto this name, and that item is gone now. What such a directory
  // holds is the user's too.
  bool moved_across(const Touched &touched, const struct stat &now, const TraceResult &traced,
                    const std::string &real, std::string *moved_from) {
    if (touched.renamed_from.empty()) return false;
    auto source = traced.paths.find(touched.renamed_from);
    if (source == traced.paths.end() || !source->second.existed ||
        (source->second.before.mode & S_IFMT) != (now.st_mode & S_IFMT))
      return false;
    struct stat st;
    if (lstat(touched.renamed_from.c_str(), &st) == 0 || errno != ENOENT) return false;
    std::string source_real = real_.path(touched.renamed_from);
    std::string named = in_tops(source_real);
    *moved_from = named.empty() ? source_real : named;
    if (S_ISDIR(now.st_mode)) moved_trees_.push_back(real);
    return true;
  }

  bool in_moved_tree(const std::string &real) const {
    for (const std::string &tree : moved_trees_)
      if (inside(real, tree)) return true;
    return false;
  }

  // Keeps with the findings the copy of the item as it was, when one was
  // made.
  void keep_original(const std::string &real, const std::string &named,
                     const TraceResult &traced) {
    auto original = traced.originals.find(real);
    if (original != traced.originals.end()) findings_.originals.emplace(named, original->second);
  }

  // What a directory renamed into place brought with it: made by the
  // command under the old name (whose record went with the rename).
  void add_subtree(const std::string &real, const std::string &named) {
    int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::string path = named;
    auto visit = [&](const std::string &item, const struct stat &st, int, const char *) {
      std::string item_real = real + item.substr(named.size());
      if (done_.insert(item_real).second)
        findings_.items.push_back({item, static_cast<mode_t>(st.st_mode & S_IFMT), false});
    };
    if (!walk_below(fd, path, WalkBounds{skip_}, visit)) findings_.complete = false;
  }

  struct DeviceInode {
    dev_t device;
    ino_t inode;
    bool operator==(const DeviceInode &other) const {
      return device == other.device && inode == other.inode;
    }
  };
  struct DeviceInodeHash {
    size_t operator()(const DeviceInode &k) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(k.inode) * 0x9e3779b97f4a7c15ULL ^
                                   static_cast<uint64_t>(k.device));
    }
  };

  const std::vector<Top> &tops_;
  const std::vector<std::string> &skip_;
  const struct timespec started_;
  std::unordered_map<DeviceInode, const std::string *, DeviceInodeHash> before_;
  RealDirectories real_;
  std::unordered_set<std::string> done_;
  std::vector<std::string> moved_trees_;  // directories moved in across file systems
  Findings findings_;
};

}  // namespace

Findings settle_traced(const std::vector<Top> &tops, const std::vector<std::string> &skip,
                       const struct timespec &started, const TraceResult &traced) {
  return Settler(tops, skip, started).settle(traced);
}

}  // namespace quarvel_cli
