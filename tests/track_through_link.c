/* An installer that makes a symbolic link and then creates a file through
 * it, as `ln -s target link; echo x >link` does, with no process or thread
 * beside it unless asked: only the link is named at the call that makes
 * the file.
 *
 * Usage: track_through_link TARGET LINK [thread]
 *   makes LINK leading to TARGET, then opens LINK with O_CREAT | O_WRONLY
 *   and writes "made\n" at its start; with "thread", a thread is started
 *   and ended first. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void *nothing(void *unused) { return unused; }

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: track_through_link TARGET LINK [thread]\n");
    return 2;
  }
  if (argc > 3 && strcmp(argv[3], "thread") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, nothing, NULL) != 0 || pthread_join(thread, NULL) != 0) {
      fprintf(stderr, "track_through_link: no thread\n");
      return 1;
    }
  }
  if (symlink(argv[1], argv[2]) != 0) {
    fprintf(stderr, "track_through_link: %s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  int fd = open(argv[2], O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, "made\n", 5) != 5 || close(fd) != 0) {
    fprintf(stderr, "track_through_link: %s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  return 0;
}
