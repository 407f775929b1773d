// Removing items below a directory that is trusted, without ever following
// a symbolic link that stands where a directory was.
//
// A path below the top is resolved one directory at a time from the top's
// own descriptor (openat with O_NOFOLLOW | O_DIRECTORY) and its last part
// is removed with unlinkat, which never follows it either. So a directory
// that was moved away and replaced by a link to somewhere else is never
// entered: what lies behind the link is not the product's. The top's own
// path may pass through links (it is the user's layout). A path that lies
// outside the top is walked the same way from "/" when the remover is made
// for recorded items (kFromSlash): an installer's item in a directory of
// the user's may not be reached through a link that a later hand put in
// place of one of its directories. Otherwise (the registry's own files in
// the home directory) its parents may be links and only its last part is
// never followed.
//
// The directories of the last path reached stay open and are reused by the
// next one, so that removing a tree entry by entry costs one openat per
// directory change and one unlinkat per item, as rm -rf does.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/resources.h"

namespace quarvel {

class TreeRemover {
 public:
  enum Outcome {
    kRemoved,  // it was there and is gone
    kGone,     // it was not there (ENOENT somewhere on the way): as good as removed
    kFailed,   // it stays; reason() says why
  };

  // How a path outside the top is reached.
  enum Outside {
    kUserLayout,  // by its path: its parents may be links, its last part is never followed
    kFromSlash,   // from "/", one directory at a time, as below the top
  };

  // `top` is the directory that paths below it are resolved from.
  explicit TreeRemover(std::string top, Outside outside = kUserLayout);
  TreeRemover(const TreeRemover &) = delete;
  TreeRemover &operator=(const TreeRemover &) = delete;

  // Looks at an item in the moment before remove() takes it away, where
  // the walk has reached it: `name` in the directory `parent` (AT_FDCWD
  // and the whole path for an item reached by its path). Called only when
  // the walk got there.
  class Inspector {
   public:
    virtual void before_removal(int parent, const char *name) = 0;

   protected:
    ~Inspector() = default;
  };

  // Removes the item at the full path `path`: a directory (rmdir) when
  // `directory`, otherwise anything but a directory (a link itself, not
  // what it points to). `inspector`, when given, looks at it first.
  Outcome remove(const char *path, bool directory, Inspector *inspector = nullptr);
  // The same walk without removing anything: kRemoved when there is an
  // item that remove() would try, kGone when there is none, kFailed when
  // the walk is refused or fails (reason() says why).
  Outcome check(const char *path, bool directory);
  // A new descriptor (O_RDONLY) of the directory at `path`, reached as
  // remove() reaches it, so also below a path too long for the system's
  // calls; -1 with reason() and error() when it cannot be had.
  int open_directory(const char *path);
  // Why the last call failed.
  const std::string &reason() const { return reason_; }
  // The system's error number of the last failure; 0 for a refusal.
  int error() const { return error_; }
  // Closes every directory kept open below the top; the next path is
  // resolved afresh from the top (after a script ran, say, which may have
  // changed things). The top itself stays the directory it was when this
  // remover was made.
  void reset();

 private:
  struct Level {
    std::string name;
    UniqueFd fd;  // may be closed for levels deep in a long path
  };
  enum class Act { kRemove, kCheck, kOpen };
  Outcome act(const char *path, bool directory, Act what, int *opened = nullptr,
              Inspector *inspector = nullptr);
  // The remover for paths outside the top, made when first needed.
  TreeRemover &from_slash();
  // The descriptor of the directory named by the first `count` parts, or
  // -1 with the outcome in `*outcome`.
  int reach(const std::vector<std::string_view> &parts, size_t count, Outcome *outcome);
  int open_level(int parent, const std::string &name, size_t index, Outcome *outcome);
  int level_fd(size_t index, Outcome *outcome);
  Outcome fail(const std::string &why);
  Outcome fail_errno(int error);

  std::string top_;
  Outside outside_;
  UniqueFd top_fd_;
  std::unique_ptr<TreeRemover> from_slash_;
  std::vector<Level> levels_;
  std::string reason_;
  int error_ = 0;
  // Reused from one path to the next, so that a removal of many items
  // allocates nothing per item.
  std::vector<std::string_view> parts_;
  std::string last_;
};

}  // namespace quarvel
