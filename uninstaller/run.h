// One run of the uninstaller: the product it holds open, the console it
// prints through, and its safe points, where a fatal signal that arrived is
// acted on. The command's entry makes one and hands it to the engine, which
// reaches none of this any other way.
//
// A safe point is where acting on a signal is sound: every entry whose item
// was deleted has also left the registry, and every entry still in it
// names an item that was not touched yet. There the run prints "Signal %d
// caught. Aborting.", closes the product it holds (writing back what the
// interrupted work changed) and ends the process with status 128 + the
// signal number.
#pragma once

#include "quarvel/quarvel.h"
#include "uninstaller/console.h"
#include "uninstaller/signals.h"

class UninstallRun {
 public:
  explicit UninstallRun(Console &console) : console_(console) {}
  UninstallRun(const UninstallRun &) = delete;
  UninstallRun &operator=(const UninstallRun &) = delete;

  // The product the run holds open, or null.
  registry_product *product() const { return product_; }
  void hold(registry_product *product) { product_ = product; }
  // Lets go of the product without closing it, before it is closed or
  // removed elsewhere, so that the signal path never sees a released one.
  registry_product *release() {
    registry_product *product = product_;
    product_ = nullptr;
    return product;
  }
  // Releases and closes the product held; 1 when writing it back failed.
  int close_product();

  // Every message of the run and its progress line go through here.
  Console &console() { return console_; }

  // Acts on a fatal signal that arrived, or returns at once: cheap enough
  // to call once per entry.
  void safe_point() {
    if (int signal_number = pending_fatal_signal()) abort_on(signal_number);
  }
  // Opens `name` as registry_open_product does and holds the result; a
  // fatal signal during the read ends the run at once, since nothing has
  // been changed yet. A signal that came before is acted on first.
  registry_product *open_product(const char *name);
  // Runs a product script in a process group of its own (see
  // run_script_in_own_group); the run stops at its next safe point when a
  // fatal signal came meanwhile.
  void run_script(const char *path);

  // Writes "%s : %s\n" to standard error and appends it to "uninstall.log"
  // in the current directory, when that is a regular file or can be made
  // one (never through a link, never waiting on a FIFO).
  void log_failure(const char *what, const char *reason);
  // After a write-back failed that should have recorded deleted items: says
  // that the manifest still lists them and that running the removal again
  // finishes the job.
  void report_unsaved_removal(const char *manifest);

 private:
  [[noreturn]] void abort_on(int signal_number);

  Console &console_;
  registry_product *product_ = nullptr;
};
