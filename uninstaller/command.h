// State and helpers that the uninstaller's entry and its engine share.
#pragma once

#include <libintl.h>

#include "quarvel/quarvel.h"

// Every message of the command goes through the catalog of the text domain
// "zubo-uninstall"; xgettext collects the texts marked with _().
#define _(text) gettext(text)

// The product the command holds open, or null. Cleared before the command
// closes or removes it, so the fatal-signal path never sees a released one.
extern registry_product *current_product;

// Binds the text domain to "$HOME/.zubo/installed/locale".
void init_messages();
void print_usage(const char *program_name);

// Installs on_fatal_signal for SIGHUP, SIGINT, SIGQUIT and SIGTERM, in that
// order.
void install_fatal_signal_handlers();
// The handler only records the signal; nothing else is safe inside it.
extern "C" void on_fatal_signal(int signal_number);
// A safe point. When a fatal signal has arrived: prints "Signal %d caught.
// Aborting.", closes current_product (writing back what the interrupted work
// changed) and ends the process with status 128 + the signal number.
// Otherwise returns at once; cheap enough to call once per entry.
void handle_pending_signal();

// While a manifest is read (between these two calls) a fatal signal ends
// the run at once, with the same message and status: nothing has been
// changed yet. begin_loading acts on a signal that came before.
void begin_loading();
void end_loading();
// The fatal signal recorded and not yet acted on, or 0.
int pending_fatal_signal();
// Runs the product script at `path` with /bin/sh in a process group of its
// own, which gets the terminal while it runs. A fatal signal that reaches
// the uninstaller meanwhile is passed on to that group; a script still
// running a few seconds later is killed. The caller then stops at its next
// safe point.
void run_script_in_own_group(const char *path);
// After a write-back failed that should have recorded deleted items: says
// that the manifest still lists them and that running the removal again
// finishes the job.
void report_unsaved_removal(const char *manifest);
