// Fatal signals (SIGHUP, SIGINT, SIGQUIT, SIGTERM) and the product scripts'
// process groups. A handler can only see process-wide state, so the signal
// that arrived is kept here, in one flag; the run (uninstaller/run.h) reads
// it at its safe points and acts on it there. Only the command links this.
#pragma once

// Installs on_fatal_signal for SIGHUP, SIGINT, SIGQUIT and SIGTERM, in that
// order, and formats the message that a signal during loading prints.
void install_fatal_signal_handlers();
// The handler only records the signal; nothing else is safe inside it
// (apart from ending the process at once while a manifest is being read).
extern "C" void on_fatal_signal(int signal_number);
// The fatal signal recorded and not yet acted on, or 0.
int pending_fatal_signal();

// While a manifest is read (between these two calls) a fatal signal ends
// the process at once with "Signal %d caught. Aborting." and status 128 +
// the signal number: nothing has been changed yet.
void enter_loading();
void leave_loading();

// Runs the product script at `path` with /bin/sh in a process group of its
// own, which gets the terminal while it runs. A fatal signal that reaches
// the uninstaller meanwhile is passed on to that group; a script still
// running a few seconds later is killed. The caller then stops at its next
// safe point. Whoever calls it has flushed its own output first
// (Console::hand_over), so that what the script prints comes after it.
// Returns 0, or the error number when no process could be started for it.
int run_script_in_own_group(const char *path);
