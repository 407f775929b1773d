/*
 * Forks a child onto a new pseudo-terminal and gathers what it writes there, and to a pipe for
 * standard output, until both are closed; then it reaps the child. The form for a program builds
 * an argument list and hands the form for a function a body that calls execv(). The parent has to
 * close its own copies of the child's ends, or the end of the output would not show.
 */
#include "terminal_run.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace quarvel_test {

namespace {

// Reads what is there on `fd` into `sink`; false at its end (a terminal
// whose other side is closed reports EIO).
bool drain(int fd, std::string &sink) {
  char buffer[65536];
  for (;;) {
    // One successful read per call; having nothing to read at the moment (EAGAIN) still counts as
    // open.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

TerminalRun run_on_terminal(const std::function<int()> &body, const TerminalOptions &options) {
  TerminalRun result;
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = options.columns;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return result;
  }
  struct termios raw {};
  tcgetattr(slave, &raw);
  // Without raw mode the terminal would turn a newline into a carriage return and a newline.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return result;

  pid_t pid = fork();
  if (pid == 0) {
    // Only a session leader can take a controlling terminal, so this comes before TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(options.stdout_on_terminal ? slave : out_pipe[1], 1);
    dup2(slave, 2);
    for (int fd : {null, slave, master, out_pipe[0], out_pipe[1]}) close(fd);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) signal(sig, SIG_DFL);
    if (options.term)
      setenv("TERM", options.term->c_str(), 1);
    else
      unsetenv("TERM");
    for (const auto &[name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    _exit(body());
  }
  close(slave);
  close(out_pipe[1]);
  fcntl(master, F_SETFL, O_NONBLOCK);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);

  if (options.terminate_when) {
    // 2000 rounds of 5 ms make up the 10 s.
    for (int i = 0; i < 2000 && !result.terminated; ++i) {
      drain(master, result.terminal);
      result.terminated = options.terminate_when(pid);
      if (!result.terminated) usleep(5000);
    }
    kill(pid, SIGTERM);
  }

  bool terminal_open = true, out_open = true;
  while (terminal_open || out_open) {
    // poll() skips a negative descriptor, so a closed side drops out.
    struct pollfd fds[2] = {{terminal_open ? master : -1, POLLIN, 0},
                            {out_open ? out_pipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 10000) <= 0) break;
    if (fds[0].revents != 0) terminal_open = drain(master, result.terminal);
    if (fds[1].revents != 0) out_open = drain(out_pipe[0], result.out);
  }
  close(master);
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by SIGTERM (15) gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TerminalRun run_on_terminal(const std::string &program, const std::vector<std::string> &args,
                            const TerminalOptions &options) {
  std::vector<std::string> argv_store = {program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers lead into argv_store, which must stay unchanged until execv().
  for (auto &a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run_on_terminal(
      [&argv]() -> int {
        execv(argv[0], argv.data());
        return 127;
      },
      options);
}

bool starts_clean(const std::string &terminal, const std::string &line) {
  bool found = false;
  for (size_t at = terminal.find(line); at != std::string::npos; at = terminal.find(line, at + 1)) {
    found = true;
    // The four bytes before the line are compared with kErase, hence the check that there are
    // four.
    bool clean = at == 0 || terminal[at - 1] == '\n' ||
                 (at >= 4 && terminal.compare(at - 4, 4, kErase) == 0);
    if (!clean) return false;
  }
  return found;
}

}  // namespace quarvel_test
