// Whether a path is the running user's to act on: whether anyone else could
// change what it leads to, as ssh's StrictModes and sudo judge the files
// they obey.
//
// Whoever can write a file that a program takes its orders from (a list of
// files to delete, a script to run) can make that program do anything its
// user can. So everything on the way to such a file must belong to the
// running user or to root, and no one else may write it: every directory
// from "/" down, every symbolic link met (and everything on the way to what
// it leads to), and the file itself. A directory that others may write is
// accepted on the way only with the sticky bit (as /tmp has), and then
// only because the entry used in it belongs to the user or root, which
// others cannot rename or delete there; an entry that is missing from such
// a directory could be created by anyone, and is refused. Write access for
// the group counts as write access for others, unless the group holds the
// owner alone (a user's own group, as where the umask is 002).
//
// The walk opens each component itself (O_PATH, never following a link
// behind its back) and judges what it opened, so what is judged is what
// the path led to at that moment. Once everything on the way is the user's
// or root's, no one else can change where the path leads, and the callers
// may go on using the path by name.
//
// What the user cannot reach (no search permission) inside a directory
// that only the user or root can write, the user's later calls cannot
// reach either, and no one else can change it: the walk ends there
// without a fault, as for a missing entry.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/resources.h"

namespace quarvel {

// Why a path is not safe to act on.
struct TrustFault {
  enum Kind {
    kNone,
    kOwner,        // `path` belongs to `owner`, who is neither the user nor root
    kWritable,     // `path` (owned by `owner`) can be written by its group or by others
    kUnprotected,  // `path` is missing, and its directory `directory`, which `owner` owns,
                   // lets others create it (a sticky directory that others can write)
    kUnexamined,   // `path` could not be examined: `error`
  };
  Kind kind = kNone;
  std::string path;
  std::string directory;
  uid_t owner = 0;
  int error = 0;

  explicit operator bool() const { return kind != kNone; }
};

// Walks paths for the user `user`: what belongs to `user` or to root
// counts as safe.
class TrustWalk {
 public:
  explicit TrustWalk(uid_t user) : user_(user) {}

  // Follows the absolute `path` from "/" and judges everything on the way
  // and what it leads to; a final symbolic link is followed too. No fault
  // when it is safe, also when it leads to nothing that exists (found()
  // then says false).
  TrustFault walk(const std::string &path);
  // After a walk without a fault: whether the path led to something, and
  // what (the stat of what was opened there).
  bool found() const { return found_; }
  // Judges a file already opened (its fstat `st`) as a walk judges the
  // file it ends on; `path` names it in the fault.
  TrustFault judge(const std::string &path, const struct stat &st) const;
  const struct stat &status() const { return status_; }

 private:
  struct Directory {
    UniqueFd fd;
    std::string path;
    struct stat st;
  };
  bool trusted_owner(uid_t owner) const { return owner == user_ || owner == 0; }

  uid_t user_;
  bool found_ = false;
  struct stat status_ = {};
  // The directories from "/" to where the walk stands.
  std::vector<Directory> chain_;
};

// The name of the user `uid` from the password database, or the number
// when it has none there.
std::string user_name(uid_t uid);

}  // namespace quarvel
