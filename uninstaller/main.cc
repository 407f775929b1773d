// zubo_uninstall: lists the installed products, shows one product and its
// components, prints its own version, and removes one component or a whole
// product through the engine.
//
// "-h" and "--help" print the usage text on standard output; "--" ends the
// options, so that a product or component named "-l" can be given.
//
// Exit status: 0 on success and for "-h" and "--help"; 1 when the usage
// text is printed for want of an argument, a product or component cannot be
// found, write access is missing, another user could change the product's
// files (nothing is removed or run), there are too many arguments, the home
// directory is unknown where a per-user path is needed, a removal left
// something recorded behind (an item, a script, a registry link or
// bookkeeping file), or writing the registry back failed. After a fatal
// signal (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM) the command stops at its next safe point with 128 + the signal
// number (129, 130, 131, 143), as a shell reports a process killed by that
// signal, after closing the open product.
//
// A run that changes a product (removing a component or the whole product)
// locks it first, so that two runs at once never both write the manifest
// back from their own stale copies: a second run waits for the first, says
// so, and then goes on with the manifest as the first one left it (or ends
// as for a product that cannot be opened, when the first one removed it).
// Listing takes no lock and never waits.
//
// Fatal signals are only recorded by the handler; the one UninstallRun
// that main makes acts on them at its safe points, which this file calls
// where acting on one is safe: after each opening, between listed products
// and components, around the engine calls and before returning. The run
// also holds the open product and the console, and the engine gets them
// from it.
//
// Output: every line goes through the one Console that main makes
// (uninstaller/console.h), the library's messages too, which reach it
// through the library's report handler and are printed as the library
// itself would print them.
#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/locations.h"
#include "support/catalogs.h"
#include "support/paths.h"
#include "support/text.h"
#include "uninstaller/command.h"
#include "uninstaller/console.h"
#include "uninstaller/disk.h"
#include "uninstaller/engine.h"
#include "uninstaller/run.h"
#include "uninstaller/signals.h"

namespace {

constexpr int kVersionMajor = QUARVEL_VERSION_MAJOR, kVersionMinor = QUARVEL_VERSION_MINOR,
              kVersionPatch = QUARVEL_VERSION_PATCH;

// Every per-user path (the registry, the catalogs) hangs off the home
// directory; without one there is nothing sound to read or remove.
bool home_known() { return quarvel::home_directory() != nullptr; }

int report_unknown_home(Console &console) {
  console.err_text(_("The home directory is unknown: HOME is not set and the password database "
                     "has no entry for this user.\n"));
  return 1;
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
                      product_get_details(run.product())->name);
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
      run.console().err(_("Could not open product information for %s\n"), argument);
      break;
    case ENOLCK:  // the library has said which file is in the way
      break;
    case EXDEV:
      run.console().err(
          _("The registry file %s is not the manifest that was read for %s.\nAborting.\n"),
          product_get_details(run.product())->manifest_file, argument);
      break;
    default:
      run.console().err(_("Could not lock the registry file %s: %s\n"),
                        product_get_details(run.product())->manifest_file, strerror(error));
      break;
  }
  run.close_product();
  return 1;
}

// After the write-access check passed: a run that could not take the lock
// does not change the product.
int report_lock_failure(UninstallRun &run, const product_details *details, int error) {
  if (error != ENOLCK)
    run.console().err(_("Could not lock the registry file %s: %s\n"), details->manifest_file,
                      strerror(error));
  run.close_product();
  return 1;
}

// Why the product `name` could not be opened, when its registry link tells:
// one leading nowhere, or a manifest that is there but does not load. None
// when there is no such product.
enum class Unopenable { kUnknown, kDangling, kUnreadable };
Unopenable why_unopenable(const char *name, std::string *manifest) {
  const char *target = nullptr;
  int state = registry_product_link(name, &target);
  if (target != nullptr) *manifest = target;
  if (state == PRODUCT_LINK_DANGLING) return Unopenable::kDangling;
  if (state == PRODUCT_LINK_MANIFEST) return Unopenable::kUnreadable;
  return Unopenable::kUnknown;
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

// A product that others could change is still shown as its files say,
// with a warning after the library's reason.
void warn_unsafe(Console &console, const char *name) {
  console.err(_("Warning: %s is shown as its files say, but it cannot be removed until that is "
                "mended.\n"),
              name);
}

// Whether a removal may start; when not, says why and closes the product.
bool may_write(UninstallRun &run, const product_details *details) {
  DiskAnswers disk;
  WriteAccess access = check_write_access(*details, disk);
  if (access == WriteAccess::kGranted) return true;
  run.console().err_text(write_access_refusal(access, *details).c_str());
  run.close_product();
  return false;
}

int list_products(UninstallRun &run) {
  Console &console = run.console();
  int status = 0;
  bool unopenable = false;
  console.out_text(_("Installed products:\n"));
  for (const char *name = registry_first_product(); name != nullptr;
       name = registry_next_product()) {
    // Only the product element is read: a listing of many large products
    // costs what their first lines cost.
    product_details details;
    int read = run.read_details(name, &details);
    run.safe_point();
    console.out("\t%s: ", name);
    if (read >= 0) {
      console.out(_("installed in %s\n"), details.root);
      if (read == 1) warn_unsafe(console, name);
    } else {
      std::string manifest;
      switch (why_unopenable(name, &manifest)) {
        case Unopenable::kDangling:
          console.out(_("registry link leads nowhere: %s does not exist\n"), manifest.c_str());
          unopenable = true;
          break;
        case Unopenable::kUnreadable:
          console.out(_("manifest %s cannot be read\n"), manifest.c_str());
          unopenable = true;
          break;
        default:  // gone since the listing began
          console.out_text(_(" Error while accessing product info\n"));
          break;
      }
    }
    run.safe_point();
  }
  if (unopenable)
    console.out_text(_("\"quarvel forget PRODUCT\" takes a product that cannot be opened out of "
                       "the registry.\n"));
  return status;
}

int list_components(UninstallRun &run, registry_product *product, const char *name) {
  if (product_check_trust(product, nullptr) != 0) warn_unsafe(run.console(), name);
  run.console().out_text(_("Components:\n"));
  for (registry_component *c = product_first_component(product); c != nullptr;
       c = component_next(c)) {
    run.console().out("\t%s\n", component_name(c));
    run.safe_point();
  }
  return run.close_product();
}

int uninstall_component(UninstallRun &run, registry_product *product,
                        const product_details *details, const char *name, int lock_error) {
  registry_component *component = product_find_component(product, name);
  if (component == nullptr) {
    run.console().err(_("Unable to find component %s\n"), name);
    run.close_product();
    return 1;
  }
  if (!may_write(run, details)) return 1;
  if (lock_error != 0) return report_lock_failure(run, details, lock_error);
  if (!safe_to_remove(run, component)) return 1;
  run.safe_point();
  // The component's record goes with the removal.
  std::string component_shown = component_is_default(component) ? "" : component_name(component);
  bool complete = run_component_uninstall(run, component, details);
  run.safe_point();
  std::string manifest = details->manifest_file;
  int status = run.close_product();
  if (status != 0) run.report_unsaved_removal(manifest.c_str());
  // A success only once the registry no longer lists what was removed.
  if (complete && status == 0 && !component_shown.empty())
    print_component_success(run.console(), component_shown.c_str());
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
                display_name, outcome.log_file.c_str());
  if (outcome.registry_left)
    console.err(_("%s could not be removed from the registry completely; see the messages "
                  "above.\n"),
                display_name);
  if (outcome.items_left || outcome.registry_left) return 1;
  console.out(_("%s has been successfully uninstalled.\n"), display_name);
  return 0;
}

// `operands` is the index in argv from which every word is an operand,
// never an option: the words after "--".
int run_command(UninstallRun &run, int argc, char **argv, int operands) {
  Console &console = run.console();
  const char *first = argv[1];
  bool first_is_option = operands > 1;
  if (first_is_option && strcmp(first, "-l") == 0) {
    if (!home_known()) return report_unknown_home(console);
    return list_products(run);
  }
  if (first_is_option && (strcmp(first, "-v") == 0 || strcmp(first, "--version") == 0)) {
    console.out("%d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionPatch);
    return 0;
  }

  // Anything else names a product: a registry name, or a manifest's
  // absolute path, which needs no registry.
  if (first[0] != '/' && !home_known()) return report_unknown_home(console);
  registry_product *product = run.open_product(first);
  run.safe_point();
  if (product == nullptr) {
    console.err(_("Could not open product information for %s\n"), first);
    // A manifest named by its path has no registry link to forget.
    std::string manifest;
    switch (first[0] == '/' ? Unopenable::kUnknown : why_unopenable(first, &manifest)) {
      case Unopenable::kDangling:
        console.err(_("Its registry link leads to %s, which does not exist.\n"), manifest.c_str());
        break;
      case Unopenable::kUnreadable:
        console.err(_("Its manifest %s cannot be read.\n"), manifest.c_str());
        break;
      default:
        return 1;
    }
    console.err(_("\"quarvel forget %s\" takes it out of the registry.\n"), first);
    return 1;
  }
  // Removing a component (a second argument other than "-l") or the whole
  // product (none, or an empty one) changes the product.
  bool list_request = argc == 3 && operands > 2 && strcmp(argv[2], "-l") == 0;
  bool changes = argc == 2 || (argc == 3 && !list_request);
  int lock_error = 0;
  if (changes) {
    int status = lock_held_product(run, first, &lock_error);
    run.safe_point();
    if (status >= 0) return status;
  }
  const product_details *details = product_get_details(product);
  console.out(_("Product: %s\nInstalled in %s\n"), details->desc, details->root);
  // Kept apart from the product, which a whole-product uninstall releases.
  char display_name[128];
  quarvel::copy_cut(display_name, sizeof display_name,
                    details->desc[0] != '\0' ? details->desc : details->name);

  if (argc == 3 && argv[2][0] != '\0') {
    if (list_request) return list_components(run, product, details->name);
    return uninstall_component(run, product, details, argv[2], lock_error);
  }
  if (argc == 2 || argc == 3)
    return uninstall_product(run, product, details, display_name, lock_error);

  console.err_text(_("Too many arguments for the command\n"));
  run.close_product();
  return 1;
}

}  // namespace

// Names the program as the user knows it, by its base name: the path that
// a shell or the deployed script ran it by only pushes the columns apart.
void print_usage(Console &console, const char *program_path) {
  std::string program(quarvel::base_name(program_path));
  if (program.empty()) program = "zubo_uninstall";
  const char *p = program.c_str();
  console.out(_("Usage: %s PRODUCT             uninstall the product\n"
                "       %s PRODUCT COMPONENT   uninstall one component\n"
                "       %s PRODUCT -l          list the product's components\n"
                "       %s -l                  list the installed products\n"
                "       %s -v, --version       print the version\n"
                "       %s -h, --help          print this help\n"),
              p, p, p, p, p, p);
}

int main(int argc, char **argv) {
  const char *home = quarvel::home_directory();
  quarvel::init_messages(home != nullptr ? quarvel::catalog_root(home) : std::string(),
                         QUARVEL_LOCALE_FROM_BIN);
  Console console;
  console.take_over();
  const char *program = argc >= 1 && argv[0] != nullptr ? argv[0] : "zubo_uninstall";
  // The first "--" ends the options: the words after it are a product or a
  // component even when they read "-l". It is taken out of argv here.
  std::vector<char *> words(argv, argv + argc);
  int operands = static_cast<int>(words.size());
  for (size_t i = 1; i < words.size(); ++i)
    if (strcmp(words[i], "--") == 0) {
      words.erase(words.begin() + static_cast<long>(i));
      operands = static_cast<int>(i);
      break;
    }
  argc = static_cast<int>(words.size());
  words.push_back(nullptr);
  argv = words.data();
  if (argc <= 1) {
    print_usage(console, program);
    return 1;
  }
  if (operands > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    print_usage(console, program);
    return 0;
  }
  // Writing a manifest beyond the file-size limit must fail with EFBIG and
  // be reported (the old manifest stays), not kill the process half-way.
  signal(SIGXFSZ, SIG_IGN);
  install_fatal_signal_handlers();
  UninstallRun run(console);
  int status = run_command(run, argc, argv, operands);
  run.safe_point();
  return status;
}
