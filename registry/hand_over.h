// Handing the directories that a removal keeps, and the user's originals
// that a later installer's product keeps a newer copy of, to the products
// that still use them (registry/hand_over.cc).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"

namespace quarvel {

// A recorded directory that a removal keeps for what it still holds.
struct KeptDirectory {
  std::string path;                  // as the removed product records it
  std::vector<std::string> staying;  // what stays in it, in normal form
};

// Where another installed product records what stays in a kept directory,
// that product takes the directory into its own records (under its lock),
// so that its removal removes it: a directory that two products share goes
// with the last of them. `kept` comes deepest first; one that holds a
// directory handed to a product goes to that product too. `manifest` is
// the removed product's own manifest, which is not searched. `taken` is
// called with each directory that a product took, and that product's
// name. A product that cannot be opened, locked or written back leaves
// its directory where it was, and the rest go on.
void hand_over_kept_directories(
    const std::vector<KeptDirectory> &kept, const char *manifest,
    const std::function<void(const std::string &directory, const std::string &product)> &taken);

// Gives the kept original of `entry`, an item of the user's that stays, to
// the product `keeper`, whose installer changed the item after this
// product's and kept it as this product left it (pass_original in
// registry/originals.h): opened and locked, its entry of the path looked
// for again, then written back, so that its removal puts back what the
// user had before either. False with why in `reason`, and nothing changed.
bool hand_over_original(const registry_entry *entry, const std::string &keeper,
                        std::string &reason);

}  // namespace quarvel
