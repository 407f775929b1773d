// The registry's links as a whole (registry/installed_products.cc), the
// paths that are a product's own bookkeeping (registry/locations.cc, with
// the locations they lie in) and their removal (registry/remove.cc).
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

}  // namespace quarvel
