// Children are started with posix_spawn, which is safe in a program with
// threads; their pipes are close-on-exec in the parent, so that a child
// started by another thread meanwhile never holds one open. Whatever
// happens while it runs (a handler that throws, an allocation that fails),
// the pipes are closed and the child is waited for before run_child leaves.
#include "support/child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "support/messages.h"
#include "support/resources.h"

extern char **environ;

namespace quarvel {

namespace {

// Waits for the child when it goes out of scope, unless waited for already.
struct Reaper {
  pid_t pid = -1;
  int status = -1;
  void wait() {
    if (pid < 0) return;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
  ~Reaper() {
    int saved = errno;
    wait();
    errno = saved;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool made = false;
  ~SpawnActions() {
    if (made) posix_spawn_file_actions_destroy(&actions);
  }
};

// Gathers one pipe's text and hands it on line by line (or keeps it).
struct Stream {
  UniqueFd fd;
  ChildOutput use = ChildOutput::kDiscard;
  std::string pending;

  // Long lines are handed on in pieces of this size rather than gathered
  // without bound.
  static constexpr size_t kLineLimit = 64 * 1024;

  void take(const char *data, size_t size, std::string &captured) {
    if (use == ChildOutput::kCapture) {
      size_t room = kCaptureLimit - std::min(kCaptureLimit, captured.size());
      captured.append(data, std::min(room, size));
      return;
    }
    pending.append(data, size);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      report_output(pending.substr(start, end - start));
    pending.erase(0, start);
    while (pending.size() >= kLineLimit) {
      report_output(pending.substr(0, kLineLimit));
      pending.erase(0, kLineLimit);
    }
  }
  void finish() {
    if (use == ChildOutput::kReport && !pending.empty()) report_output(std::move(pending));
    pending.clear();
  }
};

bool piped(ChildOutput use) { return use == ChildOutput::kReport || use == ChildOutput::kCapture; }

// posix_spawn gives the reasons of a failed fork and of a failed execution
// alike; these are the ones of a process that could not be made at all.
bool no_process(int error) { return error == EAGAIN || error == ENOMEM; }

}  // namespace

ChildRun run_child(const std::vector<std::string> &argv, ChildOutput out, ChildOutput err) {
  ChildRun run;
  // Declared before the pipes, so that on the way out they are closed
  // first and a child blocked on a full pipe can end before it is waited for.
  Reaper child;
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  const bool shared = out == ChildOutput::kReport && err == ChildOutput::kReport;
  Stream streams[2];
  int child_ends[2] = {-1, -1};
  UniqueFd child_fds[2];
  ChildOutput uses[2] = {out, err};
  for (int i = 0; i < 2; ++i) {
    streams[i].use = uses[i];
    if (!piped(uses[i]) || (shared && i == 1)) continue;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return run;
    streams[i].fd.reset(ends[0]);
    child_fds[i].reset(ends[1]);
    child_ends[i] = ends[1];
  }
  if (shared) child_ends[1] = child_ends[0];

  SpawnActions actions;
  if (int error = posix_spawn_file_actions_init(&actions.actions)) {
    errno = error;
    return run;
  }
  actions.made = true;
  posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
  for (int i = 0; i < 2; ++i) {
    int target = i + 1;
    if (child_ends[i] >= 0)
      posix_spawn_file_actions_adddup2(&actions.actions, child_ends[i], target);
    else if (uses[i] == ChildOutput::kDiscard)
      posix_spawn_file_actions_addopen(&actions.actions, target, "/dev/null", O_WRONLY, 0);
  }

  // What the program printed so far must come before what the child prints.
  if (out == ChildOutput::kInherit || err == ChildOutput::kInherit) flush_output();
  int error = posix_spawnp(&child.pid, args[0], &actions.actions, nullptr, args.data(), environ);
  child_fds[0].reset();
  child_fds[1].reset();
  if (error != 0) {
    child.pid = -1;
    if (no_process(error)) {
      errno = error;
      return run;
    }
    run.started = true;
    run.status = 127 << 8;  // as a shell gives a command it could not run
    run.exec_error = error;
    return run;
  }
  run.started = true;

  struct pollfd polled[2];
  for (;;) {
    nfds_t count = 0;
    Stream *open_streams[2];
    for (Stream &stream : streams) {
      if (!stream.fd) continue;
      polled[count] = {stream.fd.get(), POLLIN, 0};
      open_streams[count++] = &stream;
    }
    if (count == 0) break;
    if (poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // the child is still waited for; what it prints further is lost
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(polled[i].fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        open_streams[i]->fd.reset();
        open_streams[i]->finish();
        continue;
      }
      open_streams[i]->take(buffer, static_cast<size_t>(got), run.captured);
    }
  }
  for (Stream &stream : streams) stream.fd.reset();
  child.wait();
  run.status = child.status;
  return run;
}

}  // namespace quarvel
