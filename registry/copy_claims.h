// Which kept originals a removal or a forgetting may delete: a copy in a
// directory of originals is deleted with the last record that names it.
// Products that share a root share its ".manifest" and so its directory
// of originals; a record of another of them (a manifest copied by hand,
// say) may name the same copy, and so may a record of the product that
// stays when only part of it goes.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>

#include "quarvel/quarvel.h"

namespace quarvel {

class CopyClaims {
 public:
  // `staying` tells whether an entry of `product` keeps its record; none
  // does when it is null (the whole product goes).
  CopyClaims(const registry_product *product,
             std::function<bool(const registry_entry *)> staying = nullptr);

  // Whether a record that stays names the copy at `copy` (a whole path in
  // the product's directory of originals). The other products' manifests
  // are read at the first question; when one of them cannot be read,
  // every copy counts as named, as nothing shows that it is not.
  bool claimed(const std::string &copy);

 private:
  void read_others();

  const registry_product *product_;
  std::function<bool(const registry_entry *)> staying_;
  bool read_ = false;
  bool all_claimed_ = false;
  std::unordered_set<std::string> names_;  // the copies' names in the directory
};

}  // namespace quarvel
