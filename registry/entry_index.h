// The index of a product's entries by path, built on first use and kept in
// step by every edit (registry/records.cc).
#pragma once

#include "quarvel/quarvel.h"

namespace quarvel {

// The index that answers option_find_entry and product_find_entry.
void index_add(registry_product *product, registry_entry *entry) noexcept;
void index_remove(registry_product *product, registry_entry *entry);
// The first entry of `option` whose path is `name`, in list order.
registry_entry *index_find_in_option(registry_option *option, const char *name);
// The first non-package, non-script entry of the product whose path is
// `stored`, in walk order.
registry_entry *index_find_in_product(registry_product *product, const char *stored);

}  // namespace quarvel
