// Keeping the user's items as they were: the staging area, the copies made
// at the tracer's stops, and the places of a program's own state (see
// cli/track_originals.h).
#include "cli/track_originals.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/common.h"
#include "cli/track_report.h"
#include "registry/api.h"
#include "registry/locations.h"
#include "registry/originals.h"
#include "registry/staging.h"
#include "support/files.h"
#include "support/paths.h"

namespace quarvel_cli {

namespace {

// `path` and, when it differs, where it really is.
void add_place(std::vector<std::string> &places, const std::string &path) {
  if (path.empty() || path[0] != '/') return;
  std::string clean = quarvel::clean_path(path);
  places.push_back(clean);
  if (char *real = realpath(clean.c_str(), nullptr)) {
    if (clean != real) places.emplace_back(real);
    free(real);
  }
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool under_any(const std::string &path, const std::vector<std::string> &tops) {
  for (const std::string &top : tops)
    if (at_or_inside(path, top)) return true;
  return false;
}

// A file's bytes from `in` to `out`: shared extents where the file system
// has them (Btrfs, XFS: nothing is copied), else within the kernel.
bool copy_bytes(int in, int out) {
  return ioctl(out, FICLONE, in) == 0 || quarvel::copy_contents(in, out);
}

}  // namespace

ProgramState ProgramState::of_user() {
  std::vector<std::string> places;
  const char *home = getenv("HOME");
  std::string h = home != nullptr && home[0] == '/' ? home : "";
  const char *cache = getenv("XDG_CACHE_HOME");
  const char *state = getenv("XDG_STATE_HOME");
  // As the XDG base directories say: a relative value is to be ignored.
  add_place(places, cache != nullptr && cache[0] == '/' ? cache : h.empty() ? "" : h + "/.cache");
  add_place(places,
            state != nullptr && state[0] == '/' ? state : h.empty() ? "" : h + "/.local/state");
  // npm keeps its cache (_cacache), its logs (_logs) and when it last
  // looked for a newer npm here; its settings are in ~/.npmrc.
  if (!h.empty()) add_place(places, h + "/.npm");
  return ProgramState(std::move(places));
}

ProgramState::ProgramState(std::vector<std::string> places) : places_(std::move(places)) {}

std::string ProgramState::place_of(const std::string &path) const {
  for (const std::string &place : places_)
    if (at_or_inside(path, place)) return place;
  return {};
}

bool ProgramState::is_lock_or_log(const std::string &path, const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return false;
  std::string_view name = quarvel::base_name(path);
  if (name == "lock" || name == "LOCK" || ends_with(name, ".lck") || ends_with(name, ".log"))
    return true;
  constexpr off_t kProcessNumber = 32;  // a pid and a line end, with room
  return ends_with(name, ".lock") && st.st_size <= kProcessNumber;
}

StagingArea::StagingArea(const std::string &root) {
  std::string originals = quarvel::originals_directory(root.c_str());
  struct stat st;
  made_ = lstat(originals.c_str(), &st) != 0;
  // The library has said why, when it cannot be had.
  originals = quarvel::originals_staging_dir(root.c_str());
  if (originals.empty()) {
    complain(_("the user's items that the command changes are not kept as they were"));
    return;
  }
  // Locked for this run's whole life, so that another run never takes it
  // for one that a killed run left (registry/staging.h).
  fd_ = quarvel::make_staging_directory(originals, path_);
  if (!fd_)
    complain(_("cannot make %s: %s; the user's items that the command changes are not kept"),
             quarvel::join_path(originals, "staged.XXXXXX").c_str(), strerror(errno));
}

StagingArea::~StagingArea() {
  if (!fd_) return;
  // Only copies are in it, each a file, a link or an empty directory.
  int dup_fd = dup(fd_.get());
  if (dup_fd >= 0) {
    if (quarvel::DirPtr dir{fdopendir(dup_fd)}) {
      std::vector<std::pair<std::string, bool>> names;
      while (struct dirent *d = readdir(dir.get())) {
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        names.emplace_back(name, d->d_type == DT_DIR);
      }
      for (const auto &[name, directory] : names)
        if (unlinkat(fd_.get(), name.c_str(), directory ? AT_REMOVEDIR : 0) != 0 && !directory)
          unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR);
    } else {
      close(dup_fd);
    }
  }
  // Removed while still locked: unlocked, it could be taken for a killed
  // run's.
  rmdir(path_.c_str());
  fd_.reset();
  // A directory of originals that this run made and kept nothing in goes
  // too, as if it had never been needed.
  if (made_) rmdir(quarvel::directory_of(path_).c_str());
}

Keeping::Keeping(const StagingArea &area, std::vector<std::string> tops,
                 std::vector<std::string> skip, ProgramState state,
                 std::unordered_set<std::string> own)
    : area_(area),
      tops_(std::move(tops)),
      skip_(std::move(skip)),
      state_(std::move(state)),
      own_(std::move(own)) {}

void Keeping::stage(const std::string &path, const struct stat &st,
                    std::unordered_map<std::string, Original> &originals) const {
  if (!area_.ready() || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)))
    return;
  std::string real = quarvel::real_directory_path(path);
  if (!under_any(real, tops_) || under_any(real, skip_) || own_.count(real) != 0 ||
      state_.holds(real))
    return;
  // A top itself is never an item of the product's.
  for (const std::string &top : tops_)
    if (real == top) return;
  auto [it, fresh] = originals.try_emplace(real);
  if (!fresh) return;
  Original &original = it->second;
  if (ProgramState::is_lock_or_log(real, st)) {
    original.program_state = true;
    return;
  }
  if (S_ISREG(st.st_mode) && st.st_size > kOriginalMaxBytes) {
    original.too_large = true;
    return;
  }
  std::string name = std::to_string(originals.size());
  original.failure = copy_item(path, st, area_.fd(), name);
  if (original.failure.empty()) original.copy = quarvel::join_path(area_.path(), name);
}

std::unordered_set<std::string> own_items(registry_product *product,
                                          const std::vector<Top> &tops) {
  std::unordered_set<std::string> own;
  for (registry_component *c = product_first_component(product); c != nullptr;
       c = component_next(c))
    for (registry_option *o = component_first_option(c); o != nullptr; o = option_next(o))
      for (registry_entry *e = option_first_entry(o); e != nullptr; e = entry_next(e)) {
        int kind = entry_get_kind(e);
        if (kind == ENTRY_RPM || kind == ENTRY_SCRIPT || entry_is_preexisting(e) != 0) continue;
        std::string path = entry_path(e);
        for (const Top &top : tops) {
          if (!at_or_inside(path, top.named)) continue;
          std::string rest = top.named == "/" ? path : path.substr(top.named.size());
          own.insert(top.real == "/" ? (rest.empty() ? "/" : rest) : top.real + rest);
          break;
        }
      }
  return own;
}

void take_out_state(Findings &f, const ProgramState &state) {
  auto is_state = [&](const std::string &path, bool existed) {
    if (state.holds(path)) return true;
    if (!existed) return false;
    auto original = f.originals.find(path);
    return original != f.originals.end() && original->second.program_state;
  };
  auto items_end = std::stable_partition(f.items.begin(), f.items.end(), [&](const Found &item) {
    return !is_state(item.path, item.existed);
  });
  for (auto it = items_end; it != f.items.end(); ++it) f.state.push_back(it->path);
  f.items.erase(items_end, f.items.end());
  auto deleted_end = std::stable_partition(f.deleted.begin(), f.deleted.end(),
                                           [&](const std::string &path) { return !is_state(path, true); });
  f.state.insert(f.state.end(), deleted_end, f.deleted.end());
  f.deleted.erase(deleted_end, f.deleted.end());
  std::sort(f.state.begin(), f.state.end(), tree_order);
  // Counted by the place that holds them when they are many (a cache holds
  // thousands); a lock file or log elsewhere by its directory.
  for (const std::string &path : f.state) {
    std::string place = state.place_of(path);
    ++f.state_by_place[place.empty() ? quarvel::directory_of(path) : place];
  }
}

std::vector<Original *> copies_to_read(Findings &f) {
  std::vector<Original *> copies;
  auto add = [&](const std::string &path) {
    auto found = f.originals.find(path);
    if (found != f.originals.end() && !found->second.copy.empty())
      copies.push_back(&found->second);
  };
  for (const Found &item : f.items)
    if (item.existed) add(item.path);
  for (const std::string &path : f.deleted) add(path);
  return copies;
}

bool keep_as_it_was(registry_option *option, const std::string &path, Findings &f, const char *md5,
                    const std::string &originals, const char *owner) {
  auto found = f.originals.find(path);
  if (found == f.originals.end()) return false;
  const Original &original = found->second;
  if (original.too_large) {
    complain(_("%s is larger than 64 MiB, too large to keep as it was: it is recorded as "
               "preexisting, and the uninstaller keeps it as the command left it"),
             path.c_str());
    return false;
  }
  if (original.copy.empty()) {
    if (!original.failure.empty())
      complain(_("cannot keep %s as it was: %s; it is recorded as preexisting, and the "
                 "uninstaller keeps it as the command left it"),
               path.c_str(), original.failure.c_str());
    return false;
  }
  // The library takes the copy over, or has said why not; what is left of
  // it goes with the staging area.
  // The library has said why, when the directory of originals is unsafe.
  if (originals.empty()) return false;
  quarvel::KeepKnown known;
  known.copy_md5 = original.md5.empty() ? nullptr : original.md5.c_str();
  known.present_md5 = md5;
  known.originals = originals.c_str();
  registry_entry *entry =
      quarvel::option_keep_known_original(option, path.c_str(), original.copy.c_str(), known);
  if (entry == nullptr) return false;
  // A directory recorded before for what it held has changed itself now.
  quarvel::entry_set_untouched_impl(entry, 0);
  quarvel::entry_set_original_owner_impl(entry, owner);
  f.restorable.insert(path);
  return true;
}

std::string copy_item(const std::string &path, const struct stat &st, int into,
                      const std::string &name) {
  mode_t bits = st.st_mode & 07777;
  if (S_ISDIR(st.st_mode)) {
    if (mkdirat(into, name.c_str(), 0700) != 0) return strerror(errno);
    if (fchmodat(into, name.c_str(), bits, 0) != 0) {
      std::string why = strerror(errno);
      unlinkat(into, name.c_str(), AT_REMOVEDIR);
      return why;
    }
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target;
    if (!quarvel::read_link(path, target)) return strerror(errno);
    if (symlinkat(target.c_str(), into, name.c_str()) != 0) return strerror(errno);
    return {};
  }
  quarvel::UniqueFd in(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return strerror(errno);
  struct stat now;
  if (fstat(in.get(), &now) != 0) return strerror(errno);
  // What lstat saw is what is copied: not another item put there since.
  if (!S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return strerror(ESTALE);
  quarvel::UniqueFd out(openat(into, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return strerror(errno);
  bool copied = copy_bytes(in.get(), out.get()) && fchmod(out.get(), bits) == 0 &&
                quarvel::copy_times(in.get(), out.get());
  int error = errno;
  if (out.close() != 0 && copied) {
    copied = false;
    error = errno;
  }
  if (copied) return {};
  unlinkat(into, name.c_str(), 0);
  return strerror(error);
}

}  // namespace quarvel_cli
