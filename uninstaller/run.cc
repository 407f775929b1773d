#include "uninstaller/run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/resources.h"
#include "uninstaller/command.h"

int UninstallRun::close_product() {
  return registry_close_product(release()) == 0 ? 0 : 1;
}

registry_product *UninstallRun::open_product(const char *name) {
  enter_loading();
  safe_point();
  product_ = registry_open_product(name);
  leave_loading();
  return product_;
}

void UninstallRun::run_script(const char *path) {
  progress_.suspend();  // the script writes to the terminal
  if (int error = run_script_in_own_group(path)) {
    progress_.suspend();
    fprintf(stderr, "%s : %s\n", path, strerror(error));
  }
}

void UninstallRun::log_failure(const char *what, const char *reason) {
  quarvel::FilePtr log(fopen("uninstall.log", "ae"));
  progress_.suspend();
  fprintf(stderr, "%s : %s\n", what, reason);
  if (log) fprintf(log.get(), "%s : %s\n", what, reason);
}

void UninstallRun::report_unsaved_removal(const char *manifest) {
  progress_.suspend();
  fprintf(stderr,
          _("The registry file %s still lists items that were already removed; run the same "
            "removal again to finish it.\n"),
          manifest);
}

void UninstallRun::abort_on(int signal_number) {
  progress_.end();
  fprintf(stderr, _("Signal %d caught. Aborting.\n"), signal_number);
  // A failed write-back is reported by the close itself; the status stays
  // the signal's, which says that the run was cut short.
  if (registry_product *product = release()) {
    // Closing writes back only a product that changed, so a failure here
    // means items were already deleted.
    std::string manifest = product_get_details(product)->manifest_file;
    if (registry_close_product(product) != 0) report_unsaved_removal(manifest.c_str());
  }
  exit(128 + signal_number);
}
