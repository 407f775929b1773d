// Fatal signals are recorded by the handler and acted on at the run's next
// safe point (UninstallRun::safe_point), so that closing the product (which
// allocates, writes the manifest and frees the records) never runs inside
// the signal context or on top of half-changed records.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "uninstaller/signals.h"

#include "uninstaller/command.h"

namespace {
volatile sig_atomic_t pending_signal = 0;
// Set while a manifest is being read: nothing has been changed yet, so a
// fatal signal can end the run at once instead of after the whole load.
volatile sig_atomic_t loading = 0;

// "Signal %d caught. Aborting.\n" for each fatal signal, formatted and
// translated in advance: the handler can only write what is ready.
struct ReadyMessage {
  char text[256];
  size_t length;
};
ReadyMessage ready_messages[SIGTERM + 1];

// How long a product script may go on after a fatal signal was passed on
// to it, before it is killed.
constexpr int kScriptGraceSeconds = 5;
}  // namespace

extern "C" void on_fatal_signal(int signal_number) {
  if (loading != 0 && signal_number > 0 && signal_number <= SIGTERM) {
    const ReadyMessage &m = ready_messages[signal_number];
    // The one line not printed through the console (uninstaller/console.h):
    // a handler may call only what is async-signal-safe, which write(2) is
    // and stdio is not. No progress line is up while a manifest is read.
    ssize_t ignored = write(STDERR_FILENO, m.text, m.length);
    (void)ignored;
    _exit(128 + signal_number);
  }
  if (pending_signal == 0) pending_signal = signal_number;
}

void enter_loading() { loading = 1; }

void leave_loading() { loading = 0; }

int pending_fatal_signal() { return pending_signal; }

namespace {

// Hands the terminal's foreground to `group` and back, so that a script
// that reads from the terminal can, and what the user types (an interrupt
// included) reaches the script, as it did when the shell ran it in the
// uninstaller's own group.
class TerminalHandover {
 public:
  explicit TerminalHandover(pid_t group) {
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) return;
    if (tcsetpgrp(STDIN_FILENO, group) == 0) handed_ = true;
  }
  ~TerminalHandover() {
    if (!handed_) return;
    // Taking it back from the background would stop this process.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  TerminalHandover(const TerminalHandover &) = delete;
  TerminalHandover &operator=(const TerminalHandover &) = delete;

 private:
  bool handed_ = false;
};

double seconds_now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int run_script_in_own_group(const char *path) {
  std::string argument = path[0] == '-' ? std::string("./") + path : std::string(path);
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", argument.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the group exists before it is signalled
  TerminalHandover terminal(pid);
  // Polled rather than waited for, so that a signal that comes just before
  // a blocking wait could begin is never missed; the pause grows from a
  // millisecond, so a short script costs next to nothing.
  bool passed_on = false;
  double deadline = 0;
  long pause_ns = 1000 * 1000;
  for (;;) {
    int status;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    int signal_number = pending_signal;
    if (!passed_on && signal_number != 0) {
      kill(-pid, signal_number);
      passed_on = true;
      deadline = seconds_now() + kScriptGraceSeconds;
    }
    if (passed_on && seconds_now() >= deadline) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    struct timespec pause = {0, pause_ns};
    nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, 50L * 1000 * 1000);
  }
  return 0;
}

void install_fatal_signal_handlers() {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    ReadyMessage &m = ready_messages[signal_number];
    int n = snprintf(m.text, sizeof m.text, _("Signal %d caught. Aborting.\n"), signal_number);
    m.length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof m.text - 1);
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
