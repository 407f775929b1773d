// The removal of a component or a whole product, as zubo_uninstall's
// "PRODUCT [COMPONENT]" runs it (see main.cc for the exit status and the
// lock that a run which changes a product takes).
#include "uninstaller/removal.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/text.h"
#include "uninstaller/command.h"
#include "uninstaller/disk.h"
#include "uninstaller/engine.h"
#include "uninstaller/signals.h"

bool home_known() { return quarvel::home_directory() != nullptr; }

int report_unknown_home(Console &console) {
  console.err_text(_("The home directory is unknown: HOME is not set and the password database "
                     "has no entry for this user.\n"));
  return 1;
}

namespace {

// The last line of a removal that deleted files which had changed since
// they were recorded (verify would have flagged them): how many, and the
// first few by their whole paths, in sorted order (the two deleting threads
// find them in an order of their own). Nothing when there are none.
void print_changed_deleted(Console &console, std::vector<std::string> &paths) {
  if (paths.empty()) return;
  std::sort(paths.begin(), paths.end());
  constexpr size_t kNamed = 3;
  std::string names;
  for (size_t i = 0; i < paths.size() && i < kNamed; ++i) {
    if (i > 0) names += ", ";
    names += console.out_shown(paths[i].c_str());
  }
  if (paths.size() > kNamed) {
    size_t more = paths.size() - kNamed;
    names += quarvel::formatted(ngettext(" and %zu more", " and %zu more", more), more);
  }
  console.out(ngettext("Deleted %zu file that had changed since it was recorded: %s\n",
                       "Deleted %zu files that had changed since they were recorded: %s\n",
                       paths.size()),
              paths.size(), names.c_str());
}

// Locks the product that `run` holds, opened by `argument`, for a run that
// will change it. Returns -1 when the run goes on: with the lock, or
// without it when the lock could not be taken for want of write access
// (stored in `*deferred_error`), which the write-access check then reports
// with its own messages. Otherwise returns the status to end with.
int lock_held_product(UninstallRun &run, const char *argument, int *deferred_error) {
  *deferred_error = 0;
  int rc = registry_lock_product(run.product(), 0);
  if (rc != 0 && errno == EWOULDBLOCK) {
    // Named as recorded, not in the letter case the user typed.
    run.console().err(_("Another run is changing %s; waiting for it to finish.\n"),
                      run.console().err_shown(product_get_details(run.product())->name).c_str());
    while ((rc = registry_lock_product(run.product(), 1)) != 0 && errno == EINTR)
      run.safe_point();
  }
  if (rc == 0) return -1;
  int error = errno;
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
      *deferred_error = error;
      return -1;
    case ESTALE:  // the other run removed the product, or left no readable manifest
      run.console().err(_("Could not open product information for %s\n"),
                        run.console().err_shown(argument).c_str());
      break;
    case ENOLCK:  // the library has said which file is in the way
      break;
    case EXDEV:
      run.console().err(
          _("The registry file %s is not the manifest that was read for %s.\nAborting.\n"),
          run.console().err_shown(product_get_details(run.product())->manifest_file).c_str(),
          run.console().err_shown(argument).c_str());
      break;
    default:
      run.console().err(
          _("Could not lock the registry file %s: %s\n"),
          run.console().err_shown(product_get_details(run.product())->manifest_file).c_str(),
          strerror(error));
      break;
  }
  run.close_product();
  return 1;
}

// After the write-access check passed: a run that could not take the lock
// does not change the product.
int report_lock_failure(UninstallRun &run, const product_details *details, int error) {
  if (error != ENOLCK)
    run.console().err(_("Could not lock the registry file %s: %s\n"),
                      run.console().err_shown(details->manifest_file).c_str(), strerror(error));
  run.close_product();
  return 1;
}

// Whether the product that `run` holds is safe from other users (see
// product_check_trust), for removing `component` or, when none, the whole
// product. When not, the library has said which path is at fault and what
// to do; nothing has been removed or run, and the product is closed.
bool safe_to_remove(UninstallRun &run, registry_component *component) {
  if (product_check_trust(run.product(), component) == 0) return true;
  run.console().err_text(_("Nothing was removed and no script was run.\nAborting.\n"));
  run.close_product();
  return false;
}

// Whether a removal may start; when not, says why and closes the product.
bool may_write(UninstallRun &run, const product_details *details) {
  DiskAnswers disk;
  WriteAccess access = check_write_access(*details, disk);
  if (access == WriteAccess::kGranted) return true;
  std::string manifest = run.console().err_shown(details->manifest_file);
  run.console().err_text(write_access_refusal(access, *details, manifest.c_str()).c_str());
  run.close_product();
  return false;
}

int uninstall_component(UninstallRun &run, registry_product *product,
                        const product_details *details, const char *name, int lock_error) {
  registry_component *component = product_find_component(product, name);
  if (component == nullptr) {
    run.console().err(_("Unable to find component %s\n"), run.console().err_shown(name).c_str());
    run.close_product();
    return 1;
  }
  if (!may_write(run, details)) return 1;
  if (lock_error != 0) return report_lock_failure(run, details, lock_error);
  if (!safe_to_remove(run, component)) return 1;
  run.safe_point();
  // The component's record goes with the removal.
  std::string component_shown = component_is_default(component) ? "" : component_name(component);
  std::vector<std::string> changed;
  bool complete = run_component_uninstall(run, component, details, changed);
  run.safe_point();
  std::string manifest = details->manifest_file;
  int status = run.close_product();
  if (status != 0) run.report_unsaved_removal(manifest.c_str());
  // A success only once the registry no longer lists what was removed.
  if (complete && status == 0 && !component_shown.empty())
    print_component_success(run.console(), component_shown.c_str());
  print_changed_deleted(run.console(), changed);
  return complete ? status : 1;
}

int uninstall_product(UninstallRun &run, registry_product *product,
                      const product_details *details, const char *display_name, int lock_error) {
  // Removing a product deletes its registry link, which lives in the home
  // directory even when the product was named by its manifest's path.
  if (!home_known()) {
    run.close_product();
    return report_unknown_home(run.console());
  }
  if (!may_write(run, details)) return 1;
  if (lock_error != 0) return report_lock_failure(run, details, lock_error);
  if (!safe_to_remove(run, nullptr)) return 1;
  run.safe_point();
  // The run lets go of the product, which is removed and released.
  ProductOutcome outcome = run_product_uninstall(run, product, details);
  run.safe_point();
  Console &console = run.console();
  if (outcome.items_left)
    console.err(_("%s was not completely uninstalled; what stayed is listed in %s\n"),
                console.err_shown(display_name).c_str(),
                console.err_shown(outcome.log_file.c_str()).c_str());
  if (outcome.registry_left)
    console.err(_("%s could not be removed from the registry completely; see the messages "
                  "above.\n"),
                console.err_shown(display_name).c_str());
  if (!outcome.items_left && !outcome.registry_left)
    console.out(_("%s has been successfully uninstalled.\n"),
                console.out_shown(display_name).c_str());
  print_changed_deleted(console, outcome.changed_deleted);
  return outcome.items_left || outcome.registry_left ? 1 : 0;
}

}  // namespace

Unopenable why_unopenable(const char *name, std::string *manifest) {
  const char *target = nullptr;
  int state = registry_product_link(name, &target);
  if (target != nullptr) *manifest = target;
  if (state == PRODUCT_LINK_DANGLING) return Unopenable::kDangling;
  if (state == PRODUCT_LINK_MANIFEST) return Unopenable::kUnreadable;
  return Unopenable::kUnknown;
}

registry_product *open_named_product(UninstallRun &run, const char *name) {
  Console &console = run.console();
  // A registry name needs the registry; a manifest's absolute path does not.
  if (name[0] != '/' && !home_known()) {
    report_unknown_home(console);
    return nullptr;
  }
  registry_product *product = run.open_product(name);
  run.safe_point();
  if (product != nullptr) return product;
  console.err(_("Could not open product information for %s\n"), console.err_shown(name).c_str());
  // A manifest named by its path has no registry link to forget.
  std::string manifest;
  switch (name[0] == '/' ? Unopenable::kUnknown : why_unopenable(name, &manifest)) {
    case Unopenable::kDangling:
      console.err(_("Its registry link leads to %s, which does not exist.\n"),
                  console.err_shown(manifest.c_str()).c_str());
      break;
    case Unopenable::kUnreadable:
      console.err(_("Its manifest %s cannot be read.\n"),
                  console.err_shown(manifest.c_str()).c_str());
      break;
    default:
      return nullptr;
  }
  console.err(_("\"quarvel forget %s\" takes it out of the registry.\n"),
              console.err_shown(name).c_str());
  return nullptr;
}

void print_product_header(Console &console, const product_details &details) {
  console.out(_("Product: %s\nInstalled in %s\n"), console.out_shown(details.desc).c_str(),
              console.out_shown(details.root).c_str());
}

int remove_named(UninstallRun &run, const char *name, const char *component) {
  registry_product *product = open_named_product(run, name);
  if (product == nullptr) return 1;
  int lock_error = 0;
  int status = lock_held_product(run, name, &lock_error);
  run.safe_point();
  if (status >= 0) return status;
  const product_details *details = product_get_details(product);
  print_product_header(run.console(), *details);
  if (component != nullptr && component[0] != '\0')
    return uninstall_component(run, product, details, component, lock_error);
  // Kept apart from the product, which a whole-product uninstall releases.
  char display_name[128];
  quarvel::copy_cut(display_name, sizeof display_name,
                    details->desc[0] != '\0' ? details->desc : details->name);
  return uninstall_product(run, product, details, display_name, lock_error);
}

int run_uninstall_command(Console &console, const std::function<int(UninstallRun &)> &command) {
  // Writing a manifest beyond the file-size limit must fail with EFBIG and
  // be reported (the old manifest stays), not kill the process half-way.
  signal(SIGXFSZ, SIG_IGN);
  install_fatal_signal_handlers();
  UninstallRun run(console);
  int status = command(run);
  run.safe_point();
  return status;
}
