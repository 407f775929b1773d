// STAND-IN for the uninstall engine, so that the command's two uninstall
// paths run end to end before the engine exists. It removes NOTHING: it
// reports the components and closes the product unchanged. Delete this file
// when uninstaller/engine.cc lands (the two define the same functions).
// verify_write_access is the real check.
#include <unistd.h>

#include <stdio.h>

#include "uninstaller/command.h"
#include "uninstaller/engine.h"

bool verify_write_access(const product_details *details, bool verbose) {
  if (access(details->root, W_OK) != 0) {
    if (verbose) fputs(_("No write access to the installation directory.\nAborting.\n"), stderr);
    return false;
  }
  if (access(details->manifest_file, W_OK) != 0) {
    if (verbose)
      fprintf(stderr, _("No write access to the registry file: %s.\nAborting.\n"),
              details->manifest_file);
    return false;
  }
  return true;
}

void run_component_uninstall(registry_component *component, const product_details *) {
  if (!component_is_default(component))
    printf(_("Component %s has been successfully uninstalled.\n"), component_name(component));
}

bool run_product_uninstall(registry_product *product, const product_details *details) {
  registry_component *component = product_first_component(product);
  while (component != nullptr) {
    registry_component *next = component_next(component);
    if (!component_is_default(component)) run_component_uninstall(component, details);
    component = next;
  }
  if (registry_component *fallback = product_default_component(product))
    run_component_uninstall(fallback, details);
  current_product = nullptr;
  registry_close_product(product);
  return true;
}
