// The directories that hold what an earlier, untracked install left, which
// a tracked run over it records as the user's, as it records those items.
#pragma once

#include <vector>

#include "cli/track_tree.h"
#include "quarvel/quarvel.h"

namespace quarvel_cli {

// Adds to `items` (kept in tree order) every directory below a top (not a
// top itself) on the way to an item that stays the user's (`existed`),
// that the command did not touch, this product does not record, and that
// holds nothing but what the run records, none of it an item of the user's
// that the command moved there: what an earlier install left there. It was there before, so it too
// is the user's; recorded so, it can be taken over with the items by `quarvel register`, after
// which a removal leaves nothing of the product behind.
void add_holding_directories(std::vector<Found> &items, const std::vector<Top> &tops,
                             registry_product *product);

}  // namespace quarvel_cli
