// An example installer built on the quarvel registry.
//
//   example_installer ROOT PRODUCT
//
// It installs a small product, "hello", into ROOT and records everything it
// puts there, so that `zubo_uninstall PRODUCT` can remove it again:
//
//   component "base" (the default, created first)
//     option "program":  bin/hello (a shell script), bin/hi -> hello,
//                        var/hello.fifo, and the directories bin and var
//     option "docs":     share/doc/hello/README and the gzip-compressed
//                        share/doc/hello/changelog.gz, and their directories
//     scripts:           a pre-uninstall script that deletes the log that
//                        bin/hello writes, a post-uninstall script that
//                        says goodbye
//   component "extras"
//     option "samples":  share/hello/samples/greeting.txt and its directories
//
// The pattern to copy: create the product, then for every item install it
// on disk first and register it right after with option_register_path (the
// registry looks at the item itself: its type, its digest, its link
// target). Register directories too, so that the uninstaller removes them
// once they are empty; never register ROOT itself, which the uninstaller
// removes when the product is gone and ROOT is empty. Then deploy the
// uninstaller that ships with the installer, so that the product can be
// removed on a machine that has no zubo_uninstall of its own. Close the
// product at the end, also after a failure, so that whatever was installed
// up to then is recorded and can be removed.
//
// The registry lives below $HOME/.zubo; the manifest is written to
// ROOT/.manifest/PRODUCT.xml when the product is closed. The deployed
// uninstaller and its catalog go below $HOME/.zubo/installed, and
// ROOT/uninstall runs it: `sh ROOT/uninstall` removes the product,
// `sh ROOT/uninstall COMPONENT` one component, `sh ROOT/uninstall -l`
// lists the components.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "quarvel/quarvel.h"

namespace {

const char *const kHelloScript =
    "#!/bin/sh\n"
    "# Greets, and keeps a log next to the product.\n"
    "here=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
    "echo \"Hello, ${1:-world}!\"\n"
    "date >>\"$here/var/hello.log\"\n";

const char *const kReadme =
    "hello greets whoever it is told to greet.\n"
    "Run bin/hello NAME, or bin/hi NAME.\n";

const char *const kChangelog =
    "1.0: first release.\n"
    "0.9: greets the world by default.\n";

const char *const kGreeting = "Hello from the samples!\n";

// The uninstaller and its catalogs (one directory per language, each with
// LC_MESSAGES/zubo-uninstall.mo) that this installer carries in its
// payload; here, the ones built with it.
const char *const kUninstaller = EXAMPLE_UNINSTALLER;
const char *const kLocaleDir = EXAMPLE_LOCALE_DIR;

// Runs from ROOT before anything is removed: bin/hello leaves a log that
// the installer never registered, so the product cleans it up itself.
const char *const kPreUninstall = "rm -f var/hello.log\n";
const char *const kPostUninstall = "echo 'hello has been removed.'\n";

class Installer {
 public:
  explicit Installer(std::string root) : root_(std::move(root)) {}

  // Every step reports its own failure on standard error and makes the
  // final result 1; later steps still run.
  bool ok() const { return ok_; }

  std::string path(const char *relative) const { return root_ + "/" + relative; }

  // A directory below ROOT (mode 0755; an existing one is fine).
  void make_directory(registry_option *option, const char *relative) {
    std::string full = path(relative);
    if (mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir", full);
    record(option, full);
  }

  // A regular file with `content` and the permission bits `mode`.
  void install_file(registry_option *option, const char *relative, const char *content,
                    mode_t mode) {
    std::string full = path(relative);
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open", full);
    size_t size = strlen(content);
    bool written = write(fd, content, size) == static_cast<ssize_t>(size);
    if (fchmod(fd, mode) != 0) written = false;
    if (close(fd) != 0 || !written) return fail("write", full);
    registry_entry *entry = record(option, full);
    // The registry records 0644 unless told otherwise.
    if (entry != nullptr && mode != 0644) entry_set_mode(entry, mode);
  }

  // A gzip-compressed file: the registry records the digest of what it
  // decompresses to, so a later check compares contents, not compression.
  void install_gzip_file(registry_option *option, const char *relative, const char *content) {
    std::string full = path(relative);
    gzFile file = gzopen(full.c_str(), "wb9");
    if (file == nullptr) return fail("gzopen", full);
    unsigned size = static_cast<unsigned>(strlen(content));
    bool written = gzwrite(file, content, size) == static_cast<int>(size);
    if (gzclose(file) != Z_OK || !written) return fail("gzwrite", full);
    record(option, full);
  }

  // A symbolic link; `target` is stored as given (here relative, so that
  // the link keeps working if ROOT is moved).
  void install_symlink(registry_option *option, const char *relative, const char *target) {
    std::string full = path(relative);
    unlink(full.c_str());
    if (symlink(target, full.c_str()) != 0) return fail("symlink", full);
    record(option, full);
  }

  void install_fifo(registry_option *option, const char *relative) {
    std::string full = path(relative);
    unlink(full.c_str());
    if (mkfifo(full.c_str(), 0644) != 0) return fail("mkfifo", full);
    record(option, full);
  }

  void add_script(registry_component *component, script_phase phase, const char *name,
                  const char *body) {
    if (component_add_script(component, phase, name, body) != 0) {
      fprintf(stderr, "example_installer: could not add the script %s\n", name);
      ok_ = false;
    }
  }

  void fail(const char *what, const std::string &full) {
    fprintf(stderr, "example_installer: %s %s: %s\n", what, full.c_str(), strerror(errno));
    ok_ = false;
  }

 private:
  // Registers a path that was just installed. The full path is passed; the
  // registry stores paths below ROOT relative to it.
  registry_entry *record(registry_option *option, const std::string &full) {
    registry_entry *entry = option_register_path(option, full.c_str(), nullptr);
    if (entry == nullptr) {
      fprintf(stderr, "example_installer: could not register %s\n", full.c_str());
      ok_ = false;
    }
    return entry;
  }

  std::string root_;
  bool ok_ = true;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || argv[1][0] != '/') {
    fprintf(stderr, "usage: example_installer ROOT PRODUCT\n(ROOT is an absolute path)\n");
    return 2;
  }
  const char *root = argv[1];
  const char *name = argv[2];

  // The installation directory itself; the registry adds ROOT/.manifest.
  if (mkdir(root, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "example_installer: mkdir %s: %s\n", root, strerror(errno));
    return 1;
  }
  registry_product *product =
      registry_create_product(name, root, "Hello, an example product",
                              "https://example.com/hello/updates");
  if (product == nullptr) {
    fprintf(stderr, "example_installer: could not create the product %s\n", name);
    return 1;
  }

  // The first component created is the default one, removed last.
  registry_component *base = component_create(product, "base", "1.0");
  registry_component *extras = component_create(product, "extras", "1.0");
  registry_option *program = base ? option_create(base, "program") : nullptr;
  registry_option *docs = base ? option_create(base, "docs") : nullptr;
  registry_option *samples = extras ? option_create(extras, "samples") : nullptr;
  if (program == nullptr || docs == nullptr || samples == nullptr) {
    fprintf(stderr, "example_installer: could not create the components\n");
    registry_close_product(product);
    return 1;
  }

  Installer installer(root);

  installer.make_directory(program, "bin");
  installer.install_file(program, "bin/hello", kHelloScript, 0755);
  installer.install_symlink(program, "bin/hi", "hello");
  installer.make_directory(program, "var");
  installer.install_fifo(program, "var/hello.fifo");

  installer.make_directory(docs, "share");
  installer.make_directory(docs, "share/doc");
  installer.make_directory(docs, "share/doc/hello");
  installer.install_file(docs, "share/doc/hello/README", kReadme, 0644);
  installer.install_gzip_file(docs, "share/doc/hello/changelog.gz", kChangelog);

  // share is already recorded by docs; registering it again here would
  // move it into samples, so only the directories of its own are added.
  installer.make_directory(samples, "share/hello");
  installer.make_directory(samples, "share/hello/samples");
  installer.install_file(samples, "share/hello/samples/greeting.txt", kGreeting, 0644);

  installer.add_script(base, PHASE_PRE_UNINSTALL, "hello-pre-uninstall", kPreUninstall);
  installer.add_script(base, PHASE_POST_UNINSTALL, "hello-post-uninstall", kPostUninstall);

  // Installs the uninstaller below $HOME/.zubo/installed unless the same or
  // a newer version is there already, with its catalog for $LANG, and
  // writes ROOT/uninstall. It reports its own failures on standard error;
  // the product stays removable with any zubo_uninstall on the search path.
  deploy_uninstaller(product, kUninstaller, kLocaleDir);

  // Writes ROOT/.manifest/PRODUCT.xml.
  if (registry_close_product(product) != 0) {
    fprintf(stderr, "example_installer: could not write the registry of %s\n", name);
    return 1;
  }
  if (!installer.ok()) return 1;
  printf("Installed %s into %s.\n", name, root);
  return 0;
}
