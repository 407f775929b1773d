// The paths that an owner search asks about (registry/owners.cc), held so
// that a million of them cost about 70 bytes each beyond the caller's own
// text: hash tables of indices into the caller's list, which hold no copy
// of a path already in normal form and no list per path. Tables of strings
// and of lists of indices took 340 bytes a path, and registering 1,000,000
// paths peaked in the search.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarvel {

// Where directories really are, each looked at once.
class Directories {
 public:
  // False when the directory at `path` cannot be looked at; else its
  // device and inode.
  bool identify(const std::string &path, dev_t *device, ino_t *inode);

 private:
  struct Known {
    bool there;
    dev_t device;
    ino_t inode;
  };
  std::unordered_map<std::string, Known> known_;
};

class AskedPaths {
 public:
  // `paths[i]` may be null: it is not asked about. Every directory that
  // holds a path asked about is looked at once, through `directories`.
  AskedPaths(const char *const *paths, size_t count, Directories &directories);
  AskedPaths(const AskedPaths &) = delete;
  AskedPaths &operator=(const AskedPaths &) = delete;

  // Whether `full` (in normal form) is a path asked about.
  bool has(std::string_view full) const { return find_exact(full) != kNone; }
  // Appends to `out` the indices asked with the normal form `full`, in
  // their order.
  void exact(std::string_view full, std::vector<size_t> &out) const;
  // Whether `name` is the last part of a path asked about that is a
  // directory entry (absolute, without a ".." part, in a directory that
  // could be looked at). Its last character is tested first: most names
  // end in none of theirs.
  bool has_name(std::string_view name) const;
  // Appends to `out` the indices of the paths asked about that are the
  // directory entry `name` in the directory (`device`, `inode`), leaving
  // out those among the first `known` of `out`.
  void same_entry(dev_t device, ino_t inode, std::string_view name, size_t known,
                  std::vector<size_t> &out) const;
  // Whether a path asked about lies at or below `normal_root`, as text.
  bool any_below(std::string_view normal_root) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Place {
    dev_t device;
    ino_t inode;
  };

  // The slot of `table` that holds the index whose key `matches`, or the
  // empty one where it would go.
  template <typename Matches>
  uint32_t *probe(std::vector<uint32_t> &table, size_t hash, Matches matches) const;
  template <typename Matches>
  uint32_t probe_find(const std::vector<uint32_t> &table, size_t hash, Matches matches) const;
  uint32_t find_exact(std::string_view full) const;
  static size_t entry_hash(const Place &place, std::string_view name);

  std::deque<std::string> copies_;         // normal forms that the caller's text is not
  std::vector<std::string_view> normal_;   // each path's normal form
  std::vector<uint32_t> next_same_;        // the next index of the same normal form
  std::vector<uint32_t> exact_;            // by normal form: its first index
  std::vector<uint32_t> place_of_;         // a first index's directory, kNone if none
  std::vector<Place> places_;
  std::vector<uint32_t> next_entry_;       // the next first index of the same entry
  std::vector<uint32_t> entries_;          // by directory entry: a first index
  std::vector<uint32_t> names_;            // by last part: a first index
  // The last bytes of the names asked about: a name that ends otherwise
  // is passed over without hashing it. Without it, quarvel owner over
  // 1,000 products of 1,000 entries took 3.9% more CPU for one path and
  // 2.8% more for 100 (21 paired runs, medians).
  std::array<bool, 256> name_ends_{};
  std::vector<std::string_view> sorted_;   // the normal forms, each once, sorted
  size_t mask_ = 0;
};

}  // namespace quarvel
