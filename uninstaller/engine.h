// The uninstall engine: removes one component, or a whole product, from the
// disk and from the registry.
#pragma once

#include "quarvel/quarvel.h"

// Writes "%s : %s\n" to standard error and appends it to "uninstall.log"
// in the current directory.
void log_failure(const char *what, const char *reason);
// 1 plus the number of '/' in `path`.
int path_depth(const char *path);

// A directory waiting for removal; the list runs deepest first, equal
// depths in the order they were queued.
struct pending_dir {
  registry_entry *entry;
  int depth;
  pending_dir *next;
};
pending_dir *queue_directory(registry_entry *entry, pending_dir *list);

void run_component_uninstall(registry_component *component, const product_details *details);
// Always true; the product has been removed and released when it returns.
bool run_product_uninstall(registry_product *product, const product_details *details);
bool verify_write_access(const product_details *details, bool verbose);
