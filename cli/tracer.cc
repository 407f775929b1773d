// The tracer process: it runs the command under tracing, follows every
// process and thread of it, and hands track what they did (see
// cli/trace.cc for the three processes and why the tracer outlives track).
#include "cli/tracer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/common.h"
#include "cli/trace_calls.h"
#include "cli/trace_wire.h"
#include "cli/tracer_cpu.h"
#include "support/resources.h"

namespace quarvel_cli {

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

Argv::Argv(const Command &command) {
  for (const std::string &word : command.argv) argv_.push_back(const_cast<char *>(word.c_str()));
  argv_.push_back(nullptr);
}

[[noreturn]] void exec_command(const Command &command, const Argv &argv) {
  if (command.output_to_error) dup2(STDERR_FILENO, STDOUT_FILENO);
  execvp(argv.get()[0], argv.get());
  int error = errno;
  // Forked from a process of one thread, so the terminal's lock is free.
  complain(_("cannot run %s: %s"), argv.get()[0], strerror(error));
  _exit(error == ENOENT ? 127 : 126);
}

int status_of(int raw) { return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw); }

namespace {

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

// Set by track's SIGUSR1: stop following the command now. The handler has
// no SA_RESTART, so that waitpid returns; a signal that comes just before
// waitpid is sent again by track until the result comes (see Waiting).
volatile sig_atomic_t stop_asked = 0;

void on_stop_asked(int) { stop_asked = 1; }

// Set by track's SIGUSR2, sent with sigqueue and the number of a signal
// that track was sent: pass it on to every process of the command. Also
// without SA_RESTART; track sends it again until told it was done.
volatile sig_atomic_t pass_asked = 0;

void on_pass_asked(int, siginfo_t *info, void *) { pass_asked = info->si_value.sival_int; }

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

// Whether signal `n`, sent now to process `pid`, ends it: neither
// blocked, ignored nor caught (its first thread's mask standing for all).
bool ended_by(pid_t pid, int n) {
  std::string status = read_proc("/proc/" + std::to_string(pid) + "/status");
  uint64_t kept = 0;
  for (const char *field : {"\nSigBlk:", "\nSigIgn:", "\nSigCgt:"}) {
    size_t at = status.find(field);
    if (at == std::string::npos) return false;
    kept |= strtoull(status.c_str() + at + strlen(field), nullptr, 16);
  }
  return (kept & (uint64_t{1} << (n - 1))) == 0;
}

class TraceLoop {
 public:
  TraceLoop(TraceResult &result, pid_t command, const Keeping *keeping)
      : reader_(result, keeping), command_(command) {
    live_.insert(command);
  }

  // Handles one event: false when there was none (with WNOHANG) or when
  // nothing is left to wait for.
  bool step(int flags) {
    int raw = 0;
    pid_t tid = waitpid(-1, &raw, __WALL | flags);
    if (tid == 0) return false;
    if (tid < 0) return errno == EINTR;
    if (WIFEXITED(raw) || WIFSIGNALED(raw)) {
      live_.erase(tid);
      cpu_.on_exit(tid);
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
      CallKind kind = reader_.on_call(tid, recording_);
      if (kind == CallKind::kPaths && recording_)
        cpu_.on_stop(tid);
      else if (kind != CallKind::kOther)
        cpu_.on_affinity_call(kind == CallKind::kSetsAffinity);
    } else if (event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK ||
               event == PTRACE_EVENT_VFORK) {
      unsigned long child = 0;
      bool known = ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0;
      if (known) cpu_.on_new(tid, static_cast<pid_t>(child));
      // A thread, or a process sharing more than a fork: clone(CLONE_VM |
      // SIGCHLD) is reported as a fork, and kcmp tells.
      if (event == PTRACE_EVENT_CLONE ||
          (event == PTRACE_EVENT_FORK && (!known || shares_with(tid, child))))
        reader_.names_may_change();
    } else if (event == PTRACE_EVENT_EXEC) {
      // A thread that execs takes over the process's id: its own is gone
      // without an exit of its own.
      unsigned long former = 0;
      if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &former) == 0 &&
          static_cast<pid_t>(former) != tid) {
        live_.erase(static_cast<pid_t>(former));
        cpu_.on_renamed(static_cast<pid_t>(former), tid);
      }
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

  // Sends `signal_number` to each process followed, as a terminal's
  // interrupt reaches its whole foreground group: sent to the command's
  // first process alone, it leaves a shell waiting for a child that never
  // heard it. Events already waiting are handled first, so that a process
  // whose fork has been reported is among them.
  void pass_on(int signal_number) {
    drain();
    for (const LeftRunning &one : processes_of(live_)) {
      if (ended_by(one.pid, signal_number)) ending_.push_back(one.pid);
      kill(one.pid, signal_number);
    }
  }

  // Waits for the processes that the signal passed on ends: one dying of it
  // is not left running, though its end may come after the command's (a
  // shell and its child, both sent SIGTERM). A second signal to track, or
  // the grace time, ends this wait too.
  void await_ending() {
    auto dying = [&] {
      return std::any_of(ending_.begin(), ending_.end(),
                         [&](pid_t pid) { return live_.count(pid) != 0; });
    };
    while (!woken() && dying() && step(0)) {
    }
  }

  // Handles what is already waiting, without blocking.
  void drain() {
    while (!woken() && step(WNOHANG)) {
    }
  }

  void stop_recording() {
    recording_ = false;
    // What is left running is placed as it would be untraced.
    cpu_.release();
  }
  bool woken() const { return stop_asked != 0; }
  bool command_ended() const { return command_ended_; }
  int status() const { return status_; }
  const std::unordered_set<pid_t> &live() const { return live_; }

 private:
  CallReader reader_;
  SharedCpu cpu_;
  pid_t command_;
  std::unordered_set<pid_t> live_;  // traced threads not yet ended
  std::vector<pid_t> ending_;       // processes that the signal passed on ends
  bool recording_ = true, command_ended_ = false;
  int status_ = 1;
};

}  // namespace

[[noreturn]] void be_tracer(const Command &command, const TraceOptions &options, pid_t track,
                            int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != track) _exit(1);
  // Track passes signals on; the terminal's reach the command directly.
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) set_action(s, SIG_IGN);
  set_action(SIGPIPE, SIG_IGN);

  struct sigaction stop = {}, pass = {};
  stop.sa_handler = on_stop_asked;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGUSR1, &stop, nullptr);
  pass.sa_sigaction = on_pass_asked;
  pass.sa_flags = SA_SIGINFO;
  sigemptyset(&pass.sa_mask);
  sigaction(SIGUSR2, &pass, nullptr);
  std::string why = "tracing is not supported on this architecture";
  pid_t pid = -1;
  // Track's requests stay held (as since before fork) while the command
  // starts: one would cut the start-up handshake short.
#if defined(__x86_64__)
  pid = start_traced(command, why);
#endif
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (pid < 0) {
    send_message(out, kUnavailableMessage, why);
    _exit(0);
  }

  TraceResult result;
  TraceLoop loop(result, pid, options.keeping);
  bool announced = false, passed = false;
  while (!loop.woken()) {
    if (pass_asked != 0 && !passed) {
      // Once: a second signal to track stops the tracing instead.
      loop.pass_on(pass_asked);
      passed = true;
      send_message(out, kPassedMessage, "");
      continue;
    }
    if (loop.command_ended() && !announced) {
      // Calls made before the command's end are still to be read.
      loop.drain();
      loop.await_ending();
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
  // What is left running is no longer the command's run: a signal to
  // track from here on is not passed on to it.
  set_action(SIGUSR1, SIG_IGN);
  set_action(SIGUSR2, SIG_IGN);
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

}  // namespace quarvel_cli
