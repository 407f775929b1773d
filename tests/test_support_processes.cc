// The process helpers of test_support.h: starting the built commands and
// other programs with their output captured, running a body in a forked
// child, running as another account, and looking at a running process
// through /proc.
#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "test_support.h"

namespace quarvel_test {

namespace {

double monotonic_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads both pipes until they close. With a deadline (monotonic seconds),
// kills `pid` once it has passed and stops reading: what the child left
// running may hold the pipes open.
void collect_output(int out_fd, int err_fd, RunResult &result, pid_t pid = 0, double deadline = 0) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline > 0) {
      double left = deadline - monotonic_seconds();
      if (left <= 0) {
        kill(pid, SIGKILL);
        for (struct pollfd &f : fds)
          if (f.fd >= 0) close(f.fd);
        return;
      }
      wait_ms = static_cast<int>(left * 1000) + 1;
    }
    int ready = poll(fds, 2, wait_ms);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::unique_ptr<Child> spawn(const std::string &program, const std::vector<std::string> &args,
                             const RunOptions &options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) return nullptr;
  std::vector<std::string> argv_store = options.wrapper;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      close(fd);
    // The test runner ignores SIGPIPE and may have changed more.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    for (const auto &[name, value] : options.env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t ignored = write(in_pipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  return std::make_unique<Child>(pid, out_pipe[0], err_pipe[0], options.time_limit);
}

Child::Child(pid_t pid, int out_fd, int err_fd, double time_limit)
    : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {
  if (time_limit > 0) deadline_ = monotonic_seconds() + time_limit;
}

Child::~Child() {
  if (!finished_) {
    kill(pid_, SIGKILL);
    finish();
  }
}

bool Child::read_some_output() {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    result_.out.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

RunResult Child::finish() {
  if (finished_) return result_;
  finished_ = true;
  collect_output(out_fd_, err_fd_, result_, pid_, deadline_);
  int status = 0;
  waitpid(pid_, &status, 0);
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

std::vector<std::string> as_account(unsigned uid, unsigned gid) {
  return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
          "--clear-groups"};
}

RunResult run(const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options) {
  std::unique_ptr<Child> child = spawn(program, args, options);
  if (!child) return RunResult{};
  return child->finish();
}

char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the command name, which is in parentheses.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return 0;
  return stat[close_paren + 2];
}

uint64_t process_signal_mask(pid_t pid, const char *field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line, prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return strtoull(line.c_str() + prefix.size(), nullptr, 16);
  }
  return 0;
}

bool waiting_for_lock(pid_t pid) {
  // "1: -> FLOCK  ADVISORY  WRITE 5678 fe:00:123 0 EOF" for a waiter.
  std::istringstream locks(read_file("/proc/locks"));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, type, kind, mode, owner;
    fields >> number >> arrow >> type >> kind >> mode >> owner;
    if (arrow == "->" && owner == std::to_string(pid)) return true;
  }
  return false;
}

bool wait_until(const std::function<bool()> &condition, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
    if (condition()) return true;
    usleep(10000);
  }
  return condition();
}

RunResult run_in_child(const std::function<int()> &body) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    int status = body();
    fflush(nullptr);
    _exit(status);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  collect_output(out_pipe[0], err_pipe[0], result);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool drop_to_unprivileged_user() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
         geteuid() == 65534;
}

bool fake_account_databases(const std::string &dir, const std::string &passwd,
                            const std::string &group, RunOptions &options) {
#ifdef QUARVEL_NSS_WRAPPER
  write_file(dir + "/passwd", passwd);
  write_file(dir + "/group", group);
  options.env["LD_PRELOAD"] = QUARVEL_NSS_WRAPPER;
  options.env["NSS_WRAPPER_PASSWD"] = dir + "/passwd";
  options.env["NSS_WRAPPER_GROUP"] = dir + "/group";
  // A sanitized command wants its runtime first among the libraries it
  // loads; the one preloaded here comes before it.
  const char *asan = getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") +
      "verify_asan_link_order=0";
  return true;
#else
  (void)dir, (void)passwd, (void)group, (void)options;
  return false;
#endif
}

const char *uninstaller_path() { return ZUBO_UNINSTALL_PATH; }

RunResult run_uninstaller(const std::vector<std::string> &args, const RunOptions &options) {
  return run(uninstaller_path(), args, options);
}

const char *quarvel_path() { return QUARVEL_CLI_PATH; }

RunResult run_quarvel(const std::vector<std::string> &args, const RunOptions &options) {
  return run(quarvel_path(), args, options);
}

RunResult run_shell_script(const std::string &script, const RunOptions &options) {
  RunOptions with_path = options;
  if (with_path.env.count("PATH") == 0) {
    const char *path = getenv("PATH");
    with_path.env["PATH"] = std::string(QUARVEL_BINARY_DIR) + ":" + (path ? path : "/usr/bin:/bin");
  }
  return run("/bin/sh", {"-e", "-c", script}, with_path);
}

}  // namespace quarvel_test
