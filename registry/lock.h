// Locking products and product names against other runs that would change
// them at the same time (registry/lock.cc), and clearing what a write-back
// killed half-way left behind.
#pragma once

#include <string>

#include "quarvel/quarvel.h"
#include "support/resources.h"

namespace quarvel {

// Releases the product's lock: deletes the lock file while it is still held
// (so that no lock file outlives its run) and closes it.
void product_unlock(registry_product *product);
// Lets go of a lock that lock_registry_name took, deleting its file.
void unlock_manifest_file(const std::string &lock_path, UniqueFd &fd);
// The registry's lock for the product name `name` (letter case ignored),
// ".NAME.xml.lock" in the registry directory, which creating a product
// holds while it decides whether the name is free and claims it. Waits for
// another run; released with unlock_manifest_file.
UniqueFd lock_registry_name(const std::string &registry_dir, const char *name,
                            std::string *lock_path);
// Deletes the temporary files ".NAME.xml.XXXXXX" that write-backs of
// `manifest` killed half-way left beside it. Only while the product's lock
// is held, when no write-back of it can be under way.
void remove_stale_temporaries(const std::string &manifest);

}  // namespace quarvel
