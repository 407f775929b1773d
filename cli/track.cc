// quarvel track: records what an installer command puts in the product's
// root (and in the directories the user asks to watch), and only what the
// command's own processes did.
//
// The command runs under tracing (cli/trace.h): every path that one of its
// processes created, opened for writing, renamed, linked, removed or
// changed the mode of is noted with whether something was there at the
// first call that named it. After the command has ended, one lstat of each
// noted path decides:
//   - made by the command and still there: an installed item, recorded;
//   - there before and changed or replaced: the user's item, which the
//     installer changed. It is recorded with the "preexisting" mark so that
//     verify sees it and the uninstaller keeps it, unless this product
//     already records it as its own (a reinstall) or another product does;
//   - there before and gone: reported as deleted, and its record goes when
//     this product had one (an upgrade that no longer ships it);
//   - made and removed again, or there before and unchanged: nothing.
// What lies outside the root and the watched directories is never recorded;
// it is listed at the end. A directory renamed into the root brings what
// the command made inside it under its old name, so that subtree is walked.
//
// Where tracing is impossible, or with --snapshot, the root and the
// watched directories are compared before and after instead: two walks
// that cost what `find` costs, and that cannot tell the command's writes
// from another program's.
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/digests.h"
#include "cli/trace.h"
#include "cli/track_originals.h"
#include "cli/track_report.h"
#include "cli/track_tree.h"
#include "registry/locations.h"
#include "support/paths.h"
#include "support/resources.h"

namespace quarvel_cli {

namespace {

// ---- What the command did ---------------------------------------------------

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
    for (const auto &[path, touched] : order) settle_one(*path, *touched, traced);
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

  void settle_one(const std::string &noted, const Touched &touched, const TraceResult &traced) {
    std::string real = real_.path(noted);
    if (!done_.insert(real).second) return;
    std::string named = in_tops(real);
    if (skipped(real) || (!named.empty() && skipped(named))) return;
    // The root was made before the command, and its removal is the
    // registry's; a watched directory is the command's only when it made it.
    for (const Top &top : tops_)
      if (real == top.real && (top.is_root || touched.existed)) return;
    // One look gives what is there and, where the file system keeps it,
    // when it was born.
    struct statx look = {};
    struct stat now = {};
    int looked = statx(AT_FDCWD, real.c_str(), AT_SYMLINK_NOFOLLOW,
                       STATX_BASIC_STATS | STATX_BTIME, &look);
    if (looked == 0) {
      now = stat_of(look);
    } else {
      if (errno != ENOENT && errno != ENOTDIR) {
        // There, but not to be looked at (a path longer than the system
        // takes): not recording it must not pass for success.
        complain(_("cannot look at %s: %s"), real.c_str(), strerror(errno));
        findings_.complete = false;
      } else if (touched.existed && !named.empty()) {
        findings_.deleted.push_back(named);
        keep_original(real, named, traced);
      }
      return;
    }
    if (touched.existed && unchanged(touched.before, now)) return;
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

// ---- Recording and reporting -------------------------------------------------

// Which of the items that were there before are recorded as the product's
// own: those this product already records as its own (a reinstall or an
// upgrade) and those another installed product records (kept until the
// last of them goes). The rest are the user's.
void settle_ownership(registry_product *product, std::vector<Found> &items) {
  std::vector<size_t> asked;
  std::vector<const char *> paths;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].existed) continue;
    if (registry_entry *held = product_find_entry(items[i].path.c_str(), product)) {
      items[i].existed = entry_is_preexisting(held) != 0;
      continue;
    }
    // One of the product's own items that the command moved aside (an
    // upgrade keeping the old file as a backup) stays the product's.
    if (!items[i].moved_from.empty()) {
      registry_entry *held = product_find_entry(items[i].moved_from.c_str(), product);
      if (held != nullptr && entry_is_preexisting(held) == 0) {
        items[i].existed = false;
        continue;
      }
    }
    asked.push_back(i);
    paths.push_back(items[i].path.c_str());
  }
  // Only what stays the user's is said to be moved in by the command.
  auto settled = [&items] {
    for (Found &item : items) item.moved_in = item.moved_in && item.existed;
  };
  if (paths.empty()) return settled();
  struct Ask {
    std::vector<Found> *items;
    const std::vector<size_t> *asked;
  } ask{&items, &asked};
  registry_find_owners(
      paths.data(), paths.size(), product_get_details(product)->manifest_file,
      [](size_t index, const char *, registry_option *option, registry_entry *, void *context) {
        auto *a = static_cast<Ask *>(context);
        if (option != nullptr) (*a->items)[(*a->asked)[index]].existed = false;
      },
      &ask);
  settled();
}

// Whether this product records any of `paths`.
bool records_any(registry_product *product, const std::vector<std::string> &paths) {
  for (const std::string &path : paths)
    if (product_find_entry(path.c_str(), product) != nullptr) return true;
  return false;
}

// The records of the items that are gone (an upgrade that no longer ships
// a file deleted it): they go too, so that the product records what it
// has. How many paths lost a record.
size_t forget_deleted(registry_product *product, const std::vector<std::string> &deleted) {
  size_t forgotten = 0;
  for (const std::string &path : deleted) {
    bool any = false;
    while (registry_entry *entry = product_find_entry(path.c_str(), product)) {
      if (entry_remove(entry) != 0) break;
      any = true;
    }
    if (any) ++forgotten;
  }
  return forgotten;
}

// Whether `path` matches one of the --config patterns: taken against the
// path below the root for an item there, else against the whole path; a
// '*' matches across slashes ("etc/*" takes all below etc).
bool is_config(const std::string &path, const std::string &root,
               const std::vector<std::string> &patterns) {
  if (patterns.empty()) return false;
  std::string below = inside(path, root) ? path.substr(root.size() + 1) : path;
  for (const std::string &pattern : patterns)
    if (fnmatch(pattern.c_str(), below.c_str(), 0) == 0 ||
        fnmatch(pattern.c_str(), path.c_str(), 0) == 0)
      return true;
  return false;
}

}  // namespace

int track_installation(const TrackArguments &args) {
  Product product(args.product);
  if (!product) return 1;
  // A wrong name must not cost an installation that then cannot be recorded.
  registry_component *component = find_component(product, args.component);
  if (component == nullptr || find_option(component, args.option) == nullptr) return 1;
  std::string root = quarvel::clean_path(product.details().root);
  std::string name = product.details().name;
  // Nor may a product that the recording would then refuse to change.
  if (product_check_trust(product.get(), nullptr) != 0) {
    complain(_("%s was not changed"), name.c_str());
    return 1;
  }
  std::vector<Top> tops = tops_of(root, args.watch);
  // The registry's own files are never an installer's items: the product's
  // ".manifest" and the user's "~/.zubo" (where a `quarvel register` or
  // `quarvel deploy` inside the command writes).
  std::vector<std::string> skip{quarvel::manifest_directory(root.c_str())};
  if (const char *home = getenv("HOME"); home != nullptr && home[0] == '/')
    skip.push_back(quarvel::clean_path(quarvel::zubo_directory(home)));
  for (size_t i = 0, n = skip.size(); i < n; ++i) {
    if (char *real = realpath(skip[i].c_str(), nullptr)) {
      if (skip[i] != real) skip.push_back(real);
      free(real);
    }
  }

  // A program's own state is not the user's nor the product's; and what
  // the user had, the command first changes at a traced call, where it is
  // copied.
  ProgramState state = ProgramState::of_user();
  std::optional<StagingArea> staging;
  std::optional<Keeping> keeping;
  if (!args.snapshot) {
    staging.emplace(root);
    if (staging->ready()) {
      std::vector<std::string> real_tops;
      for (const Top &top : tops) real_tops.push_back(top.real);
      keeping.emplace(*staging, std::move(real_tops), skip, state,
                      own_items(product.get(), tops));
    }
  }

  Command command{args.command, args.json};
  int status = 0;
  bool traced = false;
  bool interrupted = false;  // the tracing stopped before the command ended
  Findings findings;
  if (!args.snapshot) {
    TraceResult result;
    std::string why;
    TraceOptions options{args.wait, keeping ? &*keeping : nullptr, {}};
    for (const Top &top : tops) options.tops.push_back(top.real);
    struct timespec started = run_start_time();
    if (trace_command(command, options, result, why) == TraceOutcome::kTraced) {
      traced = true;
      status = result.interrupted != 0 ? 128 + result.interrupted : result.status;
      interrupted = result.interrupted != 0;
      report_left_running(result);
      findings = Settler(tops, skip, started).settle(result);
    } else {
      complain(_("cannot trace the command (%s); comparing the root and the watched directories "
                 "before and after instead, which also takes in what other programs write "
                 "there meanwhile"),
               why.c_str());
    }
  }
  if (!traced) findings = compare(tops, skip, command, status);
  take_out_state(findings, state);

  if (!interrupted) report_command_end(status, findings.items.size());

  bool refused = false;
  int closed = 0;
  size_t forgotten = 0;
  if (!findings.items.empty() || !findings.originals.empty() ||
      records_any(product.get(), findings.deleted)) {
    // The command may have changed the product itself (an installer that
    // calls quarvel register): the lock reads it afresh then, so the
    // component and option are looked up again.
    if (product.lock_for_change() != 0) return 1;
    component = find_component(product, args.component);
    if (component == nullptr) return 1;
    registry_option *option = find_option(component, args.option);
    if (option == nullptr) return 1;
    settle_ownership(product.get(), findings.items);
    // The library reads what it keeps as it was itself: only the rest are
    // read here.
    auto to_keep = [&findings](const Found &item) {
      auto original = findings.originals.find(item.path);
      return item.existed && original != findings.originals.end() &&
             !original->second.copy.empty();
    };
    std::vector<std::string> files;
    for (const Found &item : findings.items)
      if (item.type == S_IFREG && !to_keep(item)) files.push_back(item.path);
    RecordingProgress progress(files.size());
    // Reading the files is the long part, done on every core first.
    std::vector<Examined> seen =
        examine_files(files.size(), [&files](size_t i) { return files[i].c_str(); },
                      [&progress](size_t done) { progress.step(done); });
    progress.erase();
    size_t file = 0;
    for (size_t i = 0; i < findings.items.size(); ++i) {
      const Found &item = findings.items[i];
      char text[33];
      const char *digest = nullptr;
      if (item.type == S_IFREG && !to_keep(item)) digest = seen[file++].digest_text(text);
      if (item.existed && keep_as_it_was(option, item.path, findings)) {
        findings.items[i].recorded = true;
        continue;
      }
      registry_entry *entry = record_item(option, item.path.c_str(), args.record_mode, digest);
      if (entry == nullptr) {
        refused = true;
        continue;
      }
      entry_set_preexisting(entry, item.existed ? 1 : 0);
      if (item.type == S_IFREG && is_config(item.path, root, args.config)) entry_set_config(entry, 1);
      findings.items[i].recorded = true;
    }
    // A deleted item of the user's is recorded as gone, with its original;
    // the product's own goes from the records.
    std::vector<std::string> forget;
    for (const std::string &path : findings.deleted) {
      registry_entry *held = product_find_entry(path.c_str(), product.get());
      bool own = held != nullptr && entry_is_preexisting(held) == 0;
      if (!own && keep_as_it_was(option, path, findings)) continue;
      // An original kept by an earlier run is never dropped.
      if (held == nullptr || own || entry_has_original(held) == 0) forget.push_back(path);
    }
    forgotten = forget_deleted(product.get(), forget);
    closed = product.close();
  }
  report_summary(findings, traced, root);
  if (forgotten > 0)
    complain(ngettext("%zu deleted item was the product's: its record is gone too",
                      "%zu deleted items were the product's: their records are gone too",
                      forgotten),
             forgotten);
  if (args.json) print_findings(name, findings, status, traced);
  if (!findings.complete)
    complain(_("some directories could not be read: what lies in them is not recorded"));
  if (interrupted) return status;
  if (refused || closed != 0 || !findings.complete) return 1;
  return status;
}

namespace {

// Where the installer command begins in argv: after "--", or at the fourth
// word that is neither an option nor an option's value. Everything from
// there on is the command's, even words that look like quarvel's options.
// argc when there is none.
int track_command_start(int argc, char **argv) {
  int positional = 0;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") return i;
    if (word.size() > 1 && word[0] == '-') {
      if (word == "--watch" || word == "--config") ++i;  // its value is quarvel's
      continue;
    }
    if (++positional == 4) return i;
  }
  return argc;
}

// CLI11 knows only quarvel's own arguments: the usage line also names the
// command that follows them.
class TrackFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App *app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    size_t end = usage.find_last_not_of('\n') + 1;
    return usage.insert(end, " [--] COMMAND [ARG...]");
  }
};

}  // namespace

int split_track_command(int argc, char **argv, std::vector<std::string> &command) {
  if (argc <= 1 || std::string(argv[1]) != "track") return argc;
  int start = track_command_start(argc, argv);
  int first = start < argc && std::string(argv[start]) == "--" ? start + 1 : start;
  for (int i = first; i < argc; ++i) command.emplace_back(argv[i]);
  return start;
}

void add_track_command(CLI::App &app, int &status, const std::vector<std::string> &command) {
  auto args = std::make_shared<TrackArguments>();
  CLI::App *track = app.add_subcommand(
      "track", "Run an installer command and record what it puts in the root and watched "
               "directories.");
  track->add_option("product", args->product, "Product name or manifest path.")->required();
  track->add_option("component", args->component, "Component name.")->required();
  track->add_option("option", args->option, "Option name.")->required();
  track->add_option("--watch", args->watch,
                    "Also record what the command creates in this directory (repeatable).")
      ->allow_extra_args(false);  // one directory per --watch, so the product follows
  track->add_flag("--snapshot", args->snapshot,
                  "Compare the root and watched directories before and after the command "
                  "instead of tracing it.");
  track->add_flag("--json", args->json, "Print what was recorded and seen as JSON.");
  track->add_flag("--wait", args->wait,
                  "Wait for the processes that the command leaves running, and record what "
                  "they make.");
  track->add_option("--config", args->config,
                    "Files whose path (below the root, or whole) matches this pattern are "
                    "configuration (repeatable).")
      ->allow_extra_args(false);
  add_mode_flags(track, args->record_mode);
  track->formatter(std::make_shared<TrackFormatter>());
  track->footer("COMMAND [ARG...] follows the option name (or \"--\") and runs as given: its "
                "words are its own, even those that look like quarvel's options.");
  track->callback([args, &status, &command] {
    if (command.empty()) {
      complain(_("track needs the command to run, after the option name"));
      status = kUsageError;
      return;
    }
    args->command = command;
    status = track_installation(*args);
  });
}

}  // namespace quarvel_cli
