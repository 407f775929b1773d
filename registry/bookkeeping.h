// The registry's links as a whole (registry/installed_products.cc) and the
// paths that are a product's own bookkeeping (registry/locations.cc, with
// the locations they lie in).
#pragma once

#include <string>
#include <vector>

#include "quarvel/quarvel.h"

namespace quarvel {

// The paths of every registry link ("<registry directory>/*.xml"), sorted
// as the enumeration of installed products sorts them; empty when the home
// directory is unknown. Leaves that enumeration alone.
std::vector<std::string> registry_links();
// True when `stored`, a path as registration gets it, names the product's
// own bookkeeping: "<root>/.manifest" or anything below it.
bool is_bookkeeping_path(const registry_product *product, const char *stored);

}  // namespace quarvel
