// Times whole commands side by side: runs each command of a set in turn,
// round after round, and prints the median wall time, the median CPU time
// (user and system, the command and all its children: on a machine shared
// with other work it varies less than the wall time) and the median peak
// resident memory of each, with the ratio of each command to the last one
// (the reference). A setup command may run before every measured run
// (for example to rebuild a tree that the command removes); it is not timed.
//
//   run_compare [--runs N] [--setup 'sh command'] -- 'cmd A' 'cmd B' ...
//
// Commands run through /bin/sh -c with their output discarded.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Sample {
  double seconds;
  double cpu_seconds;
  long max_rss_kib;
  int status;
};

Sample run_shell(const std::string &command, bool quiet) {
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                   static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  auto as_seconds = [](const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  double cpu = as_seconds(usage.ru_utime) + as_seconds(usage.ru_stime);
  return {seconds, cpu, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  std::string setup;
  std::vector<std::string> commands;
  bool in_commands = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (in_commands) {
      commands.push_back(arg);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else if (arg == "--setup" && i + 1 < argc) {
      setup = argv[++i];
    } else if (arg == "--") {
      in_commands = true;
    } else {
      fprintf(stderr, "usage: run_compare [--runs N] [--setup CMD] -- CMD...\n");
      return 2;
    }
  }
  if (commands.empty()) {
    fprintf(stderr, "run_compare: no command given\n");
    return 2;
  }
  std::vector<std::vector<Sample>> samples(commands.size());
  for (int round = 0; round < runs; ++round) {
    for (size_t c = 0; c < commands.size(); ++c) {
      if (!setup.empty() && run_shell(setup, true).status != 0) {
        fprintf(stderr, "run_compare: setup failed: %s\n", setup.c_str());
        return 1;
      }
      Sample s = run_shell(commands[c], true);
      if (s.status != 0)
        fprintf(stderr, "run_compare: exit status %d from: %s\n", s.status, commands[c].c_str());
      samples[c].push_back(s);
    }
  }
  std::vector<double> times, cpus;
  std::vector<long> memories;
  for (const auto &list : samples) {
    std::vector<double> t, u;
    std::vector<long> m;
    for (const Sample &s : list) {
      t.push_back(s.seconds);
      u.push_back(s.cpu_seconds);
      m.push_back(s.max_rss_kib);
    }
    times.push_back(median(t));
    cpus.push_back(median(u));
    memories.push_back(median(m));
  }
  printf("%-10s %-8s %-10s %-8s %-10s %-8s  %s\n", "median s", "ratio", "cpu s", "ratio",
         "peak KiB", "ratio", "command");
  for (size_t c = 0; c < commands.size(); ++c) {
    printf("%-10.4f %-8.3f %-10.4f %-8.3f %-10ld %-8.3f  %s\n", times[c], times[c] / times.back(),
           cpus[c], cpus.back() > 0 ? cpus[c] / cpus.back() : 0.0, memories[c],
           static_cast<double>(memories[c]) / static_cast<double>(memories.back()),
           commands[c].c_str());
  }
  return 0;
}
