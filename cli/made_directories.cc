/*
 * Makes a root's missing directories one level at a time and records each, so that destruction
 * without keep() removes only those.
 */
#include "cli/made_directories.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/common.h"
#include "registry/locations.h"

namespace quarvel_cli {

MadeDirectories::~MadeDirectories() {
  if (kept_ || made_.empty()) return;
  const std::string &root = made_.back();
  // Inside out, since rmdir takes only an empty directory and would fail on the outer one first.
  rmdir(quarvel::scripts_directory(root.c_str()).c_str());
  rmdir(quarvel::manifest_directory(root.c_str()).c_str());
  for (auto dir = made_.rbegin(); dir != made_.rend(); ++dir)
    if (rmdir(dir->c_str()) != 0) break;
}

bool MadeDirectories::make(const std::string &path) {
  // Searching from 1 skips the leading slash: "/a/b" gives "/a", then "/a/b", never an empty name.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string partial = path.substr(0, slash);
    if (mkdir(partial.c_str(), 0755) == 0) {
      made_.push_back(partial);
    } else if (errno != EEXIST) {
      complain(_("cannot create %s: %s"), partial.c_str(), strerror(errno));
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat st;
  // EEXIST above also covers a plain file; stat follows links, so a link to a directory passes.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    complain(_("%s is not a directory"), path.c_str());
    return false;
  }
  return true;
}

}  // namespace quarvel_cli
