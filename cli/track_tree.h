// The trees that track records in (the root and the watched directories),
// their walks, and the comparison of them before and after a command.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/common.h"
#include "cli/trace.h"
#include "cli/track_report.h"
#include "support/resources.h"

namespace quarvel_cli {

// A directory to record in: as the user named it, and where it really is.
struct Top {
  std::string named;
  std::string real;
  bool is_root;  // made before the command; its removal is the registry's
};

// The root and the watched directories, each once and none inside another.
// A top that is a link (or lies below one) is resolved once, here; below
// it nothing is followed.
std::vector<Top> tops_of(const std::string &root, const std::vector<std::string> &watch);

// What a walk leaves out, and where it notes what it could not see.
struct WalkBounds {
  const std::vector<std::string> &skip;  // left out, with everything below
  // Met, but not entered: directories that an earlier walk could not read.
  const std::vector<std::string> *not_below = nullptr;
  // Where the walk notes each item it could not look at and each directory
  // it could not read.
  std::vector<std::string> *unseen = nullptr;

  bool enters(const std::string &path) const {
    return not_below == nullptr ||
           std::find(not_below->begin(), not_below->end(), path) == not_below->end();
  }
  void missed(const std::string &path) const {
    if (unseen != nullptr) unseen->push_back(path);
  }
};

// Walks the tree below the directory open at `fd` (which it takes over)
// without following links, calling visit(path, st, dirfd, name) for every
// item, a directory before its contents. `path` is the directory's path.
// False, after a complaint, when some directory could not be read (a tree
// deeper than the descriptors this process may hold, or one that the user
// may not read): what lies there was not seen.
template <typename Visit>
bool walk_below(int fd, std::string &path, const WalkBounds &bounds, Visit &visit) {
  quarvel::DirPtr dir(fdopendir(fd));
  if (!dir) {
    complain(_("cannot read the directory %s: %s"), path.c_str(), strerror(errno));
    close(fd);
    bounds.missed(path);
    return false;
  }
  bool complete = true;
  int dfd = dirfd(dir.get());
  size_t length = path.size();
  while (struct dirent *d = readdir(dir.get())) {
    const char *name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    path.append("/").append(name);
    if (std::find(bounds.skip.begin(), bounds.skip.end(), path) == bounds.skip.end()) {
      struct stat st;
      if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
          complain(_("cannot look at %s: %s"), path.c_str(), strerror(errno));
          complete = false;
          bounds.missed(path);
        }
      } else {
        visit(path, st, dfd, name);
        if (S_ISDIR(st.st_mode) && bounds.enters(path)) {
          int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) {
            complete = walk_below(sub, path, bounds, visit) && complete;
          } else {
            complain(_("cannot read the directory %s: %s"), path.c_str(), strerror(errno));
            complete = false;
            bounds.missed(path);
          }
        }
      }
    }
    path.resize(length);
  }
  return complete;
}

// The comparison: the tops before and after the command, which runs in
// between untraced; its status goes to `status`.
Findings compare(const std::vector<Top> &tops, const std::vector<std::string> &skip,
                 const Command &command, int &status);

}  // namespace quarvel_cli
