/*
 * Replaces, copies, lists and compares files through POSIX calls. Descriptors opened here sit in
 * owning wrappers, so an early return still releases them. The check for edited content goes from
 * cheap to dear: file type, then stamp, then a digest of the whole file. A full copy needs
 * copy_contents before copy_times, because writing sets a new modification time.
 */
#include "support/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/api.h"
#include "support/paths.h"
#include "support/resources.h"

namespace quarvel {

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

mode_t current_umask() {
  if (FilePtr status{fopen("/proc/self/status", "re")}) {
    char line[256];
    while (fgets(line, sizeof line, status.get()) != nullptr) {
      if (strncmp(line, "Umask:", 6) != 0) continue;
      char *end = nullptr;
      // The value is octal text: "0022" gives 18, that is 022. strtoul skips the blanks before it.
      unsigned long mask = strtoul(line + 6, &end, 8);
      if (end != line + 6 && mask <= 0777) return static_cast<mode_t>(mask);
      break;
    }
  }
  // umask has no read-only form: it returns the old mask only while setting a new one.
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool replace_file(const std::string &target, mode_t mode,
                  const std::function<bool(int fd)> &write) {
  std::string dir = directory_of(target);
  std::string pattern = ".";
  pattern.append(base_name(target)).append(".XXXXXX");
  TempFile temp(join_path(dir, pattern));
  if (!temp.ok()) return false;
  if (!write(temp.fd())) return false;
  // Mode and data must be settled before the rename, or a crash could leave `target` naming an
  // incomplete file.
  if (fchmod(temp.fd(), mode) != 0 || fsync(temp.fd()) != 0 || temp.close() != 0 ||
      rename(temp.path().c_str(), target.c_str()) != 0)
    return false;
  temp.commit();
  // The data is safe either way; this makes the rename itself durable.
  UniqueFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored because the rename has already happened: false would promise an
  // untouched target.
  if (dir_fd) fsync(dir_fd.get());
  return true;
}

std::vector<std::string> entries_not_in(const std::string &path,
                                        const std::unordered_set<std::string> &gone) {
  std::vector<std::string> staying;
  // A link in the directory's place leads elsewhere: nothing there is
  // counted.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) entries_not_in(fd, path, gone, staying);
  return staying;
}

bool entries_not_in(int fd, const std::string &path, const std::unordered_set<std::string> &gone,
                    std::vector<std::string> &staying) {
  staying.clear();
  if (fd < 0) return false;
  DirPtr dir(fdopendir(fd));
  if (!dir) {
    // fdopendir takes the descriptor over only when it succeeds.
    close(fd);
    return false;
  }
  std::string base = normal_path(path);
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // zeroed before each call.
  errno = 0;
  while (struct dirent *d = readdir(dir.get())) {
    const char *name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    std::string entry = join_path(base, name);
    if (gone.count(entry) == 0) staying.push_back(std::move(entry));
    errno = 0;
  }
  return errno == 0;
}

bool content_differs(const char *path, const unsigned char *digest) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || digest == nullptr) return true;
  static const unsigned char kNone[16] = {};
  if (memcmp(digest, kNone, sizeof kNone) == 0) return true;
  char actual[33], recorded[33];
  // Copied out first, since digest_file_impl calls digest_to_hex_impl as well. 33 bytes hold 32
  // hex digits and the terminator.
  memcpy(recorded, digest_to_hex_impl(digest), sizeof recorded);
  if (digest_file_impl(path, actual, 1) != 0) return true;
  return strcmp(actual, recorded) != 0;
}

bool copy_times(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return futimens(to, times) == 0;
}

bool copy_contents(int from, int to) {
  // In the kernel first: a file system that shares extents copies almost
  // nothing; EXDEV, ENOSYS, EINVAL and EOPNOTSUPP say it cannot, and
  // nothing was written then.
  for (;;) {
    // Null offsets move the descriptors' own positions, so the loop below would carry on from
    // there.
    ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!write_all(to, buffer, static_cast<size_t>(n))) return false;
  }
}

bool content_differs(const char *path, const unsigned char *digest, const FileStamp &stamp,
                     const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return true;
  // Two absent stamps compare equal (-1 and 0 in both), so without known() an unstamped file could
  // pass as unchanged.
  if (stamp.known() && stamp == stamp_of(st)) return false;
  return content_differs(path, digest);
}

}  // namespace quarvel
