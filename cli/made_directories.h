// The directories that `quarvel create` makes for a product's root.
#pragma once

#include <string>
#include <vector>

namespace quarvel_cli {

// The directories that creating a product made for its root: those that
// were there before are the user's and stay; these are the product's.
// Unless the creation is kept, they go again (each only when empty,
// deepest first), with the bookkeeping directories that the library made
// in a root made here.
class MadeDirectories {
 public:
  MadeDirectories() = default;
  MadeDirectories(const MadeDirectories &) = delete;
  MadeDirectories &operator=(const MadeDirectories &) = delete;
  ~MadeDirectories();

  // mkdir -p with mode 0755; true when `path` is a directory at the end,
  // else false after a complaint.
  bool make(const std::string &path);
  // The outermost directory made above the root, or empty when the root's
  // parent was there.
  std::string above_root() const { return made_.size() > 1 ? made_.front() : std::string(); }
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> made_;  // outermost first; the root last when made
  bool kept_ = false;
};

}  // namespace quarvel_cli
