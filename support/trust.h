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
// owner alone (a user's own group, as where the umask is 002): it lists no
// one else, and no other account has it as its primary group, as everyone
// in a shared "users" group may.
//
// The walk looks at each component itself (lstat, never following a link
// behind the system's back) and judges what it found, from "/" down: once
// a directory is judged to be the user's or root's alone, no one else can
// change where the names below it lead, so the next component may be
// looked up by its whole path; once everything on the way is the user's
// or root's, the callers may go on using the path by name. A path too long
// to be named whole is looked at through a descriptor of its directory,
// opened the same way and checked to be the directory judged.
//
// One walker answers one question about a product, which names the same
// directories many times (the root, ".manifest", the registry): each
// directory is looked at once per walker, so a walker is made for one
// question and dropped, never kept to answer a later one. Within a question
// each other file is looked at once too, and a name that is missing from a
// directory that only the user or root can write stays missing for the
// walker, as a directory stays what it was seen to be. A listing, which
// asks one question of every product in one pass, keeps one walker for all
// of them (begin_question between two), so that what they share is looked
// at once per listing.
//
// What the user cannot reach (no search permission) inside a directory
// that only the user or root can write, the user's later calls cannot
// reach either, and no one else can change it: the walk ends there
// without a fault, as for a missing entry.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
  // Before the walks of the next question: the files other than
  // directories that this walker saw are looked at again.
  void begin_question() { files_.clear(); }
  // After a walk without a fault: whether the path led to something, and
  // what (the stat of what was opened there).
  bool found() const { return found_; }
  // Judges a file already opened (its fstat `st`) as a walk judges the
  // file it ends on; `path` names it in the fault.
  TrustFault judge(const std::string &path, const struct stat &st) const;
  const struct stat &status() const { return status_; }

 private:
  struct Directory {
    std::string path;
    std::string name;  // the last part of `path`
    struct stat st;
    UniqueFd fd;       // opened only for names too long to look up whole
  };
  // lstat of `full`, the entry `name` of the directory where the walk
  // stands, or what this walker saw of it before when it is a directory.
  bool look(const std::string &name, const std::string &full, struct stat &st);
  // What the link `full` (the entry `name` there) holds.
  bool read_target(const std::string &name, const std::string &full, std::string &target);
  // A descriptor of the directory chain_[index], opened on first use (by
  // its path, or through its parent's when the path is too long to name
  // whole); -1 with errno when it cannot be had.
  int descriptor(size_t index);
  // Whether anyone but the owner may write what `st` describes.
  bool others_may_write(const struct stat &st) const;
  bool trusted_owner(uid_t owner) const { return owner == user_ || owner == 0; }

  uid_t user_;
  bool found_ = false;
  struct stat status_ = {};
  // The directories from "/" to where the walk stands.
  std::vector<Directory> chain_;
  std::unordered_map<std::string, struct stat> directories_;
  // Files other than directories seen in this question, and names missing
  // from directories that only the user or root can write.
  std::unordered_map<std::string, struct stat> files_;
  std::unordered_set<std::string> missing_;
  // Whether each (owner, group) pair seen has a group that holds the owner alone.
  mutable std::map<std::pair<uid_t, gid_t>, bool> groups_;
};

// The name of the user `uid` from the password database, or the number
// when it has none there.
std::string user_name(uid_t uid);

}  // namespace quarvel
