// Deploying the uninstaller: the shared program below
// ~/.zubo/installed/bin/<system>/<arch>, its message catalogs, and
// each product's "uninstall" script that finds and runs it.
//
// One deployed uninstaller serves every product, so it is never written in
// place: a new copy goes to a temporary file in the same directory and is
// renamed over the old one only when it is complete and executable. A copy
// cut short (a full disk, an interruption) or refused leaves the old one in
// service. The catalogs are replaced the same way.
//
// Versions are asked of the programs themselves ("--version"). The new
// uninstaller is asked through an executable copy in /tmp, since the file
// handed to us need not be executable where it lies (an installer's payload).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>

#include "deploy/api.h"
#include "quarvel/quarvel.h"
#include "registry/api.h"
#include "registry/locations.h"
#include "support/child.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/resources.h"
#include "support/text.h"

namespace quarvel {

namespace {

// Major, minor and patch. A number the program did not print counts as -1,
// lower than any it could print: an uninstaller that cannot say its version
// (it does not run, or prints something else) counts as older than one that
// can, so a broken deployed copy is replaced and a new one that cannot name
// its version is never installed over a working one.
struct Version {
  int major = -1, minor = -1, patch = -1;
  bool operator<(const Version &other) const {
    return std::tie(major, minor, patch) < std::tie(other.major, other.minor, other.patch);
  }
};

// Runs `path --version`, with the path as one argument of its own and no
// shell between. What it prints on standard error reaches the message
// handler line by line. A program that cannot be executed prints no
// version and so counts as older; the reason is a warning. None when no
// process could be made; the reason is then reported ("popen: ...") when
// `report_failure` is set.
std::optional<Version> query_version(const char *path, bool report_failure) {
  ChildRun run = run_child({path, "--version"}, ChildOutput::kCapture, ChildOutput::kReport);
  if (!run.started) {
    if (report_failure) report_errno("popen");
    return std::nullopt;
  }
  if (run.exec_error != 0)
    warn("Could not run %s to ask its version: %s", path, strerror(run.exec_error));
  // sscanf leaves the numbers that it does not match untouched, at -1.
  Version version;
  sscanf(run.captured.c_str(), "%d.%d.%d", &version.major, &version.minor, &version.patch);
  return version;
}

enum class CopyResult { kOk, kReadFailed, kWriteFailed };

// Copies `in` to `out` until the end of `in`, however the reads and writes
// are split.
CopyResult copy_contents(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return CopyResult::kReadFailed;
    }
    if (got == 0) return CopyResult::kOk;
    if (!write_all(out, buffer, static_cast<size_t>(got))) return CopyResult::kWriteFailed;
  }
}

// Replaces `target` by a copy of `source` with permission bits `mode`, as
// a whole (support/files.h): on any failure the target is untouched.
CopyResult install_copy(const char *source, const std::string &target, mode_t mode) {
  UniqueFd in(open(source, O_RDONLY | O_CLOEXEC));
  if (!in) return CopyResult::kReadFailed;
  CopyResult copied = CopyResult::kOk;
  bool replaced = replace_file(target, mode, [&](int fd) {
    copied = copy_contents(in.get(), fd);
    return copied == CopyResult::kOk;
  });
  if (copied != CopyResult::kOk) return copied;
  return replaced ? CopyResult::kOk : CopyResult::kWriteFailed;
}

// Makes `temp` an executable copy of `path`, "/tmp/quarvel-bin.XXXXXX".
// The file is owned from its creation: `temp` removes it when it goes,
// unless committed, so no failure after mkstemp (an allocation among them)
// leaves it behind. False, with the reason reported and `temp` empty, when
// no copy could be made. Every failure is told here, also for the
// deployment, which goes on without the copy.
bool make_temp_copy(const char *path, std::optional<TempFile> &temp) {
  try {
    temp.emplace("/tmp/quarvel-bin.XXXXXX");
    const char *failed = nullptr;
    UniqueFd source;
    if (!temp->ok()) {
      failed = "mkstemp";
    } else if (!(source = UniqueFd(open(path, O_RDONLY | O_CLOEXEC)))) {
      failed = "open";
    } else {
      switch (copy_contents(source.get(), temp->fd())) {
        case CopyResult::kOk:
          // Executable whatever the mode of the original.
          if (fchmod(temp->fd(), 0755) != 0 || temp->close() != 0) failed = "write";
          break;
        case CopyResult::kReadFailed: failed = "read"; break;
        case CopyResult::kWriteFailed: failed = "write"; break;
      }
    }
    if (failed == nullptr) return true;
    int error = errno;
    temp.reset();
    errno = error;
    report_errno(failed);
    return false;
  } catch (...) {
    temp.reset();
    report_exception("copy_to_temp");
    return false;
  }
}

// Should the uninstaller at `source` replace the one at `deployed`?
bool should_install(const std::string &deployed, const char *source) {
  if (access(deployed.c_str(), F_OK) != 0) return true;
  std::optional<Version> old_version = query_version(deployed.c_str(), true);
  if (!old_version) return false;
  // Asked through the copy, which goes whatever happens.
  std::optional<TempFile> copy;
  bool copied = make_temp_copy(source, copy);
  std::optional<Version> new_version = query_version(copied ? copy->path().c_str() : source, false);
  return new_version && *old_version < *new_version;
}

// Copies one catalog to where the uninstaller binds its text domain, under
// `language`; directories are made only for a catalog that is there. False
// when it could not be written.
bool deploy_catalog(const std::string &source, const std::string &catalog_root,
                    const std::string &language) {
  std::string messages_dir = catalog_directory(catalog_root, language);
  mkdir(directory_of(messages_dir).c_str(), 0755);
  mkdir(messages_dir.c_str(), 0755);
  // The mode a newly created file gets.
  return install_copy(source.c_str(), catalog_file(catalog_root, language),
                      0666 & ~current_umask()) == CopyResult::kOk;
}

bool readable_catalog(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// Every catalog in `locale_dir`, each under its own language, so that any
// user of the deployed uninstaller reads it in theirs, whatever $LANG was
// at installation. A $LANG whose full value has no catalog also gets the
// one of its first two characters under the full value. Silent: a missing
// catalog only means untranslated messages. False when a catalog that is
// there could not be written.
bool deploy_catalogs(const std::string &catalog_root, const char *locale_dir) {
  if (locale_dir == nullptr) return true;
  bool written = true;
  std::unordered_set<std::string> deployed;
  if (quarvel::DirPtr dir{opendir(locale_dir)}) {
    while (const struct dirent *entry = readdir(dir.get())) {
      std::string language = entry->d_name;
      if (language == "." || language == "..") continue;
      std::string source = catalog_file(locale_dir, language);
      if (!readable_catalog(source)) continue;
      if (!deploy_catalog(source, catalog_root, language)) written = false;
      deployed.insert(language);
    }
  }
  const char *lang = getenv("LANG");
  // An empty LANG names no language; it would put the catalog in the
  // catalog root itself.
  if (lang == nullptr || lang[0] == '\0' || deployed.count(lang) != 0 ||
      strchr(lang, '/') != nullptr)
    return written;
  std::string source = catalog_file(locale_dir, std::string(lang, strnlen(lang, 2)));
  if (readable_catalog(source) && !deploy_catalog(source, catalog_root, lang)) written = false;
  return written;
}

// False when the uninstaller or one of its catalogs could not be written.
bool deploy_program(const char *home, const char *uninstaller_path, const char *locale_dir) {
  const UninstallerLocations at = uninstaller_locations(home);
  const std::string &deployed = at.program;
  // Existing directories are the normal case.
  mkdir(at.catalog_root.c_str(), 0755);
  mkdir(at.program_root.c_str(), 0755);
  mkdir(at.system_dir.c_str(), 0755);
  mkdir(at.arch_dir.c_str(), 0755);

  if (!should_install(deployed, uninstaller_path)) return true;
  bool written = false;
  switch (install_copy(uninstaller_path, deployed, 0755)) {
    case CopyResult::kOk:
      written = true;
      break;
    case CopyResult::kReadFailed:
      report("Couldn't open %s to be copied!", uninstaller_path);
      break;
    case CopyResult::kWriteFailed:
      report("Couldn't write to %s!", deployed.c_str());
      break;
  }
  return deploy_catalogs(at.catalog_root, locale_dir) && written;
}

// The script prefers a zubo_uninstall on the search path, else the deployed
// one for this machine. Every x86 machine, 64-bit included, finds it under
// "x86", the name platform_arch_name gives the whole family.
const char kScriptFirstLine[] = "#! /bin/sh\n";
const char kScriptBody[] =
    "DetectARCH()\n"
    "{\n"
    "        status=1\n"
    "        case `uname -m` in\n"
    "                i?86|x86_64|amd64)  echo \"x86\"\n"
    "                        status=0;;\n"
    "                *)     echo \"`uname -m`\"\n"
    "                        status=0;;\n"
    "        esac\n"
    "        return $status\n"
    "}\n"
    "\n"
    "if which zubo_uninstall > /dev/null 2>&1; then\n"
    "    UNINSTALL=zubo_uninstall\n"
    "else\n"
    "    UNINSTALL=\"$HOME/.zubo/installed/bin/`uname -s`/`DetectARCH`/uninstall\"\n"
    "    if [ ! -x \"$UNINSTALL\" ]; then\n"
    "        echo Could not find a usable uninstall program. Aborting.\n"
    "        exit 1\n"
    "    fi\n"
    "fi\n";

// The version of the registry format, as "xmlversion" in new manifests.
constexpr int kFormatMajor = 1;
constexpr int kFormatMinor = 0;

// The last line names the product: it runs the uninstaller on its manifest.
std::string script_last_line(const char *manifest_file) {
  return "\"$UNINSTALL\" " + shell_quote(manifest_file) + " \"$1\"";
}

std::string uninstall_script(const char *manifest_file) {
  std::string text = kScriptFirstLine;
  text += "#### UNINSTALL SCRIPT - Generated by Quarvel " + std::to_string(kFormatMajor) + "." +
          std::to_string(kFormatMinor) + " #####\n";
  text += kScriptBody;
  // The manifest path is one literal word whatever it holds; no line feed
  // follows the last line.
  text += script_last_line(manifest_file);
  return text;
}

// What the deployment wrote begins with these, whatever its version.
std::string script_header() {
  return std::string(kScriptFirstLine) + "#### UNINSTALL SCRIPT - Generated by Quarvel ";
}

// A generated script is a few hundred bytes beside its quoted manifest path;
// a larger file is something else and is not read whole.
constexpr size_t kScriptLimit = 64 * 1024;

// What stands at a root's "uninstall", looked at without following a link
// and without waiting on a FIFO.
struct ScriptFile {
  enum State { kMissing, kGenerated, kOther, kUnreadable } state = kMissing;
  std::string text;  // kGenerated: the whole file
  std::string why;   // kOther, kUnreadable: what it is instead
};

ScriptFile examine_script(const char *path) {
  ScriptFile found;
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return found;
    found.state = errno == ELOOP ? ScriptFile::kOther : ScriptFile::kUnreadable;
    found.why = errno == ELOOP ? "it is a symbolic link" : strerror(errno);
    return found;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    found.state = ScriptFile::kUnreadable;
    found.why = strerror(errno);
    return found;
  }
  found.state = ScriptFile::kOther;
  if (!S_ISREG(st.st_mode)) {
    found.why = "it is not a regular file";
    return found;
  }
  found.why = "it is not an uninstall script that the deployment wrote";
  if (static_cast<size_t>(st.st_size) > kScriptLimit) return found;
  std::string text(kScriptLimit + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      found.state = ScriptFile::kUnreadable;
      found.why = strerror(errno);
      return found;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kScriptLimit) return found;
  text.resize(got);
  if (text.compare(0, script_header().size(), script_header()) != 0) return found;
  found.state = ScriptFile::kGenerated;
  found.text = std::move(text);
  return found;
}

// True when `text`, a generated script, runs the product of `manifest_file`.
bool names_manifest(const std::string &text, const char *manifest_file) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + std::string&& once it is inlined in an optimised build.
  std::string last = "\n";
  last.append(script_last_line(manifest_file));
  return text.size() >= last.size() &&
         text.compare(text.size() - last.size(), last.size(), last) == 0;
}

// Writes "<root>/uninstall", mode 0755, through a temporary file renamed
// over it, so that a reader never meets half a script. Only a script that
// the deployment wrote for this same product is replaced: a link there
// would have us write where it leads (a user's ~/.bashrc), a FIFO would
// hang us, a user's own file or another product's script in a shared root
// is not ours to overwrite. Any failure or refusal is reported with the
// script's path, and the result is false.
bool write_uninstall_script(const product_details *details) {
  const std::string path = uninstall_script_path(details->root);
  ScriptFile there = examine_script(path.c_str());
  if (there.state == ScriptFile::kGenerated && !names_manifest(there.text, details->manifest_file)) {
    there.state = ScriptFile::kOther;
    there.why = "it is the uninstall script of another product";
  }
  if (there.state == ScriptFile::kOther || there.state == ScriptFile::kUnreadable) {
    report("Not writing the uninstall script %s: %s", path.c_str(), there.why.c_str());
    return false;
  }
  const std::string text = uninstall_script(details->manifest_file);
  if (!replace_file(path, 0755, [&](int fd) { return write_all(fd, text.data(), text.size()); })) {
    report("Could not write uninstall script: %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

const char *copy_to_temp_impl(const char *path) {
  thread_local std::string temp_path;
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::optional<TempFile> temp;
  if (!make_temp_copy(path, temp)) return nullptr;
  // The path must be in the buffer before the file is the caller's.
  temp_path = temp->path();
  temp->commit();
  return temp_path.c_str();
}

// The first line, then the second up to the version: what every script
// written here begins with, whatever the version that wrote it.
int deploy_is_uninstall_script_impl(const char *path) {
  if (path == nullptr) return 0;
  return examine_script(path).state == ScriptFile::kGenerated ? 1 : 0;
}

int deploy_script_names_product_impl(const char *path, const registry_product *product) {
  if (path == nullptr || product == nullptr) return 0;
  ScriptFile there = examine_script(path);
  return there.state == ScriptFile::kGenerated &&
                 names_manifest(there.text, product_get_details_impl(product)->manifest_file)
             ? 1
             : 0;
}

int deploy_uninstaller_impl(registry_product *product, const char *uninstaller_path,
                            const char *locale_dir) {
  bool written = true;
  if (uninstaller_path != nullptr) {
    if (const char *home = home_directory()) {
      written = deploy_program(home, uninstaller_path, locale_dir);
    } else {
      report("Couldn't deploy the uninstaller: the home directory is unknown");
      written = false;
    }
  }
  // The script is written even when the uninstaller could not be.
  if (!write_uninstall_script(product_get_details_impl(product))) written = false;
  return written ? 0 : -1;
}

}  // namespace quarvel
