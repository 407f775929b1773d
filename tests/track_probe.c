/* An installer that reaches its files in every way that tracing must follow:
 * a forked and exec'd child, a second thread, a relative name after chdir,
 * openat with a directory descriptor, a temporary file renamed into place,
 * an unnamed file linked in, a file made and deleted again, a symbolic link
 * made with symlinkat, and a write outside the root. io_uring, whose
 * requests would change paths unseen, must be refused with ENOSYS.
 *
 * Usage: track_probe ROOT OUTSIDE. Built by the tests, also statically, so
 * that a program that no library preloading could reach is traced too. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *root;

static void fail(const char *what) {
  fprintf(stderr, "track_probe: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void put(int dirfd, const char *name) {
  int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(name);
  if (write(fd, name, strlen(name)) < 0) fail(name);
  close(fd);
}

static void *in_thread(void *unused) {
  (void)unused;
  char path[4096];
  snprintf(path, sizeof path, "%s/threaded", root);
  put(AT_FDCWD, path);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  root = argv[1];
  char path[4096];

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    snprintf(path, sizeof path, "echo forked >'%s/forked'", root);
    execl("/bin/sh", "sh", "-c", path, (char *)NULL);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || status != 0) fail("child");

  pthread_t thread;
  if (pthread_create(&thread, NULL, in_thread, NULL) != 0) fail("thread");
  pthread_join(thread, NULL);

  if (chdir(root) != 0) fail("chdir");
  if (mkdir("rel", 0755) != 0) fail("mkdir");
  put(AT_FDCWD, "rel/relative");

  int dir = open("rel", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail("open rel");
  /* Leave the directory: names below go through the descriptor only. */
  if (chdir("/") != 0) fail("chdir /");
  put(dir, "at");
  put(dir, ".partial");
  if (renameat(dir, ".partial", dir, "renamed") != 0) fail("renameat");
  put(dir, "scratch");
  if (unlinkat(dir, "scratch", 0) != 0) fail("unlinkat");
  if (symlinkat("at", dir, "link") != 0) fail("symlinkat");

  int unnamed = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (unnamed >= 0) {
    if (write(unnamed, "x", 1) != 1) fail("write");
    snprintf(path, sizeof path, "/proc/self/fd/%d", unnamed);
    if (linkat(AT_FDCWD, path, dir, "linked", AT_SYMLINK_FOLLOW) != 0) fail("linkat");
    close(unnamed);
  } else {
    put(dir, "linked"); /* a file system without unnamed files */
  }
  close(dir);

  snprintf(path, sizeof path, "%s/written-outside", argv[2]);
  put(AT_FDCWD, path);

  /* io_uring_setup(1, NULL): refused outright, not merely failing on the
   * null parameters (EFAULT). */
  if (syscall(425, 1, NULL) != -1 || errno != ENOSYS) {
    fprintf(stderr, "track_probe: io_uring was not refused: %s\n", strerror(errno));
    return 3;
  }
  return 0;
}
