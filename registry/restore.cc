// Putting the user's kept originals back (registry/originals.h): whether
// the user changed the item since the install, whether the copy is still
// what was kept and safe to use, and moving it into place or beside.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "registry/api.h"
#include "registry/locations.h"
#include "registry/originals.h"
#include "registry/records.h"
#include "registry/trust.h"
#include "support/api.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/resources.h"
#include "support/text.h"

namespace quarvel {

namespace {

const char kBesideSuffix[] = ".quarvel-orig";
constexpr int kMostBesideNames = 99;

bool same_target(const std::string &link, const std::string &recorded) {
  std::string target;
  return read_link(link, target) && target == recorded;
}

// Makes the original at `to`, a free name, from the copy's contents: for a
// copy on another file system than `to`, where a rename cannot take it.
bool make_from_copy(const KeptOriginal &kept, const std::string &to) {
  switch (kept.kind) {
    case ENTRY_DIRECTORY:
      return mkdir(to.c_str(), 0700) == 0;
    case ENTRY_SYMLINK:
      return symlink(kept.dest.c_str(), to.c_str()) == 0;
    default: {
      UniqueFd from(open(kept.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!from) return false;
      UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) return false;
      bool ok = copy_contents(from.get(), out.get()) && fchmod(out.get(), kept.mode) == 0 &&
                copy_times(from.get(), out.get());
      int error = errno;
      if (out.close() != 0 && ok) {
        ok = false;
        error = errno;
      }
      if (!ok) {
        unlink(to.c_str());
        errno = error;
      }
      return ok;
    }
  }
}

// Writes the copy's contents and mode into the file at `to` itself, when
// it is still the regular file `seen` and has other names (hard links):
// the installer wrote through this name into a file that the user keeps
// under another as well, and a rename of the copy over this name would
// leave the other with the installer's contents. 1 when written, 0 when
// not tried (it cannot be opened for writing, or is another file now),
// -1 when writing failed.
int write_into(const KeptOriginal &kept, const std::string &to, const struct stat &seen) {
  UniqueFd out(open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!out || fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
      st.st_ino != seen.st_ino || st.st_nlink < 2)
    return 0;
  UniqueFd from(open(kept.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return 0;
  bool ok = ftruncate(out.get(), 0) == 0 && copy_contents(from.get(), out.get()) &&
            fchmod(out.get(), kept.mode) == 0 && copy_times(from.get(), out.get());
  int error = errno;
  if (out.close() != 0 && ok) {
    ok = false;
    error = errno;
  }
  errno = error;
  return ok ? 1 : -1;
}

void discard_copy(const KeptOriginal &kept) {
  if (kept.kind == ENTRY_DIRECTORY)
    rmdir(kept.copy.c_str());
  else
    unlink(kept.copy.c_str());
}

// Moves the copy to `to`: over the file or link there when `replace`, else
// only to a free name. Across file systems the original is made afresh
// beside `to` and renamed into place, and the copy goes.
bool move_copy(const KeptOriginal &kept, const std::string &to, bool replace) {
  int rc = replace ? rename(kept.copy.c_str(), to.c_str())
                   : renameat2(AT_FDCWD, kept.copy.c_str(), AT_FDCWD, to.c_str(),
                               RENAME_NOREPLACE);
  if (rc == 0) return true;
  if (errno == EINVAL && !replace) {
    // A file system that cannot refuse to replace: the name was free when
    // chosen, in a directory of the user's.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return false;
    }
    if (rename(kept.copy.c_str(), to.c_str()) == 0) return true;
  }
  if (errno != EXDEV) return false;
  if (!replace) {
    if (!make_from_copy(kept, to)) return false;
    discard_copy(kept);
    return true;
  }
  std::string temporary = to + kBesideSuffix + ".new";
  unlink(temporary.c_str());
  if (!make_from_copy(kept, temporary)) return false;
  if (rename(temporary.c_str(), to.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  discard_copy(kept);
  return true;
}

}  // namespace

bool changed_since_kept(const registry_entry *entry) {
  std::string full = entry_path_impl(entry);
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return !(entry->kind == ENTRY_GONE && errno == ENOENT);
  if (entry->kind == ENTRY_GONE || kind_of_mode(st.st_mode) != entry->kind) return true;
  if ((st.st_mode & 07777) != (entry->mode & 07777) && entry->kind != ENTRY_SYMLINK) return true;
  if (entry->kind == ENTRY_FILE) return content_differs(full.c_str(), entry->digest);
  if (entry->kind == ENTRY_SYMLINK) {
    const char *dest = entry_attribute_impl(entry, "dest");
    return dest == nullptr || !same_target(full, dest);
  }
  return false;
}

std::string original_fault(const registry_entry *entry) {
  KeptOriginal kept;
  if (!kept_original(entry, kept)) return "its record of the original cannot be read";
  struct stat st;
  if (lstat(kept.copy.c_str(), &st) != 0)
    return formatted("the kept original %s cannot be found: %s", kept.copy.c_str(),
                     strerror(errno));
  // A link is judged where it stands, by its directory and its owner: the
  // walk would follow it to what it names, which is no order of ours.
  std::string distrust;
  if (S_ISLNK(st.st_mode)) {
    distrust = distrust_of(directory_of(kept.copy));
    if (distrust.empty() && st.st_uid != geteuid() && st.st_uid != 0)
      distrust = formatted("%s belongs to another user", kept.copy.c_str());
  } else {
    distrust = distrust_of(kept.copy);
  }
  if (!distrust.empty()) return "the kept original is not safe to use: " + distrust;
  if (kind_of_mode(st.st_mode) != kept.kind)
    return formatted("the kept original %s is no longer of the type that was kept",
                     kept.copy.c_str());
  if (kept.kind == ENTRY_FILE) {
    char hex[33];
    if (digest_file_impl(kept.copy.c_str(), hex, 0) != 0)
      return formatted("the kept original %s cannot be read: %s", kept.copy.c_str(),
                       strerror(errno));
    if (kept.md5 != hex)
      return formatted("the kept original %s no longer holds what was kept", kept.copy.c_str());
  } else if (kept.kind == ENTRY_SYMLINK && !same_target(kept.copy, kept.dest)) {
    return formatted("the kept original %s no longer holds what was kept", kept.copy.c_str());
  }
  return std::string();
}

bool same_as_kept(const registry_entry *entry, const std::string &moved) {
  KeptOriginal kept;
  struct stat st;
  if (!kept_original(entry, kept) || lstat(moved.c_str(), &st) != 0) return false;
  if (kind_of_mode(st.st_mode) != kept.kind) return false;
  if (kept.kind == ENTRY_SYMLINK) return same_target(moved, kept.dest);
  if ((st.st_mode & 07777) != kept.mode) return false;
  if (kept.kind != ENTRY_FILE) return true;
  char hex[33];
  return digest_file_impl(moved.c_str(), hex, 0) == 0 && kept.md5 == hex;
}

bool can_move_back(const registry_entry *entry, const std::string &moved) {
  if (!same_as_kept(entry, moved)) return false;
  std::string full = entry_path_impl(entry);
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return errno == ENOENT;
  // A directory in the way would have to be emptied first: that is the
  // original's way back, which names both.
  return !S_ISDIR(st.st_mode) && !changed_since_kept(entry);
}

bool move_back(const registry_entry *entry, const std::string &moved, std::string &reason) {
  KeptOriginal kept;
  if (!kept_original(entry, kept)) {
    reason = "its record of the original cannot be read";
    return false;
  }
  std::string full = entry_path_impl(entry);
  struct stat st;
  bool present = lstat(full.c_str(), &st) == 0;
  int rc = present ? rename(moved.c_str(), full.c_str())
                   : renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, full.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && !present && errno == EINVAL && lstat(full.c_str(), &st) != 0)
    rc = rename(moved.c_str(), full.c_str());  // a file system that cannot refuse to replace
  if (rc != 0) {
    reason = formatted("could not move %s to %s: %s", moved.c_str(), full.c_str(),
                       strerror(errno));
    return false;
  }
  discard_copy(kept);
  return true;
}

bool drop_original(const registry_entry *entry, std::string &reason) {
  KeptOriginal kept;
  if (!kept_original(entry, kept)) {
    reason = "its record of the original cannot be read";
    return false;
  }
  discard_copy(kept);
  struct stat st;
  if (lstat(kept.copy.c_str(), &st) == 0 || errno != ENOENT) {
    reason = formatted("could not delete %s: %s", kept.copy.c_str(), strerror(errno));
    return false;
  }
  return true;
}

std::string beside_name(const std::string &path) {
  std::string name = path + kBesideSuffix;
  struct stat st;
  for (int n = 2; lstat(name.c_str(), &st) == 0; ++n) {
    if (n > kMostBesideNames) return std::string();
    name = formatted("%s%s.%d", path.c_str(), kBesideSuffix, n);
  }
  return name;
}

std::string put_back_original(const registry_entry *entry, bool beside, std::string &reason,
                              bool &refused) {
  refused = true;
  KeptOriginal kept;
  if (!kept_original(entry, kept)) {
    reason = "its record of the original cannot be read";
    return std::string();
  }
  reason = original_fault(entry);
  if (!reason.empty()) return std::string();
  refused = false;
  std::string full = entry_path_impl(entry);
  auto failed = [&](const char *step, const std::string &path) {
    reason = formatted("%s %s: %s", step, path.c_str(), strerror(errno));
    // Private again while it waits: it may be tried once more.
    if (kept.kind == ENTRY_FILE) chmod(kept.copy.c_str(), 0600);
    return std::string();
  };
  // A file moves with its mode, so that it never shows with another.
  if (kept.kind == ENTRY_FILE && chmod(kept.copy.c_str(), kept.mode) != 0)
    return failed("could not change the mode of", kept.copy);

  std::string to = full;
  struct stat st;
  bool present = lstat(full.c_str(), &st) == 0;
  if (beside) {
    to = beside_name(full);
    if (to.empty()) {
      reason = formatted("every name from %s%s on is taken", full.c_str(), kBesideSuffix);
      return std::string();
    }
    if (!move_copy(kept, to, false)) return failed("could not move it to", to);
  } else if (kept.kind == ENTRY_DIRECTORY) {
    if (present && S_ISDIR(st.st_mode)) {
      // Its contents are what they are; the directory gets its mode back.
      if (chmod(full.c_str(), kept.mode) != 0) return failed("could not change the mode of", full);
      rmdir(kept.copy.c_str());
      return full;
    }
    if (present && unlink(full.c_str()) != 0) return failed("could not delete", full);
    if (!move_copy(kept, full, false)) return failed("could not move it to", full);
  } else {
    if (present && S_ISDIR(st.st_mode) && rmdir(full.c_str()) != 0)
      return failed("could not remove the directory", full);
    if (present && kept.kind == ENTRY_FILE && S_ISREG(st.st_mode) && st.st_nlink > 1) {
      int written = write_into(kept, full, st);
      if (written < 0) return failed("could not write", full);
      if (written > 0) {
        discard_copy(kept);
        return full;
      }
    }
    if (!move_copy(kept, full, true)) return failed("could not move it to", full);
  }
  if (kept.kind == ENTRY_DIRECTORY) chmod(to.c_str(), kept.mode);
  return to;
}

}  // namespace quarvel
