// quarvel track and the processes of its command: a daemon that the
// command leaves running neither holds track nor goes unnamed, --wait
// waits for it, and a signal to track that the command ignores still ends
// track, with what was made recorded.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Kills the process whose pid a file holds, once it is known, when the
// test ends however it ends: a daemon of a test must not outlive it.
class KilledAtTheEnd {
 public:
  explicit KilledAtTheEnd(std::string pid_file) : pid_file_(std::move(pid_file)) {}
  ~KilledAtTheEnd() {
    pid_t pid = this->pid();
    if (pid > 0) kill(pid, SIGKILL);
  }
  KilledAtTheEnd(const KilledAtTheEnd &) = delete;
  KilledAtTheEnd &operator=(const KilledAtTheEnd &) = delete;

  pid_t pid() const {
    if (!exists(pid_file_)) return 0;
    std::string text = read_file(pid_file_);
    return text.empty() || text.back() != '\n' ? 0 : static_cast<pid_t>(std::stol(text));
  }
  // Waits until the file names the process.
  bool known() const {
    return wait_until([&] { return pid() > 0; }, 30);
  }
  bool gone() const {
    return wait_until([&] { return kill(pid(), 0) != 0 && errno == ESRCH; }, 30);
  }

 private:
  std::string pid_file_;
};

// Whether a process has ended: gone, or a zombie not yet reaped.
bool ended(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  if (!exists(path)) return true;
  std::string stat = read_file(path);
  size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.compare(name_end, 4, ") Z ") == 0;
}

// A child of `parent` running `name`, or 0.
pid_t child_named(pid_t parent, const std::string &name) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path().string() + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    if (stat.substr(open + 1, close - open - 1) == name &&
        atol(stat.c_str() + close + 4) == static_cast<long>(parent))
      return static_cast<pid_t>(std::stol(pid));
  }
  return 0;
}

class CliTrackProcesses : public CliTrack {
 protected:
  void SetUp() override {
    CliTrack::SetUp();
    fifo_ = dir() + "/go";
    pid_file_ = dir() + "/daemon.pid";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  // A command that leaves a daemon in a session of its own, away from
  // track's output: the daemon makes `early`, says its pid, then does
  // `then` and makes `late`. The command ends once the daemon has said its
  // pid.
  std::vector<std::string> daemon_command(const std::string &then = "read line <\"$1\"") const {
    return {"--", "sh", "-c",
            "touch \"$ROOT/made\"; "
            "setsid sh -c 'touch \"$ROOT/early\"; echo $$ >\"$0.tmp\"; mv \"$0.tmp\" \"$0\"; " +
                then + "; touch \"$ROOT/late\"' \"$0\" \"$1\" </dev/null >/dev/null 2>&1 & "
                       "while [ ! -e \"$0\" ]; do sleep 0.01; done",
            pid_file_, fifo_};
  }
  void let_the_daemon_go_on() const {
    int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
  }
  bool recorded(const std::string &name) const {
    std::vector<std::string> got = entries();
    return std::find(got.begin(), got.end(), "file " + root_ + "/" + name) != got.end();
  }

  std::string fifo_, pid_file_;
};

// Track ends with the command; the daemon is named, with the hint that
// --wait records what it makes, what it made by then is recorded, and its
// calls go on working afterwards, unrecorded.
TEST_F(CliTrackProcesses, ADaemonLeftRunningIsNamedAndDoesNotHoldTrack) {
  KilledAtTheEnd daemon(pid_file_);
  // Were track to wait for the daemon, which waits for this test, the time
  // limit would end it (status 137).
  RunResult r = track(daemon_command());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(daemon.known());
  EXPECT_NE(r.err.find("quarvel: 1 process of the command's is still running; it is no longer "
                       "followed, and what it makes from now on is not recorded:\n  " +
                       std::to_string(daemon.pid()) + "  sh -c touch "),
            std::string::npos)
      << r.err;
  // And how to have it recorded, after the list.
  EXPECT_NE(r.err.find("\nquarvel: to record what such a process makes, run track with --wait, "
                       "which waits for it\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(recorded("made"));
  EXPECT_TRUE(recorded("early"));
  let_the_daemon_go_on();
  ASSERT_TRUE(daemon.gone());
  EXPECT_TRUE(exists(root_ + "/late")) << "the daemon's calls failed once track had ended";
  EXPECT_FALSE(recorded("late"));
}

TEST_F(CliTrackProcesses, WithWaitTrackWaitsForTheDaemonAndRecordsWhatItMade) {
  KilledAtTheEnd daemon(pid_file_);
  std::vector<std::string> args = daemon_command();
  args.insert(args.begin(), "--wait");
  auto child = spawn(quarvel_path(), track_args(args), env());
  ASSERT_TRUE(daemon.known());
  let_the_daemon_go_on();
  RunResult r = child->finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("still running"), std::string::npos) << r.err;
  EXPECT_TRUE(recorded("made"));
  EXPECT_TRUE(recorded("early"));
  EXPECT_TRUE(recorded("late"));
}

// A command that makes file after file is held on one CPU with the tracer
// while it does; it still finds the CPUs it was given, in its own thread,
// in a new thread and in a new process.
TEST_F(CliTrackProcesses, ACommandThatMakesManyFilesSeesTheCpusItWasGiven) {
  cpu_set_t given;
  CPU_ZERO(&given);
  ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
  if (CPU_COUNT(&given) < 2) GTEST_SKIP() << "one CPU: holding a command on one changes nothing";
  std::string probe = dir() + "/track_cpus";
  RunResult built = run("cc", {"-O1", "-pthread", "-o", probe,
                               std::string(QUARVEL_SOURCE_DIR) + "/tests/track_cpus.c"});
  if (built.status != 0) GTEST_SKIP() << "this toolchain cannot build the probe: " << built.err;
  std::string counts = dir() + "/counts";
  RunResult r = track({"--", probe, root_, "200", counts});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string n = std::to_string(CPU_COUNT(&given));
  EXPECT_EQ(read_file(counts), n + "\n" + n + "\n" + n + "\n");
  EXPECT_EQ(entries().size(), 200u);
}

// On a terminal, --wait says for which processes it waits.
TEST_F(CliTrackProcesses, WithWaitOnATerminalTrackSaysForWhatItWaits) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::vector<std::string> args = daemon_command("sleep 1");
  args.insert(args.begin(), "--wait");
  args = track_args(args);
  RunOptions options = env();
  RunResult r = run_in_child([&]() -> int {
    for (const auto &[name, value] : options.env) setenv(name.c_str(), value->c_str(), 1);
    dup2(slave, STDERR_FILENO);
    std::vector<char *> argv{const_cast<char *>(quarvel_path())};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(quarvel_path(), argv.data());
    return 98;
  });
  close(slave);
  KilledAtTheEnd daemon(pid_file_);
  ASSERT_EQ(r.status, 0);
  std::string said;
  char buffer[4096];
  fcntl(master, F_SETFL, O_NONBLOCK);
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
  close(master);
  ASSERT_TRUE(daemon.known());
  // The daemon, and the sleep it may have started by then.
  EXPECT_NE(said.find("quarvel: waiting for the "), std::string::npos) << said;
  EXPECT_NE(said.find(" that the command left running (a second interrupt stops the waiting):\r\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("\r\n  " + std::to_string(daemon.pid()) + "  sh -c touch"), std::string::npos)
      << said;
  EXPECT_TRUE(recorded("late"));
}

// A signal to track that the command does not end at: passed on all the
// same, and after the grace time, or at once at a second signal, track
// stops following the command, records what it made and ends with 128 + N.
// The command is left running, and named.
struct SignalCase {
  int signal_number;
  bool twice;
};

void PrintTo(const SignalCase &c, std::ostream *os) {
  *os << strsignal(c.signal_number) << (c.twice ? " twice" : " once");
}

class CliTrackSignals : public CliTrackProcesses,
                        public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliTrackSignals, ASignalThatTheCommandDoesNotEndAtStillEndsTrack) {
  const SignalCase &c = GetParam();
  std::string number = std::to_string(c.signal_number);
  std::string heard = dir() + "/heard";
  // Ignored when sent once, so that only the grace time ends the wait; when
  // sent twice, heard (which shows it was passed on) and not acted on.
  std::string trap = c.twice ? "trap 'echo x >>\"$1\"' " + number + "; " : "trap '' " + number + "; ";
  KilledAtTheEnd command(pid_file_);
  auto child = spawn(quarvel_path(),
                     track_args({"--", "sh", "-c",
                                 "exec </dev/null >/dev/null 2>&1; " + trap + "touch \"$ROOT/made\"; echo $$ >\"$0\"; "
                                        "while :; do sleep 0.1; done",
                                 pid_file_, heard}),
                     env());
  ASSERT_TRUE(command.known());
  ASSERT_EQ(kill(child->pid(), c.signal_number), 0);
  if (c.twice) {
    ASSERT_TRUE(wait_until([&] { return exists(heard); }, 30));
    ASSERT_EQ(kill(child->pid(), c.signal_number), 0);
  }
  RunResult r = child->finish();
  EXPECT_EQ(r.status, 128 + c.signal_number) << r.err;
  EXPECT_NE(r.err.find("quarvel: signal " + number +
                       ": the command was still running; track stopped following it, and what "
                       "it made until then is recorded\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\n  " + std::to_string(command.pid()) + "  sh -c exec"), std::string::npos)
      << r.err;
  EXPECT_TRUE(recorded("made"));
  EXPECT_EQ(kill(command.pid(), 0), 0) << "the command was not left running";
}

// A signal sent to track (by kill, timeout or a supervisor) reaches every
// process of the command, as an interrupt at the terminal reaches the
// whole foreground group: the shell's child ends, and with it the shell,
// by itself, before the grace time (whose message would name the signal)
// and with nothing left running.
class CliTrackSignalReach : public CliTrackProcesses, public ::testing::WithParamInterface<int> {
};

TEST_P(CliTrackSignalReach, ASignalReachesTheChildTheShellWaitsFor) {
  int n = GetParam();
  std::string sleep_file = dir() + "/sleep.pid";
  KilledAtTheEnd shell(pid_file_), sleeper(sleep_file);
  auto child = spawn(quarvel_path(),
                     track_args({"--", "sh", "-c",
                                 "exec </dev/null >/dev/null 2>&1; mkdir -p \"$ROOT/a\"; "
                                 "echo 1 >\"$ROOT/a/one\"; echo $$ >\"$0.tmp\"; "
                                 "mv \"$0.tmp\" \"$0\"; sleep 1000; echo 2 >\"$ROOT/a/two\"",
                                 pid_file_}),
                     env());
  ASSERT_TRUE(shell.known());
  pid_t sleep_pid = 0;
  ASSERT_TRUE(wait_until([&] { return (sleep_pid = child_named(shell.pid(), "sleep")) > 0; }, 30));
  write_file(sleep_file, std::to_string(sleep_pid) + "\n");
  ASSERT_EQ(kill(child->pid(), n), 0);
  RunResult r = child->finish();
  EXPECT_EQ(r.status, 128 + n) << r.err;
  EXPECT_EQ(r.err.find("the command was still running"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("still running"), std::string::npos) << r.err;
  EXPECT_TRUE(wait_until([&] { return ended(sleep_pid); }, 30)) << "sleep was left running";
  EXPECT_TRUE(wait_until([&] { return ended(shell.pid()); }, 30)) << "sh was left running";
  EXPECT_FALSE(exists(root_ + "/a/two"));
  EXPECT_TRUE(recorded("a/one"));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliTrackSignalReach, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

INSTANTIATE_TEST_SUITE_P(Signals, CliTrackSignals,
                         ::testing::Values(SignalCase{SIGTERM, false}, SignalCase{SIGHUP, true},
                                           SignalCase{SIGINT, true}),
                         PrintedName());

}  // namespace
