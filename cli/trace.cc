// Running an installer command under tracing, in two processes: track
// itself, which waits for what the tracer hands it, passes the signals it
// is sent on to the command, and then records; and the tracer, its child,
// which runs the command, follows every process and thread of it and notes
// what their calls are about.
//
// When the command ends, the tracer hands track what it noted and then
// lives on, apart, for as long as processes of the command remain: a call
// that the filter gives to a tracer fails with ENOSYS once nobody traces
// the process, so a daemon left running (gpg-agent, say) would find every
// file it creates refused after a plain detach. From then on the tracer
// only lets their calls through.
//
// Start-up is a handshake, so that the command never runs half-traced: the
// command's process waits until the tracer has seized it, then forbids
// itself new privileges and installs the filter, and only then execs. If
// seizing or the filter fails, it says so and ends without running
// anything, and the caller compares snapshots instead. Until the hand-over
// the tracer dies with track, and the command with the tracer
// (PTRACE_O_EXITKILL), so that a SIGKILL to track leaves nothing running.
#include "cli/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/common.h"
#include "cli/terminal.h"
#include "cli/trace_wire.h"
#include "cli/tracer.h"
#include "support/resources.h"

namespace quarvel_cli {

namespace {

// ---- Signals ----------------------------------------------------------------

// From before fork until the handlers are in place: a signal that comes
// meanwhile would otherwise end track (or the tracer) with the default
// action, and what the command made would go unrecorded. Held signals
// arrive once the old mask is back; the command's process clears the mask.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t passed;
    sigemptyset(&passed);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&passed, s);
    sigprocmask(SIG_BLOCK, &passed, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t old_;
};


// The signals that track passes on, as its handlers see them: written to a
// pipe that the waiting loop polls, with whether a process sent it (a
// terminal's own signal reaches the command directly, and must not come
// twice).
int signal_pipe = -1;
// Where the handler itself passes a signal on (the untraced command), or 0.
volatile sig_atomic_t forward_to = 0;

void on_signal(int signal_number, siginfo_t *info, void *) {
  int saved = errno;
  bool sent_by_a_process = info->si_code <= 0;
  if (sent_by_a_process && forward_to > 0) kill(static_cast<pid_t>(forward_to), signal_number);
  char word[2] = {static_cast<char>(signal_number), sent_by_a_process ? 'u' : 'k'};
  if (write(signal_pipe, word, sizeof word) < 0) {
  }
  errno = saved;
}

class TrackSignals {
 public:
  TrackSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_.reset(fds[0]);
      write_.reset(fds[1]);
    }
    signal_pipe = write_.get();
    struct sigaction pass = {}, ignore = {};
    pass.sa_sigaction = on_signal;
    pass.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&pass.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &pass, &old_[0]);
    sigaction(SIGTERM, &pass, &old_[1]);
    sigaction(SIGHUP, &pass, &old_[2]);
    sigaction(SIGQUIT, &ignore, &old_[3]);
  }
  ~TrackSignals() {
    sigaction(SIGINT, &old_[0], nullptr);
    sigaction(SIGTERM, &old_[1], nullptr);
    sigaction(SIGHUP, &old_[2], nullptr);
    sigaction(SIGQUIT, &old_[3], nullptr);
    signal_pipe = -1;
  }
  TrackSignals(const TrackSignals &) = delete;
  TrackSignals &operator=(const TrackSignals &) = delete;

  int fd() const { return read_.get(); }

 private:
  quarvel::UniqueFd read_, write_;
  struct sigaction old_[4];
};

// ---- Track's side -----------------------------------------------------------

double monotonic_now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What track knows of the run while it waits for the result.
// What is asked of the tracer is asked again this often until it is done:
// its signal may land just before it enters waitpid, which would then wait
// for the command's next call.
constexpr int kAskAgainMs = 50;

struct Waiting {
  pid_t tracer = -1;
  int first_signal = 0;
  double deadline = 0;  // for the command's end after the first signal
  bool stop_asked = false;
  // The tracer, which alone knows every process of the command, is to pass
  // the first signal on to them, and has not said it did.
  bool passing = false;

  void ask_stop() {
    stop_asked = true;
    passing = false;
    kill(tracer, SIGUSR1);
  }
  void ask_pass() {
    union sigval value = {};
    value.sival_int = first_signal;
    sigqueue(tracer, SIGUSR2, value);
  }
  void on_signal(int signal_number, bool sent_by_a_process) {
    if (first_signal != 0) {
      ask_stop();
      return;
    }
    first_signal = signal_number;
    deadline = monotonic_now() + kSignalGrace;
    if (sent_by_a_process) {
      passing = true;
      ask_pass();
    }
  }
  // How long poll may wait: -1 for as long as it takes.
  int timeout() const {
    int ms = -1;
    if (first_signal != 0 && !stop_asked)
      ms = std::max(0, static_cast<int>((deadline - monotonic_now()) * 1000) + 1);
    if (stop_asked || passing) ms = ms < 0 ? kAskAgainMs : std::min(ms, kAskAgainMs);
    return ms;
  }
  // When poll's wait ran out.
  void on_timeout() {
    if (stop_asked)
      kill(tracer, SIGUSR1);
    else if (first_signal != 0 && monotonic_now() >= deadline)
      ask_stop();
    else if (passing)
      ask_pass();
  }
};

void say_waiting_for(const std::vector<LeftRunning> &left) {
  if (!terminal().err_is_terminal()) return;
  complain(ngettext("waiting for the process that the command left running (a second interrupt "
                    "stops the waiting):",
                    "waiting for the %zu processes that the command left running (a second "
                    "interrupt stops the waiting):",
                    left.size()),
           left.size());
  for (const LeftRunning &one : left)
    terminal().err("  %d  %s\n", static_cast<int>(one.pid), escape_report(one.command).c_str());
}

}  // namespace

int run_untraced(const Command &command) {
  terminal().hand_over();
  Argv argv(command);
  pid_t parent = getpid();
  std::optional<SignalsHeld> held(std::in_place);
  pid_t pid = fork();
  if (pid < 0) {
    complain(_("cannot start %s: %s"), command.argv[0].c_str(), strerror(errno));
    return 1;
  }
  if (pid == 0) {
    child_signals();
    // The command ends with track, even when track is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(128 + SIGKILL);
    exec_command(command, argv);
  }
  TrackSignals signals;
  forward_to = pid;
  held.reset();
  int raw = 0;
  pid_t got;
  while ((got = waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
  }
  forward_to = 0;
  return got == pid ? status_of(raw) : 1;
}

TraceOutcome trace_command(const Command &command, const TraceOptions &options,
                           TraceResult &result, std::string &why) {
  terminal().hand_over();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = strerror(errno);
    return TraceOutcome::kUnavailable;
  }
  quarvel::UniqueFd from_tracer(fds[0]), to_track(fds[1]);
  std::optional<SignalsHeld> held(std::in_place);
  pid_t track = getpid();
  pid_t tracer = fork();
  if (tracer < 0) {
    why = strerror(errno);
    return TraceOutcome::kUnavailable;
  }
  if (tracer == 0) {
    from_tracer.reset();
    be_tracer(command, options, track, to_track.release());
  }
  to_track.reset();
  TrackSignals signals;
  held.reset();

  Waiting waiting;
  waiting.tracer = tracer;
  MessageReader reader(from_tracer.get());
  bool done = false, available = true;
  while (!done) {
    struct pollfd watch[2] = {{from_tracer.get(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    int ready = poll(watch, 2, waiting.timeout());
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) waiting.on_timeout();
    if ((watch[1].revents & POLLIN) != 0) {
      char word[2];
      while (read(signals.fd(), word, sizeof word) == sizeof word)
        waiting.on_signal(word[0], word[1] == 'u');
    }
    if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char type = 0;
    std::string payload;
    if (!reader.read(type, payload)) break;  // the tracer ended before its result
    if (type == kPassedMessage) {
      waiting.passing = false;
    } else if (type == kUnavailableMessage) {
      why = payload;
      available = false;
      done = true;
    } else if (type == kWaitingMessage) {
      std::vector<LeftRunning> left = decode_left_running(payload);
      say_waiting_for(left);
    } else if (type == kResultMessage) {
      done = decode_result(payload, result);
    }
  }
  from_tracer.reset();
  if (!done || !available) {
    // The tracer has ended, or ends now.
    int raw = 0;
    while (waitpid(tracer, &raw, 0) < 0 && errno == EINTR) {
    }
    if (!available) return TraceOutcome::kUnavailable;
    complain(_("the tracing of the command ended unexpectedly; what it made may not all be "
               "recorded"));
    result.status = 1;
    ++result.unresolved;
    return TraceOutcome::kTraced;
  }
  // The tracer ends by itself, now or once what is left has ended; it is
  // reaped by whoever inherits it, so that its end costs the run nothing.
  if (result.interrupted != 0) result.interrupted = waiting.first_signal;
  return TraceOutcome::kTraced;
}

void report_left_running(const TraceResult &result) {
  if (result.refused != 0) {
    std::string calls;
    auto add = [&](unsigned kind, const char *call) {
      if ((result.refused & kind) == 0) return;
      if (!calls.empty()) calls += ", ";
      calls += call;
    };
    add(kRefusedSeccomp, "seccomp");
    add(kRefusedUntracedClone, "clone (CLONE_UNTRACED)");
    add(kRefusedPtrace, "ptrace");
    complain(_("the command's calls that would take it out of track's sight were refused "
               "(EPERM): %s"),
             calls.c_str());
  }
  if (result.interrupted != 0)
    complain(_("signal %d: the command was still running; track stopped following it, and what "
               "it made until then is recorded"),
             result.interrupted);
  const std::vector<LeftRunning> &left = result.left_running;
  if (left.empty()) return;
  complain(ngettext("%zu process of the command's is still running; it is no longer followed, "
                    "and what it makes from now on is not recorded:",
                    "%zu processes of the command's are still running; they are no longer "
                    "followed, and what they make from now on is not recorded:",
                    left.size()),
           left.size());
  for (const LeftRunning &one : left)
    terminal().err("  %d  %s\n", static_cast<int>(one.pid), escape_report(one.command).c_str());
  // Cut short by a signal, the run waited for nothing either way.
  if (result.interrupted == 0)
    complain(
        ngettext("to record what such a process makes, run track with --wait, which waits "
                 "for it",
                 "to record what such processes make, run track with --wait, which waits "
                 "for them",
                 left.size()));
}

}  // namespace quarvel_cli
