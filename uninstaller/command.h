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
