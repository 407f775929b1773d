#include "uninstaller/run.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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
  console_.hand_over();  // the script writes to the terminal
  if (int error = run_script_in_own_group(path))
    console_.err("%s : %s\n", console_.err_shown(path).c_str(), strerror(error));
}

// The log lies in the product root, where anyone who can write there may
// have put something else under its name: a link would have our lines
// appended to what it leads to, and a FIFO would hang the removal. So it is
// opened without following a link and without waiting, and written only
// when it is a regular file; the line is on standard error either way,
// there with the path and the reason as the console shows them (the log
// keeps their bytes).
void UninstallRun::log_failure(const char *what, const char *reason) {
  quarvel::UniqueFd log(open("uninstall.log",
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             0644));
  struct stat st;
  if (log && (fstat(log.get(), &st) != 0 || !S_ISREG(st.st_mode))) log.reset();
  std::string line = what;
  line += " : ";
  line += reason;
  line += '\n';
  std::string shown = console_.err_shown(what) + " : " + console_.err_shown(reason) + '\n';
  console_.err_text(shown.c_str());
  if (log) quarvel::write_all(log.get(), line.data(), line.size());
}

void UninstallRun::report_unsaved_removal(const char *manifest) {
  console_.err(_("The registry file %s still lists items that were already removed; run the same "
                 "removal again to finish it.\n"),
               console_.err_shown(manifest).c_str());
}

void UninstallRun::abort_on(int signal_number) {
  console_.end_progress();
  console_.err(_("Signal %d caught. Aborting.\n"), signal_number);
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
