#include "support/tree_remove.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/paths.h"

namespace quarvel {

namespace {

// Directories this deep and deeper are not kept open, all but the last one
// reached, so that a path of thousands of parts never runs out of
// descriptors.
constexpr size_t kKeepOpen = 64;

void split_parts(std::string_view path, std::vector<std::string_view> &parts) {
  parts.clear();
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = slash + 1;
  }
}

// Failure lines are English as a whole, whatever the user's language.
std::string strerror_text(int error) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return c_locale != nullptr ? strerror_l(error, c_locale) : strerror(error);
}

}  // namespace

// The top is opened once, here, and held: whatever a script later puts at
// its path (a link to the user's own directory, say) is never reached
// through it. Only a top that is not there yet is looked for again.
TreeRemover::TreeRemover(std::string top, Outside outside)
    : top_(std::move(top)), outside_(outside) {
  while (top_.size() > 1 && top_.back() == '/') top_.pop_back();
  top_fd_.reset(open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

void TreeRemover::reset() {
  levels_.clear();
  if (from_slash_) from_slash_->reset();
}

TreeRemover::Outcome TreeRemover::remove(const char *path, bool directory, Inspector *inspector) {
  return act(path, directory, Act::kRemove, nullptr, inspector);
}

TreeRemover::Outcome TreeRemover::check(const char *path, bool directory) {
  return act(path, directory, Act::kCheck);
}

int TreeRemover::open_directory(const char *path) {
  int fd = -1;
  Outcome outcome = act(path, true, Act::kOpen, &fd);
  if (outcome == kGone) {
    reason_ = strerror_text(ENOENT);
    error_ = ENOENT;
  }
  return fd;
}

TreeRemover &TreeRemover::from_slash() {
  if (!from_slash_) from_slash_ = std::make_unique<TreeRemover>("/");
  return *from_slash_;
}

TreeRemover::Outcome TreeRemover::fail(const std::string &why) {
  reason_ = why;
  error_ = 0;
  return kFailed;
}

TreeRemover::Outcome TreeRemover::fail_errno(int error) {
  if (error == ENOENT) return kGone;
  reason_ = strerror_text(error);
  error_ = error;
  return kFailed;
}

TreeRemover::Outcome TreeRemover::act(const char *path, bool directory, Act what, int *opened,
                                      Inspector *inspector) {
  reason_.clear();
  error_ = 0;
  const bool dry = what != Act::kRemove;
  std::string_view full(path);
  std::string_view below;
  bool inside = false;
  if (top_ == "/") {
    inside = !full.empty() && full[0] == '/';
    if (inside) below = full.substr(1);
  } else if (!top_.empty() && full.size() > top_.size() && full.compare(0, top_.size(), top_) == 0 &&
             full[top_.size()] == '/') {
    inside = true;
    below = full.substr(top_.size() + 1);
  }
  std::string_view bare = full;
  while (bare.size() > 1 && bare.back() == '/') bare.remove_suffix(1);
  const bool at_top = bare == top_;
  if (!inside && !at_top && outside_ == kFromSlash && !full.empty() && full[0] == '/') {
    TreeRemover &slash = from_slash();
    Outcome outcome = slash.act(path, directory, what, opened, inspector);
    reason_ = slash.reason_;
    error_ = slash.error_;
    return outcome;
  }
  // The top's own path is the user's; below it, and outside it, a ".."
  // part could lead anywhere.
  if (path_has_dot_dot(inside ? below : full))
    return fail("Not removed: the path has a \"..\" part, which could lead anywhere");
  std::vector<std::string_view> &parts = parts_;
  parts.clear();
  if (inside) split_parts(below, parts);

  if (parts.empty()) {
    // Outside the top (its parents are the user's layout and may be links;
    // the last part is never followed), or the top itself.
    struct stat st;
    if (what == Act::kOpen) {
      // The top itself is the directory held from the start.
      int fd = (inside || at_top) && top_fd_
                   ? openat(top_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                   : open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return fail_errno(errno);
      *opened = fd;
      return kRemoved;
    }
    if (dry) return lstat(path, &st) == 0 ? kRemoved : fail_errno(errno);
    if (inspector != nullptr) inspector->before_removal(AT_FDCWD, path);
    int rc = directory ? rmdir(path) : unlink(path);
    return rc == 0 ? kRemoved : fail_errno(errno);
  }

  Outcome outcome = kFailed;
  int parent = reach(parts, parts.size() - 1, &outcome);
  if (parent < 0) return outcome;
  last_.assign(parts.back());
  const char *last = last_.c_str();
  struct stat st;
  if (what == Act::kOpen) {
    int fd = openat(parent, last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if ((error == ENOTDIR || error == ELOOP) &&
          fstatat(parent, last, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail("Not read: a symbolic link stands in place of the directory; it is not "
                    "followed");
      return fail_errno(error);
    }
    *opened = fd;
    return kRemoved;
  }
  if (dry) {
    if (fstatat(parent, last, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
    if (directory && S_ISLNK(st.st_mode))
      return fail("Not removed: a symbolic link stands in place of the directory; it is not "
                  "followed");
    return kRemoved;
  }
  if (inspector != nullptr) inspector->before_removal(parent, last);
  if (unlinkat(parent, last, directory ? AT_REMOVEDIR : 0) == 0) return kRemoved;
  int error = errno;
  if (directory && error == ENOTDIR &&
      fstatat(parent, last, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return fail("Not removed: a symbolic link stands in place of the directory; it is not "
                "followed");
  return fail_errno(error);
}

// Opens the directory `name` in `parent`, which is level `index`; the
// levels above it are levels_[0, index).
int TreeRemover::open_level(int parent, const std::string &name, size_t index, Outcome *outcome) {
  int fd = openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int error = errno;
  struct stat st;
  if ((error == ENOTDIR || error == ELOOP) &&
      fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    std::string shown = top_ == "/" ? std::string() : top_;
    for (size_t i = 0; i < index; ++i) shown.append("/").append(levels_[i].name);
    shown.append("/").append(name);
    *outcome = fail("Not removed: " + shown + " is a symbolic link; it is not followed");
  } else {
    *outcome = fail_errno(error);
  }
  return -1;
}

// The descriptor of level `index`, reopened from the nearest open level
// above it when it was closed for depth.
int TreeRemover::level_fd(size_t index, Outcome *outcome) {
  if (levels_[index].fd) return levels_[index].fd.get();
  size_t open = index;
  while (open > 0 && !levels_[open - 1].fd) --open;
  // Levels above kKeepOpen are always open, so `open` > 0 here.
  int parent = levels_[open - 1].fd.get();
  UniqueFd walking;
  for (size_t i = open; i <= index; ++i) {
    int fd = open_level(parent, levels_[i].name, i, outcome);
    if (fd < 0) {
      levels_.resize(i);
      return -1;
    }
    walking.reset(fd);
    parent = fd;
  }
  levels_[index].fd = std::move(walking);
  return levels_[index].fd.get();
}

int TreeRemover::reach(const std::vector<std::string_view> &parts, size_t count,
                       Outcome *outcome) {
  size_t common = 0;
  while (common < levels_.size() && common < count && levels_[common].name == parts[common])
    ++common;
  levels_.resize(common);

  int parent;
  if (common > 0) {
    parent = level_fd(common - 1, outcome);
    if (parent < 0) return -1;
  } else {
    if (!top_fd_) {
      top_fd_.reset(open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!top_fd_) {
        *outcome = fail_errno(errno);
        return -1;
      }
    }
    parent = top_fd_.get();
  }
  if (common == count) return parent;

  for (size_t i = common; i < count; ++i) {
    std::string name(parts[i]);
    int fd = open_level(parent, name, i, outcome);
    if (fd < 0) return -1;
    levels_.push_back({std::move(name), UniqueFd(fd)});
    if (i > kKeepOpen) levels_[i - 1].fd.reset();
    parent = fd;
  }
  return parent;
}

}  // namespace quarvel
