// Fatal signals are recorded by the handler and acted on at the command's
// next safe point, so that closing the product (which allocates, writes the
// manifest and frees the records) never runs inside the signal context or
// on top of half-changed records.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "uninstaller/command.h"

registry_product *current_product = nullptr;

namespace {
volatile sig_atomic_t pending_signal = 0;
}

extern "C" void on_fatal_signal(int signal_number) {
  if (pending_signal == 0) pending_signal = signal_number;
}

void install_fatal_signal_handlers() {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the work carries on to the next safe
    // point instead of failing half-way with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
}

void handle_pending_signal() {
  int signal_number = pending_signal;
  if (signal_number == 0) return;
  fprintf(stderr, _("Signal %d caught. Aborting.\n"), signal_number);
  registry_product *product = current_product;
  current_product = nullptr;
  int status = 128 + signal_number;
  if (product != nullptr && registry_close_product(product) != 0) status = 1;
  fflush(stdout);
  exit(status);
}
