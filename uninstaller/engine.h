// The uninstall engine: removes one component, or a whole product, from the
// disk and from the registry, as its decisions (uninstaller/decisions.h)
// say, within one run of the command (uninstaller/run.h).
#pragma once

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "uninstaller/decisions.h"
#include "uninstaller/run.h"

// Removes one component; when something recorded stayed, says so with the
// log's name. True when nothing recorded stayed. The success line is the
// caller's (print_component_success), once the registry has followed.
// The files it deleted that had changed since they were recorded go into
// `changed_deleted`.
bool run_component_uninstall(UninstallRun &run, registry_component *component,
                             const product_details *details,
                             std::vector<std::string> &changed_deleted);
// "Component NAME has been successfully uninstalled."
void print_component_success(Console &console, const char *name);

// What a whole-product removal left behind.
struct ProductOutcome {
  bool items_left = false;     // recorded items stayed; logged in `log_file`
  bool registry_left = false;  // a registry link or bookkeeping file stayed
  std::string log_file;        // the full path of "uninstall.log"
  // The files deleted that had changed since they were recorded.
  std::vector<std::string> changed_deleted;
};

// The product, which `run` holds, has been removed and released when it
// returns, and the run holds none.
ProductOutcome run_product_uninstall(UninstallRun &run, registry_product *product,
                                     const product_details *details);
