// zubo_uninstall: lists the installed products, shows one product and its
// components, prints its own version, and removes one component or a whole
// product through the engine.
//
// Without an argument the usage text is printed; "-h" and "--help" print a
// help that names every option, on standard output. "--" ends the options,
// so that a product or component named "-l" can be given.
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
// that main makes (run_uninstall_command) acts on them at its safe points,
// which this file and the removal (uninstaller/removal.h, which "quarvel
// uninstall" runs too) call where acting on one is safe: after each
// opening, between listed products and components, around the engine calls
// and before returning. The run also holds the open product and the
// console, and the engine gets them from it.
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
#include "uninstaller/removal.h"
#include "uninstaller/run.h"

namespace {

constexpr int kVersionMajor = QUARVEL_VERSION_MAJOR, kVersionMinor = QUARVEL_VERSION_MINOR,
              kVersionPatch = QUARVEL_VERSION_PATCH;

// A product that others could change is still shown as its files say,
// with a warning after the library's reason.
void warn_unsafe(Console &console, const char *name) {
  console.err(_("Warning: %s is shown as its files say, but it cannot be removed until that is "
                "mended.\n"),
              console.err_shown(name).c_str());
}

// What the listing says of a product that cannot be opened, besides the
// line of the listing itself: what is wrong, in one line on standard error
// with the path whole, and how to take the product out of the registry.
void explain_unopenable(Console &console, const char *name) {
  std::string manifest;
  std::string shown_name = console.err_shown(name);
  switch (why_unopenable(name, &manifest)) {
    case Unopenable::kDangling:
      console.err(_("%s: its registry link leads to %s, which does not exist; \"quarvel forget "
                    "%s\" takes it out of the registry.\n"),
                  shown_name.c_str(), console.err_shown(manifest.c_str()).c_str(),
                  shown_name.c_str());
      break;
    case Unopenable::kUnreadable:
      console.err(_("%s: its manifest %s cannot be read; \"quarvel forget %s\" takes it out "
                    "of the registry.\n"),
                  shown_name.c_str(), console.err_shown(manifest.c_str()).c_str(),
                  shown_name.c_str());
      break;
    default:  // gone since the listing began
      break;
  }
}

// One product of the listing, opened whole (as a removal would open it) by
// the library, which has said what went wrong before the call. Between two
// products is a safe point: a fatal signal that came ends the listing there.
int list_one(const char *name, const product_details *details, int state, void *context) {
  auto &run = *static_cast<UninstallRun *>(context);
  Console &console = run.console();
  console.out("\t%s: ", console.out_shown(name).c_str());
  if (details != nullptr) {
    console.out(_("installed in %s\n"), console.out_shown(details->root).c_str());
    if (state == 1) warn_unsafe(console, name);
  } else {
    console.out_text(_(" Error while accessing product info\n"));
    explain_unopenable(console, name);
  }
  return pending_fatal_signal() != 0 ? 1 : 0;
}

int list_products(UninstallRun &run) {
  Console &console = run.console();
  console.hold_output();
  console.out_text(_("Installed products:\n"));
  run.safe_point();
  registry_list_products(list_one, &run);
  run.safe_point();
  return 0;
}

int list_components(UninstallRun &run, registry_product *product, const char *name) {
  if (product_check_trust(product, nullptr) != 0) warn_unsafe(run.console(), name);
  run.console().out_text(_("Components:\n"));
  for (registry_component *c = product_first_component(product); c != nullptr;
       c = component_next(c)) {
    run.console().out("\t%s\n", run.console().out_shown(component_name(c)).c_str());
    run.safe_point();
  }
  return run.close_product();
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
  // absolute path, which needs no registry. Removing a component (a second
  // argument other than "-l") or the whole product (none, or an empty one)
  // changes the product.
  bool list_request = argc == 3 && operands > 2 && strcmp(argv[2], "-l") == 0;
  if (argc == 2 || (argc == 3 && !list_request))
    return remove_named(run, first, argc == 3 ? argv[2] : nullptr);
  registry_product *product = open_named_product(run, first);
  if (product == nullptr) return 1;
  print_product_header(console, *product_get_details(product));
  // Named as recorded, not in the letter case the user typed.
  if (list_request) return list_components(run, product, product_get_details(product)->name);
  console.err_text(_("Too many arguments for the command\n"));
  run.close_product();
  return 1;
}

}  // namespace

// The usage text that scripts and the catalogs know word for word, with the
// program named as it was run, in all four places.
void print_usage(Console &console, const char *program_name) {
  const char *p = program_name;
  console.out(_("Usage: %s product to uninstall the product\n"
                "       %s -l      to list all products\n"
                "       %s product -l        to list all components\n"
                "       %s product component to uninstall a single component\n"),
              p, p, p, p);
}

namespace {

// The help of "-h" and "--help", which names every option. It names the
// program as the user knows it, by its base name: the path that a shell or
// the deployed script ran it by only pushes the columns apart.
void print_help(Console &console, const char *program_path) {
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

}  // namespace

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
    print_help(console, program);
    return 0;
  }
  return run_uninstall_command(
      console, [&](UninstallRun &run) { return run_command(run, argc, argv, operands); });
}
