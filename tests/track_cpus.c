/* An installer that makes many files one after another and then asks how
 * many CPUs it may run on: in a new thread, in a new process, and then in
 * its own thread. It prints the three counts into OUT, one per line: its
 * own, the thread's and the process's.
 *
 * Usage: track_cpus DIR COUNT OUT */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static int cpus(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

static void *thread_cpus(void *out) {
  *(int *)out = cpus();
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: track_cpus DIR COUNT OUT\n");
    return 2;
  }
  int count = atoi(argv[2]);
  char name[4096];
  for (int i = 0; i < count; ++i) {
    snprintf(name, sizeof name, "%s/f%d", argv[1], i);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || close(fd) != 0) {
      fprintf(stderr, "track_cpus: %s: %s\n", name, strerror(errno));
      return 1;
    }
  }
  /* The new thread and process first, while the run of files has just
   * ended. */
  int own = -1, in_thread = -1, in_child = -1;
  pthread_t thread;
  if (pthread_create(&thread, NULL, thread_cpus, &in_thread) != 0 ||
      pthread_join(thread, NULL) != 0)
    return 1;
  int answer[2];
  if (pipe(answer) != 0) return 1;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    int n = cpus();
    _exit(write(answer[1], &n, sizeof n) == sizeof n ? 0 : 1);
  }
  close(answer[1]);
  int raw = 0;
  if (read(answer[0], &in_child, sizeof in_child) != sizeof in_child ||
      waitpid(child, &raw, 0) != child || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
    return 1;
  own = cpus();
  FILE *out = fopen(argv[3], "w");
  if (out == NULL) return 1;
  fprintf(out, "%d\n%d\n%d\n", own, in_thread, in_child);
  return fclose(out) == 0 ? 0 : 1;
}
