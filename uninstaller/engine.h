// The uninstall engine: removes one component, or a whole product, from the
// disk and from the registry.
#pragma once

#include <string>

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

// Removes one component and prints its line: the success line (none for
// the default component), or, when something recorded stayed, a message
// naming the log. True when nothing recorded stayed.
bool run_component_uninstall(registry_component *component, const product_details *details);

// What a whole-product removal left behind.
struct ProductOutcome {
  bool items_left = false;     // recorded items stayed; logged in `log_file`
  bool registry_left = false;  // a registry link or bookkeeping file stayed
  std::string log_file;        // the full path of "uninstall.log"
};
// The product has been removed and released when it returns.
ProductOutcome run_product_uninstall(registry_product *product, const product_details *details);
bool verify_write_access(const product_details *details, bool verbose);

// The steps of an uninstall, apart from the decisions. uninstall_component
// and uninstall_product decide which scripts run and in which order, which
// items are deleted, which directories are removed (deepest first) and
// which are left, and when the registry forgets what; each step is handed
// to an UninstallActions. The engine's own actions carry the steps out
// (run_component_uninstall, run_product_uninstall); a preview reports them
// and changes nothing. Paths handed to an action are valid during the call
// only.
class UninstallActions {
 public:
  virtual ~UninstallActions() = default;
  // Before each component: enters the product root; false skips the
  // component (nothing of it runs, is deleted or is forgotten).
  virtual bool enter_root(const product_details &details) = 0;
  virtual void run_script(registry_product *product, const char *name, script_phase phase) = 0;
  // A package record: the package itself stays.
  virtual void package_notice(const char *name) = 0;
  // Files, links, devices, FIFOs and unknown items.
  virtual void delete_item(const char *path) = 0;
  // An item (or a script) that is never acted on, and why: it stays, and
  // that counts as a failure.
  virtual void refuse_item(const char *path, const char *reason) = 0;
  // An item that another installed product records too: it stays for that
  // product and leaves this one's registry.
  virtual void keep_shared_item(const char *path, const char *product) = 0;
  // A recorded directory, in the order deepest first.
  virtual void remove_directory(const char *path) = 0;
  // A recorded directory that is the root or lies above it.
  virtual void leave_directory(const char *path) = 0;
  // A directory that could not be queued for want of memory; it stays and
  // goes from the registry with its component.
  virtual void directory_not_queued(const char *path) = 0;
  // The item of `entry` was handled: the registry forgets the entry.
  virtual void forget_entry(registry_entry *entry) = 0;
  // The component's items are done and its post-uninstall scripts ran.
  virtual void finish_component(registry_component *component) = 0;
  // The product's "uninstall" script, after every component, when it is
  // the script the deployment wrote and no component recorded it.
  virtual void delete_uninstall_script(const char *path) = 0;
  // A file named "uninstall" in the root that is neither that script nor
  // recorded: the user's own, left alone.
  virtual void leave_uninstall_file(const char *path) = 0;
  // Last step of a whole product: the registry removal.
  virtual void remove_product(registry_product *product) = 0;
  // Between entries, directories and components.
  virtual void safe_point() = 0;
};

void uninstall_component(registry_component *component, const product_details *details,
                         UninstallActions &actions);
void uninstall_product(registry_product *product, const product_details *details,
                       UninstallActions &actions);
