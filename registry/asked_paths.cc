/*
 * Builds an index over a caller's list of paths and answers whether and where a path occurs in it,
 * by normal text or by the real directory that holds it. The constructor does the building: it
 * chains duplicates of one normal form, then files the first of each chain by directory identity
 * plus last part, by last part alone, and in a sorted list. The queries only read these tables.
 * Stored views may point into the caller's strings, so those must outlive the object.
 */
#include "registry/asked_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "support/paths.h"

namespace quarvel {

namespace {

// The last part of a path in normal form ("/a/b" gives "b").
std::string_view last_part(std::string_view path) {
  // A path ending in a slash, such as "/", gives an empty part; one with no slash is returned
  // whole.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

size_t text_hash(std::string_view text) { return std::hash<std::string_view>()(text); }

}  // namespace

bool Directories::identify(const std::string &path, dev_t *device, ino_t *inode) {
  auto found = known_.find(path);
  if (found == known_.end()) {
    struct stat st;
    Known k{stat(path.c_str(), &st) == 0, 0, 0};
    if (k.there) {
      k.device = st.st_dev;
      k.inode = st.st_ino;
    }
    // Failures are remembered too, with device and inode 0, so a missing directory is not looked
    // at again.
    found = known_.emplace(path, k).first;
  }
  *device = found->second.device;
  *inode = found->second.inode;
  return found->second.there;
}

size_t AskedPaths::entry_hash(const Place &place, std::string_view name) {
  size_t h = text_hash(name);
  h = h * 31u + std::hash<unsigned long long>()(static_cast<unsigned long long>(place.inode));
  return h * 31u + std::hash<unsigned long long>()(static_cast<unsigned long long>(place.device));
}

template <typename Matches>
uint32_t *AskedPaths::probe(std::vector<uint32_t> &table, size_t hash, Matches matches) const {
  // Ends only because the constructor makes each table at least twice as large as the number of
  // paths, so a free slot always turns up.
  for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_)
    if (table[slot] == kNone || matches(table[slot])) return &table[slot];
}

template <typename Matches>
uint32_t AskedPaths::probe_find(const std::vector<uint32_t> &table, size_t hash,
                                Matches matches) const {
  for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_)
    if (table[slot] == kNone || matches(table[slot])) return table[slot];
}

AskedPaths::AskedPaths(const char *const *paths, size_t count, Directories &directories) {
  // Indices are stored as 32-bit values and must stay below kNone, which marks an empty slot or
  // the end of a chain.
  if (count >= kNone / 2) throw std::length_error("too many paths asked about");
  // A power of two, so that the mask can wrap slots: 8 paths get 16 slots, 9 get 32.
  size_t size = 16;
  while (size < 2 * count) size <<= 1;
  mask_ = size - 1;
  normal_.resize(count);
  next_same_.assign(count, kNone);
  exact_.assign(size, kNone);
  // From the last to the first, each put before those of its normal form
  // that came after it: every chain is in the order asked.
  for (size_t i = count; i-- > 0;) {
    if (paths[i] == nullptr) continue;
    std::string_view path(paths[i]);
    if (is_normal(path)) {
      normal_[i] = path;
    } else {
      // A deque leaves its strings in place as it grows, so the views taken of earlier copies stay
      // valid.
      copies_.push_back(normal_path(path));
      normal_[i] = copies_.back();
    }
    uint32_t *slot = probe(exact_, text_hash(normal_[i]),
                           [&](uint32_t j) { return normal_[j] == normal_[i]; });
    // If 0 and 2 share a form, 2 is stored first; then 0 links to 2 and takes over the slot.
    next_same_[i] = *slot;
    *slot = static_cast<uint32_t>(i);
  }

  // The first index of each normal form stands for it below.
  place_of_.assign(count, kNone);
  next_entry_.assign(count, kNone);
  entries_.assign(size, kNone);
  names_.assign(size, kNone);
  std::string parent;
  for (size_t i = 0; i < count; ++i) {
    if (paths[i] == nullptr || find_exact(normal_[i]) != i) continue;
    std::string_view path = normal_[i];
    // Added before the checks below, so any_below also sees relative paths and those whose
    // directory cannot be looked at.
    sorted_.push_back(path);
    std::string_view name = last_part(path);
    // The empty name is tested first, which keeps path[0] from being read on an empty path.
    if (name.empty() || path[0] != '/' || path_has_dot_dot(path)) continue;
    // The slash stays: "/a/b" gives "/a/", and "/b" gives "/".
    parent.assign(path, 0, path.size() - name.size());
    Place place{};
    if (!directories.identify(parent, &place.device, &place.inode)) continue;
    // Only the last place is compared, so one directory may be listed twice; lookups compare
    // device and inode, not positions.
    if (places_.empty() || places_.back().device != place.device ||
        places_.back().inode != place.inode)
      places_.push_back(place);
    place_of_[i] = static_cast<uint32_t>(places_.size() - 1);
    uint32_t *slot = probe(entries_, entry_hash(place, name), [&](uint32_t j) {
      const Place &other = places_[place_of_[j]];
      return other.device == place.device && other.inode == place.inode &&
             last_part(normal_[j]) == name;
    });
    if (*slot == kNone) {
      *slot = static_cast<uint32_t>(i);
    } else {
      // After the first of the entry, in the order asked.
      uint32_t at = *slot;
      while (next_entry_[at] != kNone) at = next_entry_[at];
      // Different texts meet here when their parents are one directory, as through a symbolic
      // link.
      next_entry_[at] = static_cast<uint32_t>(i);
    }
    uint32_t *named =
        probe(names_, text_hash(name), [&](uint32_t j) { return last_part(normal_[j]) == name; });
    if (*named == kNone) *named = static_cast<uint32_t>(i);
    name_ends_[static_cast<unsigned char>(name.back())] = true;
  }
  // any_below searches by halves and needs this order.
  std::sort(sorted_.begin(), sorted_.end());
}

uint32_t AskedPaths::find_exact(std::string_view full) const {
  return probe_find(exact_, text_hash(full), [&](uint32_t j) { return normal_[j] == full; });
}

void AskedPaths::exact(std::string_view full, std::vector<size_t> &out) const {
  for (uint32_t i = find_exact(full); i != kNone; i = next_same_[i]) out.push_back(i);
}

bool AskedPaths::has_name(std::string_view name) const {
  if (name.empty() || !name_ends_[static_cast<unsigned char>(name.back())]) return false;
  return probe_find(names_, text_hash(name), [&](uint32_t j) {
           return last_part(normal_[j]) == name;
         }) != kNone;
}

void AskedPaths::same_entry(dev_t device, ino_t inode, std::string_view name, size_t known,
                            std::vector<size_t> &out) const {
  Place place{device, inode};
  uint32_t first = probe_find(entries_, entry_hash(place, name), [&](uint32_t j) {
    const Place &other = places_[place_of_[j]];
    return other.device == device && other.inode == inode && last_part(normal_[j]) == name;
  });
  // The outer loop walks the differing texts of the entry, the inner one the duplicates of each.
  // The end of the known part is worked out anew each time, since push_back may move the vector;
  // `known` must not exceed its size.
  for (uint32_t head = first; head != kNone; head = next_entry_[head])
    for (uint32_t i = head; i != kNone; i = next_same_[i])
      if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(known), i) ==
          out.begin() + static_cast<std::ptrdiff_t>(known))
        out.push_back(i);
}

bool AskedPaths::any_below(std::string_view normal_root) const {
  // Texts beginning with the root sort together from this position on, so looking at one is
  // enough.
  auto below = std::lower_bound(sorted_.begin(), sorted_.end(), normal_root);
  return below != sorted_.end() && below->substr(0, normal_root.size()) == normal_root;
}

}  // namespace quarvel
