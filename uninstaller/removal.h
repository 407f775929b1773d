// What "zubo_uninstall PRODUCT [COMPONENT]" does: opens the product,
// locks it, checks that the user may write it and that no one else could
// have changed its orders, and then removes the component or the whole
// product through the engine (uninstaller/engine.h), with the command's
// messages and exit status. "quarvel uninstall" without "--dry-run" runs
// the same, so that the two commands cannot differ.
#pragma once

#include <functional>
#include <string>

#include "quarvel/quarvel.h"
#include "uninstaller/console.h"
#include "uninstaller/run.h"

// Every per-user path (the registry, the catalogs) hangs off the home
// directory; without one there is nothing sound to read or remove.
bool home_known();
// Says so; the status is 1.
int report_unknown_home(Console &console);

// Why the product `name` could not be opened, when its registry link tells:
// one leading nowhere, or a manifest that is there but does not load. None
// when there is no such product.
enum class Unopenable { kUnknown, kDangling, kUnreadable };
Unopenable why_unopenable(const char *name, std::string *manifest);

// Opens the product that the user named `name` (a registry name, or a
// manifest's absolute path) and the run holds it; none after saying why.
registry_product *open_named_product(UninstallRun &run, const char *name);

// "Product: DESC\nInstalled in ROOT\n", which every command about one
// product prints first.
void print_product_header(Console &console, const product_details &details);

// Removes the component `component` of the product `name` or, when it is
// null or empty, the whole product; the exit status.
int remove_named(UninstallRun &run, const char *name, const char *component);

// Runs `command` as zubo_uninstall runs each of its commands, on `console`,
// which has taken over: fatal signals are handled at the run's safe points,
// and one that came meanwhile is acted on before the status is returned.
int run_uninstall_command(Console &console, const std::function<int(UninstallRun &)> &command);
