// The registry's links as a whole (registry/installed_products.cc), the
// paths that are a product's own bookkeeping (registry/locations.cc, with
// the locations they lie in), their removal (registry/remove.cc) and the
// directories made above a root (registry/made_parents.cc).
#pragma once

#include <string>
#include <vector>

#include "quarvel/quarvel.h"

namespace quarvel {

// The paths of every registry link ("<registry directory>/*.xml"), sorted
// as the enumeration of installed products sorts them; empty when the home
// directory is unknown. Leaves that enumeration alone.
std::vector<std::string> registry_links();
// The registry link that opening `name` (not a path) finds: the first that
// matches it ignoring letter case; empty when there is none.
std::string installed_link_for(const char *name);
// Deletes the product's bookkeeping from the disk (its script files,
// manifest, bookkeeping directories, root when empty, and registry
// links), reporting what fails. False when anything failed.
bool delete_bookkeeping(registry_product *product);
// True when `stored`, a path as registration gets it, names the product's
// own bookkeeping: "<root>/.manifest" or anything below it.
bool is_bookkeeping_path(const registry_product *product, const char *stored);

// Records that creating the product made the directories from `outermost`
// (a whole path above the root) down to the root's parent, in the
// product element's attribute "made_parents", so that its removal takes
// them away again when they are empty.
void product_note_made_parents(registry_product *product, const std::string &outermost);
// The directories that the product's creation made above its root, the
// root's parent first; empty when it made none, or when the record names
// no directory above the root.
std::vector<std::string> product_made_parents(const registry_product *product);
// Hands the made directories that a removal kept, because they are not
// empty, to installed products that lie in them (registry/made_parents.cc):
// one whose root, or outermost made directory, lies right in a kept
// directory records it as its own outermost made directory (under its
// lock), so that its removal takes it away when it is empty. `kept` runs
// upwards from the removed root's parent, each the parent of the one
// before. A product that cannot be opened, locked or written back takes
// nothing, silently: the directory then stays, as it would have.
void hand_over_made_parents(const std::vector<std::string> &kept);

}  // namespace quarvel
