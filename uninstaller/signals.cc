// Fatal signals are recorded by the handler and acted on at the command's
// next safe point, so that closing the product (which allocates, writes the
// manifest and frees the records) never runs inside the signal context or
// on top of half-changed records.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "uninstaller/command.h"
#include "uninstaller/progress.h"

registry_product *current_product = nullptr;

namespace {
volatile sig_atomic_t pending_signal = 0;
}

extern "C" void on_fatal_signal(int signal_number) {
  if (pending_signal == 0) pending_signal = signal_number;
}

void install_fatal_signal_handlers() {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    // A signal that was ignored when the command started stays ignored:
    // that is how nohup and background jobs of a script ask to be left
    // running.
    struct sigaction old = {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call blocked on a slow file (a FIFO, a pipe) returns
    // with EINTR, so the command gets to its next safe point instead of
    // waiting there for as long as the file stays silent.
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
  }
}

void handle_pending_signal() {
  int signal_number = pending_signal;
  if (signal_number == 0) return;
  progress_end();
  fprintf(stderr, _("Signal %d caught. Aborting.\n"), signal_number);
  registry_product *product = current_product;
  current_product = nullptr;
  // A failed write-back is reported by the close itself; the status stays
  // the signal's, which says that the run was cut short.
  if (product != nullptr) registry_close_product(product);
  exit(128 + signal_number);
}
