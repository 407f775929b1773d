/* An installer that changes the user's items, as installers do, and keeps
 * each original through the C interface before it changes it. Built and
 * run by tests/uninstall_originals_test.cc.
 *
 *   keep_original_installer ROOT COMPONENT HOW PATH [HOW PATH]...
 *
 * installs product "app" (creating it, or adding COMPONENT to it) with
 * ROOT/bin/tool of its own and, for each HOW and PATH:
 *   append   appends a line to the file at PATH
 *   replace  writes a new file beside PATH and renames it over PATH
 *   chmod    makes PATH mode 0600
 *   delete   deletes PATH
 *   dir      replaces PATH by an empty directory
 *   aside    renames PATH to PATH.bak and writes a new PATH
 *   staged   copies PATH itself into ROOT/.manifest/originals/, as a
 *            tracer does, then replaces PATH by a link to "elsewhere"
 * Exits 1 with the library's reason when a call fails. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quarvel/quarvel.h>

static int fail(const char *what, const char *path) {
  const char *why = quarvel_last_error();
  fprintf(stderr, "%s %s: %s\n", what, path, why != NULL ? why : strerror(errno));
  return 1;
}

static int write_text(const char *path, const char *text, int flags) {
  int fd = open(path, O_WRONLY | O_CREAT | flags, 0644);
  if (fd < 0) return -1;
  ssize_t n = write(fd, text, strlen(text));
  close(fd);
  return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* Copies the file at `from` to `to` with its mode, as a tracer stages it. */
static int stage(const char *from, const char *to) {
  struct stat st;
  char buffer[4096];
  if (stat(from, &st) != 0) return -1;
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (in < 0 || out < 0) return -1;
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) return -1;
  close(in);
  fchmod(out, st.st_mode & 07777);
  close(out);
  return n < 0 ? -1 : 0;
}

static int change(const char *how, const char *path) {
  char other[4096];
  if (strcmp(how, "append") == 0) return write_text(path, "export PATH=$PATH:/opt/app\n", O_APPEND);
  if (strcmp(how, "replace") == 0) {
    snprintf(other, sizeof other, "%s.new", path);
    if (write_text(other, "defaults\n", O_TRUNC) != 0) return -1;
    return rename(other, path);
  }
  if (strcmp(how, "chmod") == 0) return chmod(path, 0600);
  if (strcmp(how, "delete") == 0) return unlink(path);
  if (strcmp(how, "dir") == 0) return unlink(path) == 0 ? mkdir(path, 0755) : -1;
  if (strcmp(how, "aside") == 0) {
    snprintf(other, sizeof other, "%s.bak", path);
    if (rename(path, other) != 0) return -1;
    return write_text(path, "defaults\n", O_TRUNC);
  }
  if (strcmp(how, "staged") == 0) {
    if (unlink(path) != 0) return -1;
    return symlink("elsewhere", path);
  }
  errno = EINVAL;
  return -1;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc % 2 != 1) {
    fprintf(stderr, "usage: %s ROOT COMPONENT [HOW PATH]...\n", argv[0]);
    return 2;
  }
  const char *root = argv[1];
  mkdir(root, 0755);
  registry_product *product = registry_open_product("app");
  if (product == NULL) product = registry_create_product("app", root, "A test app", "");
  if (product == NULL) return fail("create", root);
  registry_component *component = product_find_component(product, argv[2]);
  if (component == NULL) component = component_create(product, argv[2], "1.0");
  if (component == NULL) return fail("component", argv[2]);
  registry_option *option = component_find_option(component, "files");
  if (option == NULL) option = option_create(component, "files");
  if (option == NULL) return fail("option", argv[2]);

  char path[4096];
  snprintf(path, sizeof path, "%s/bin", root);
  /* The first component's; a later one leaves it where it is. */
  if (mkdir(path, 0755) == 0) option_register_path(option, path, NULL);
  snprintf(path, sizeof path, "%s/bin/%s", root, argv[2]);
  if (write_text(path, "#!/bin/sh\n", O_TRUNC) != 0 || !option_register_path(option, path, NULL))
    return fail("install", path);

  for (int i = 3; i + 1 < argc; i += 2) {
    const char *how = argv[i], *item = argv[i + 1];
    registry_entry *entry;
    if (strcmp(how, "staged") == 0) {
      char staged[4096];
      snprintf(staged, sizeof staged, "%s/.manifest/originals", root);
      mkdir(staged, 0700);
      snprintf(staged, sizeof staged, "%s/.manifest/originals/staged-%d", root, i);
      if (stage(item, staged) != 0) return fail("stage", item);
      if (change(how, item) != 0) return fail(how, item);
      entry = option_keep_original(option, item, staged);
      if (entry == NULL) return fail("keep", item);
    } else {
      entry = option_keep_original(option, item, NULL);
      if (entry == NULL) return fail("keep", item);
      if (change(how, item) != 0) return fail(how, item);
      entry_refresh(option, entry, NULL);
    }
  }
  if (registry_close_product(product) != 0) return fail("close", root);
  return 0;
}
