// Running an installer command under tracing, in three processes:
//
//   - track itself, which waits for what the tracer hands it, passes the
//     signals it is sent on to the command, and then records;
//   - the tracer, its child, which runs the command, follows every process
//     and thread of it and notes what their calls are about;
//   - the waker, the tracer's child, which does nothing until track kills
//     it: its end wakes the tracer from waitpid at any moment, with no race
//     against a flag (a signal that came just before waitpid would wait for
//     the command's next call).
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
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <linux/kcmp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/common.h"
#include "cli/trace_calls.h"
#include "cli/trace_wire.h"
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
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&passed, s);
    sigprocmask(SIG_BLOCK, &passed, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t old_;
};

void set_action(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// In the command's process, after fork: the signals as the command should
// find them.
void child_signals() {
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXFSZ, SIGPIPE}) set_action(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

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

// ---- Running the command ----------------------------------------------------

// The command's argv, made before fork: the child only execs.
class Argv {
 public:
  explicit Argv(const Command &command) {
    for (const std::string &word : command.argv) argv_.push_back(const_cast<char *>(word.c_str()));
    argv_.push_back(nullptr);
  }
  char *const *get() const { return argv_.data(); }

 private:
  std::vector<char *> argv_;
};

[[noreturn]] void exec_command(const Command &command, const Argv &argv) {
  if (command.output_to_error) dup2(STDERR_FILENO, STDOUT_FILENO);
  execvp(argv.get()[0], argv.get());
  int error = errno;
  fprintf(stderr, "quarvel: ");
  fprintf(stderr, _("cannot run %s: %s"), argv.get()[0], strerror(error));
  fputc('\n', stderr);
  _exit(error == ENOENT ? 127 : 126);
}

int status_of(int raw) { return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw); }

// ---- The tracer -------------------------------------------------------------

#if defined(__x86_64__)
// Starts the command in a process that this one has seized, with the
// filter installed; its pid, or -1 with `why` set when that cannot be done
// (and nothing of the command has run).
pid_t start_traced(const Command &command, std::string &why) {
  Argv argv(command);
  std::vector<sock_filter> program = trace_filter();
  struct sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  int go[2], ready[2];
  if (pipe2(go, O_CLOEXEC) != 0) {
    why = strerror(errno);
    return -1;
  }
  if (pipe2(ready, O_CLOEXEC) != 0) {
    why = strerror(errno);
    close(go[0]);
    close(go[1]);
    return -1;
  }
  quarvel::UniqueFd go_read(go[0]), go_write(go[1]), ready_read(ready[0]), ready_write(ready[1]);
  pid_t pid = fork();
  if (pid < 0) {
    why = strerror(errno);
    return -1;
  }
  if (pid == 0) {
    child_signals();
    go_write.reset();
    ready_read.reset();
    char word = 0;
    // Nothing of the command runs until the tracer holds this process.
    if (read(go_read.get(), &word, 1) != 1 || word != 'a') _exit(127);
    // A crash would write its core into the working directory, unseen.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    int error = 0;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
      error = errno;
    char answer[1 + sizeof error];
    answer[0] = error == 0 ? 'T' : 'F';
    memcpy(answer + 1, &error, sizeof error);
    if (write(ready_write.get(), answer, sizeof answer) != static_cast<ssize_t>(sizeof answer) ||
        error != 0)
      _exit(127);
    exec_command(command, argv);
  }
  go_read.reset();
  ready_write.reset();

  long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                 PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  bool seized = ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void *>(options)) == 0;
  int seize_error = errno;
  char word = seized ? 'a' : 'n';
  ssize_t sent = write(go_write.get(), &word, 1);
  go_write.reset();
  char answer[1 + sizeof(int)] = {};
  ssize_t got = sent == 1 ? read(ready_read.get(), answer, sizeof answer) : 0;
  if (seized && got == static_cast<ssize_t>(sizeof answer) && answer[0] == 'T') return pid;
  // The child ends without having run anything.
  int error = 0;
  memcpy(&error, answer + 1, sizeof error);
  if (!seized)
    why = std::string("ptrace: ") + strerror(seize_error);
  else if (got == static_cast<ssize_t>(sizeof answer) && error != 0)
    why = std::string("seccomp: ") + strerror(error);
  else
    why = "the traced process did not start";
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
  }
  return -1;
}
#endif

// The waker: a child that waits for its SIGKILL (or the tracer's end).
pid_t start_waker() {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  for (;;) pause();
}

// What a small file of /proc holds; empty when it cannot be read.
std::string read_proc(const std::string &path) {
  std::string out;
  quarvel::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return out;
  char buffer[4096];
  ssize_t n;
  while (out.size() < 65536 && (n = read(fd.get(), buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

// The processes among the threads in `live`, each once, with their
// arguments.
std::vector<LeftRunning> processes_of(const std::unordered_set<pid_t> &live) {
  std::set<pid_t> groups;
  for (pid_t tid : live) {
    std::string status = read_proc("/proc/" + std::to_string(tid) + "/status");
    size_t at = status.find("\nTgid:");
    groups.insert(at == std::string::npos ? tid : static_cast<pid_t>(atol(status.c_str() + at + 6)));
  }
  std::vector<LeftRunning> out;
  for (pid_t pid : groups) {
    std::string words = read_proc("/proc/" + std::to_string(pid) + "/cmdline");
    while (!words.empty() && words.back() == '\0') words.pop_back();
    std::replace(words.begin(), words.end(), '\0', ' ');
    if (words.empty()) {
      words = read_proc("/proc/" + std::to_string(pid) + "/comm");
      while (!words.empty() && words.back() == '\n') words.pop_back();
      words = "[" + words + "]";
    }
    out.push_back({pid, std::move(words)});
  }
  return out;
}

class TraceLoop {
 public:
  TraceLoop(TraceResult &result, pid_t command, pid_t waker)
      : reader_(result), command_(command), waker_(waker) {
    live_.insert(command);
  }

  // Handles one event: false when there was none (with WNOHANG) or when
  // nothing is left to wait for.
  bool step(int flags) {
    int raw = 0;
    pid_t tid = waitpid(-1, &raw, __WALL | flags);
    if (tid == 0) return false;
    if (tid < 0) return errno == EINTR;
    if (tid == waker_) {
      woken_ = true;
      waker_ = -1;
      return true;
    }
    if (WIFEXITED(raw) || WIFSIGNALED(raw)) {
      live_.erase(tid);
      if (tid == command_) {
        status_ = status_of(raw);
        command_ended_ = true;
      }
      return true;
    }
    if (!WIFSTOPPED(raw)) return true;
    live_.insert(tid);
    int signal_number = WSTOPSIG(raw);
    int event = raw >> 16;
    int pass = 0;
    if (signal_number == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
      reader_.on_call(tid, recording_);
    } else if (event == PTRACE_EVENT_CLONE) {
      reader_.names_may_change();  // a thread, or a process sharing more than a fork
    } else if (event == PTRACE_EVENT_FORK) {
      // clone(CLONE_VM | SIGCHLD) is reported as a fork: kcmp tells.
      unsigned long child = 0;
      if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) != 0 || shares_with(tid, child))
        reader_.names_may_change();
    } else if (event == PTRACE_EVENT_EXEC) {
      // A thread that execs takes over the process's id: its own is gone
      // without an exit of its own.
      unsigned long former = 0;
      if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &former) == 0 &&
          static_cast<pid_t>(former) != tid)
        live_.erase(static_cast<pid_t>(former));
    } else if (event == PTRACE_EVENT_STOP) {
      // A stop signal stops the whole group as it would untraced (job
      // control); any other event stop is a new process's first one.
      if (signal_number == SIGSTOP || signal_number == SIGTSTP || signal_number == SIGTTIN ||
          signal_number == SIGTTOU) {
        ptrace(PTRACE_LISTEN, tid, nullptr, nullptr);
        return true;
      }
    } else if (event == 0) {
      pass = signal_number;  // a signal for the process, delivered as sent
    }
    ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void *>(static_cast<long>(pass)));
    return true;
  }

  // Whether the new process `child` shares memory, working directory or
  // descriptors with `parent`; true when that cannot be told.
  static bool shares_with(pid_t parent, unsigned long child) {
    for (int what : {KCMP_VM, KCMP_FS, KCMP_FILES}) {
      // 0 when shared, 1 to 3 when not, -1 when it cannot be told.
      long order = syscall(SYS_kcmp, parent, static_cast<pid_t>(child), what, 0, 0);
      if (order < 1 || order > 3) return true;
    }
    return false;
  }

  void look_again(const std::vector<std::string> &tops) { reader_.look_again(tops); }

  // Handles what is already waiting, without blocking.
  void drain() {
    while (!woken_ && step(WNOHANG)) {
    }
  }

  void stop_recording() { recording_ = false; }
  void forget_waker() {
    if (waker_ > 0) kill(waker_, SIGKILL);
  }
  bool woken() const { return woken_; }
  bool command_ended() const { return command_ended_; }
  int status() const { return status_; }
  const std::unordered_set<pid_t> &live() const { return live_; }

 private:
  CallReader reader_;
  pid_t command_, waker_;
  std::unordered_set<pid_t> live_;  // traced threads not yet ended
  bool recording_ = true, woken_ = false, command_ended_ = false;
  int status_ = 1;
};

// The tracer's whole life, in the child of track: `out` carries its
// messages to track.
[[noreturn]] void be_tracer(const Command &command, const TraceOptions &options, pid_t track,
                            int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != track) _exit(1);
  // Track passes signals on; the terminal's reach the command directly.
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) set_action(s, SIG_IGN);
  set_action(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  pid_t waker = start_waker();
  std::string why = "tracing is not supported on this architecture";
  pid_t pid = -1;
#if defined(__x86_64__)
  if (waker > 0) pid = start_traced(command, why);
#endif
  if (pid < 0) {
    if (waker > 0) kill(waker, SIGKILL);
    send_message(out, kUnavailableMessage, why);
    _exit(0);
  }
  send_message(out, kStartedMessage, encode_pids({pid, waker}));

  TraceResult result;
  TraceLoop loop(result, pid, waker);
  bool announced = false;
  while (!loop.woken()) {
    if (loop.command_ended() && !announced) {
      // Calls made before the command's end are still to be read.
      loop.drain();
      if (!options.wait || loop.live().empty() || loop.woken()) break;
      send_message(out, kWaitingMessage, encode_left_running(processes_of(loop.live())));
      announced = true;
    }
    if (announced && loop.live().empty()) break;
    if (!loop.step(0)) break;
  }

  loop.look_again(options.tops);
  loop.stop_recording();
  result.status = loop.status();
  result.interrupted = loop.woken() ? 1 : 0;
  result.left_running = processes_of(loop.live());
  // What is left outlives track from here on.
  if (!loop.live().empty()) prctl(PR_SET_PDEATHSIG, 0);
  send_message(out, kResultMessage, encode_result(result));
  close(out);
  loop.forget_waker();
  if (loop.live().empty()) _exit(0);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0)
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
  if (chdir("/") != 0) {
  }
  while (!loop.live().empty() && loop.step(0)) {
  }
  _exit(0);
}

// ---- Track's side -----------------------------------------------------------

double monotonic_now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What track knows of the run while it waits for the result.
struct Waiting {
  pid_t waker = -1;
  std::vector<pid_t> targets;  // where a signal to track goes on to
  int first_signal = 0;
  double deadline = 0;  // for the command's end after the first signal
  bool stop_asked = false;

  void ask_stop() {
    if (stop_asked || waker <= 0) return;
    stop_asked = true;
    kill(waker, SIGKILL);
  }
  void on_signal(int signal_number, bool sent_by_a_process) {
    if (first_signal != 0) {
      ask_stop();
      return;
    }
    first_signal = signal_number;
    deadline = monotonic_now() + kSignalGrace;
    if (sent_by_a_process)
      for (pid_t target : targets) kill(target, signal_number);
  }
};

void say_waiting_for(const std::vector<LeftRunning> &left) {
  if (isatty(STDERR_FILENO) == 0) return;
  complain(ngettext("waiting for the process that the command left running (a second interrupt "
                    "stops the waiting):",
                    "waiting for the %zu processes that the command left running (a second "
                    "interrupt stops the waiting):",
                    left.size()),
           left.size());
  for (const LeftRunning &one : left)
    fprintf(stderr, "  %d  %s\n", static_cast<int>(one.pid), escape_field(one.command).c_str());
}

}  // namespace

int run_untraced(const Command &command) {
  fflush(stdout);
  fflush(stderr);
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
  fflush(stdout);
  fflush(stderr);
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
  MessageReader reader(from_tracer.get());
  bool done = false, available = true;
  while (!done) {
    struct pollfd watch[2] = {{from_tracer.get(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    int timeout = -1;
    if (waiting.first_signal != 0 && !waiting.stop_asked)
      timeout = std::max(0, static_cast<int>((waiting.deadline - monotonic_now()) * 1000) + 1);
    int ready = poll(watch, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) waiting.ask_stop();
    if ((watch[1].revents & POLLIN) != 0) {
      char word[2];
      while (read(signals.fd(), word, sizeof word) == sizeof word)
        waiting.on_signal(word[0], word[1] == 'u');
    }
    if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char type = 0;
    std::string payload;
    if (!reader.read(type, payload)) break;  // the tracer ended before its result
    if (type == kStartedMessage) {
      std::vector<pid_t> pids = decode_pids(payload);
      if (pids.size() == 2) {
        waiting.targets = {pids[0]};
        waiting.waker = pids[1];
      }
    } else if (type == kUnavailableMessage) {
      why = payload;
      available = false;
      done = true;
    } else if (type == kWaitingMessage) {
      std::vector<LeftRunning> left = decode_left_running(payload);
      say_waiting_for(left);
      waiting.targets.clear();
      for (const LeftRunning &one : left) waiting.targets.push_back(one.pid);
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
  // A tracer that lives on for what is left is reaped by whoever inherits it.
  if (result.left_running.empty()) waitpid(tracer, nullptr, 0);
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
    fprintf(stderr, "  %d  %s\n", static_cast<int>(one.pid), escape_field(one.command).c_str());
}

}  // namespace quarvel_cli
