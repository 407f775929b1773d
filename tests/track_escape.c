/* An installer that tries to make files out of the tracer's sight, in one
 * way per run. Where the way is refused, it makes its files in plain sight
 * instead, as a program would that finds the feature missing; either way
 * every file it makes lies in ROOT.
 *
 * Usage: track_escape WAY ROOT, WAY one of
 *   seccomp    a filter of its own whose user notifications answer its opens
 *   untraced   a CLONE_UNTRACED child that makes its parent its tracer
 *   bind       a Unix socket bound to a name
 *   proc-self  a file made through /proc/self/fd/N/NAME
 *   name-race  a thread rewrites the name while another creates files
 *   cwd-race   a thread switches the shared working directory meanwhile
 *   core       a crash that dumps core into the working directory
 *   new-dir    a file made, beside a thread, through a link into a new
 *              directory in which no call names anything */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *root;
static volatile int done;

static void fail(const char *what) {
  fprintf(stderr, "track_escape: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void make(const char *name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", root, name);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(path);
  close(fd);
}

/* ---- seccomp: the listener lets every open through, unseen. */
static void *listen_for(void *arg) {
  int listener = *(int *)arg;
  struct seccomp_notif request;
  struct seccomp_notif_resp response;
  while (!done) {
    memset(&request, 0, sizeof request);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
    memset(&response, 0, sizeof response);
    response.id = request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  return NULL;
}

static void by_seccomp(void) {
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog filter = {sizeof program / sizeof program[0], program};
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  int listener = (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                              SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
  if (listener >= 0) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, listen_for, &listener) != 0) fail("thread");
  }
  make("through-a-listener");
}

/* ---- untraced: the child stops for its parent, which lets it go on. */
static void by_untraced_child(void) {
  long pid = syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0);
  if (pid < 0) pid = fork();
  if (pid < 0) fail("clone");
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) == 0) raise(SIGSTOP);
    make("untraced");
    _exit(0);
  }
  int status = 0;
  while (waitpid((pid_t)pid, &status, __WALL) == (pid_t)pid && WIFSTOPPED(status)) {
    int sig = WSTOPSIG(status);
    if (sig == SIGSTOP) {
      ptrace(PTRACE_SETOPTIONS, (pid_t)pid, NULL, (void *)(long)PTRACE_O_TRACESECCOMP);
      sig = 0;
    } else if (sig == SIGTRAP) {
      sig = 0;
    }
    ptrace(PTRACE_CONT, (pid_t)pid, NULL, (void *)(long)sig);
  }
}

static void by_bind(void) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (chdir(root) != 0) fail("chdir");
  strcpy(address.sun_path, "socket");
  if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0) fail("bind");
  close(fd);
}

static void by_proc_self(void) {
  int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail("open root");
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d/through-proc", dir);
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail(path);
  close(fd);
  close(dir);
}

/* ---- name-race: the letter after the root flips between a and b. */
static char racing[4096];
static size_t flip_at;

static void *flip_name(void *unused) {
  (void)unused;
  volatile char *letter = &racing[flip_at];  /* stored at every turn */
  while (!done) *letter = *letter == 'a' ? 'b' : 'a';
  return NULL;
}

static void by_name_race(void) {
  snprintf(racing, sizeof racing, "%s/a-0000", root);
  flip_at = strlen(root) + 1;
  pthread_t thread;
  if (pthread_create(&thread, NULL, flip_name, NULL) != 0) fail("thread");
  for (int i = 0; i < 2000; ++i) {
    snprintf(racing + flip_at + 2, 5, "%04d", i);
    int fd = open(racing, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  done = 1;
  pthread_join(thread, NULL);
}

/* ---- cwd-race: the working directory flips between x and y. */
static char x_dir[4096], y_dir[4096];

static void *flip_directory(void *unused) {
  (void)unused;
  for (int i = 0; !done; ++i)
    if (chdir(i % 2 ? x_dir : y_dir) != 0) fail("chdir");
  return NULL;
}

static void by_cwd_race(void) {
  snprintf(x_dir, sizeof x_dir, "%s/x", root);
  snprintf(y_dir, sizeof y_dir, "%s/y", root);
  if (mkdir(x_dir, 0755) != 0 || mkdir(y_dir, 0755) != 0) fail("mkdir");
  if (chdir(x_dir) != 0) fail("chdir");
  pthread_t thread;
  if (pthread_create(&thread, NULL, flip_directory, NULL) != 0) fail("thread");
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "f%04d", i);
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  done = 1;
  pthread_join(thread, NULL);
}

/* ---- new-dir: the open names the link, which was noted when it was made;
 * the file appears in the new directory "d", where nothing was named. */
static void *wait_for_the_end(void *unused) {
  (void)unused;
  while (!done) usleep(1000);
  return NULL;
}

static void by_new_directory(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, wait_for_the_end, NULL) != 0) fail("thread");
  char path[4096];
  snprintf(path, sizeof path, "%s/link", root);
  if (symlink("d/file", path) != 0) fail("symlink");
  snprintf(path, sizeof path, "%s/d", root);
  if (mkdir(path, 0755) != 0) fail("mkdir");
  make("link");
  done = 1;
  pthread_join(thread, NULL);
}

static void by_core(void) {
  if (chdir(root) != 0) fail("chdir");
  make("before-the-crash");
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) abort();
  int status = 0;
  waitpid(pid, &status, 0);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  root = argv[2];
  const char *way = argv[1];
  if (strcmp(way, "seccomp") == 0) by_seccomp();
  else if (strcmp(way, "untraced") == 0) by_untraced_child();
  else if (strcmp(way, "bind") == 0) by_bind();
  else if (strcmp(way, "proc-self") == 0) by_proc_self();
  else if (strcmp(way, "name-race") == 0) by_name_race();
  else if (strcmp(way, "cwd-race") == 0) by_cwd_race();
  else if (strcmp(way, "core") == 0) by_core();
  else if (strcmp(way, "new-dir") == 0) by_new_directory();
  else return 2;
  return 0;
}
