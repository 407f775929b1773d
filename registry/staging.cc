// Staging directories of `quarvel track` and their liveness
// (registry/staging.h).
#include "registry/staging.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/messages.h"
#include "support/paths.h"

namespace quarvel {

namespace {

constexpr std::string_view kPrefix = "staged.";

// The names mkdtemp makes from "staged.XXXXXX".
bool is_staging_name(std::string_view name) {
  if (name.size() != kPrefix.size() + 6 || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (char c : name.substr(kPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool is_dot_or_dot_dot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Takes `lock` on the directory open at `fd`, resuming after a signal.
bool lock(int fd, int how) {
  int rc;
  while ((rc = flock(fd, how)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// The names in the directory open at `fd` that `wanted` takes, read
// through a descriptor of their own (`fd` stays open); none when it
// cannot be read.
template <typename Wanted>
std::vector<std::string> names_in(int fd, Wanted wanted) {
  std::vector<std::string> names;
  int listing_fd = dup(fd);
  if (listing_fd < 0) return names;
  DirPtr listing(fdopendir(listing_fd));
  if (!listing) {
    close(listing_fd);
    return names;
  }
  while (struct dirent *d = readdir(listing.get()))
    if (wanted(d->d_name)) names.emplace_back(d->d_name);
  return names;
}

// Empties the staging directory open (and locked) at `fd`: a run puts
// only copies in it, each a file, a link or an empty directory; anything
// else stays, and with it the directory.
void empty(int fd) {
  for (const std::string &name : names_in(fd, [](const char *n) { return !is_dot_or_dot_dot(n); }))
    if (unlinkat(fd, name.c_str(), 0) != 0 && errno == EISDIR)
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

UniqueFd make_staging_directory(const std::string &originals, std::string &path) {
  UniqueFd top(open(originals.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top || !lock(top.get(), LOCK_SH)) return UniqueFd();
  std::string pattern = join_path(originals, "staged.XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return UniqueFd();
  UniqueFd fd(open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || !lock(fd.get(), LOCK_EX)) {
    int error = errno;
    rmdir(pattern.c_str());
    errno = error;
    return UniqueFd();
  }
  path = pattern;
  return fd;  // the shared lock on `originals` ends with `top`
}

namespace {

// Calls `found` with the name of every staging directory in `originals`
// that no run holds, and its descriptor, locked, while the directory of
// originals is held against makers; nothing when one is being made.
template <typename Found>
void each_abandoned(const std::string &originals, Found found) {
  UniqueFd top(open(originals.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top || !lock(top.get(), LOCK_EX | LOCK_NB)) return;
  for (const std::string &name : names_in(top.get(), is_staging_name)) {
    UniqueFd fd(openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Held: a run still uses it.
    if (!fd || !lock(fd.get(), LOCK_EX | LOCK_NB)) continue;
    found(top.get(), name, fd.get());
  }
}

}  // namespace

void clear_abandoned_staging(const std::string &originals) {
  each_abandoned(originals, [&originals](int top, const std::string &name, int fd) {
    empty(fd);
    if (unlinkat(top, name.c_str(), AT_REMOVEDIR) == 0)
      warn("Cleared %s: the run of quarvel track that made it was killed before it ended",
           join_path(originals, name).c_str());
  });
}

std::vector<std::string> abandoned_staging(const std::string &originals) {
  std::vector<std::string> found;
  each_abandoned(originals, [&](int, const std::string &name, int) {
    found.push_back(join_path(originals, name));
  });
  return found;
}

}  // namespace quarvel
