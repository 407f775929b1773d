// Writing a product back: the manifest's text made from the records
// (registry/manifest_emit.cc) and put in place of the old file through a temporary file and a rename, so
// that a manifest is always either the old one or the new one, whole.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "registry/api.h"
#include "registry/forms.h"
#include "registry/lock.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/trust.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/paths.h"

namespace quarvel {

std::string write_target(const std::string &path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target;
    if (!read_link(current, target)) return current;
    current = beside(current, target);
  }
  return current;
}

int product_write_back(registry_product *product) {
  const char *manifest = product->details.manifest_file;
  auto fail_because = [manifest](const char *reason) {
    report("Could not write the registry file %s: %s", manifest, reason);
    return -1;
  };
  auto fail = [&fail_because](int error) {
    fail_because(strerror(error));
    errno = error;
    return -1;
  };
  // A cut path names another file than the product's manifest.
  if (product->paths_cut) return fail(ENAMETOOLONG);
  // Written through a directory that others could change, the manifest
  // could land on any file of the user's (a link put in its place).
  if (!product_trusted(product, ScriptScope::kNone, ScriptUse::kDelete)) return fail(EPERM);

  // The usual manifest, which declares no encoding, is written to the
  // temporary file as its text is made; one that declares an encoding has
  // its text converted whole, in memory first.
  std::string text;
  bool streamed = product->document_form.encoding.empty();
  if (!streamed) {
    const char *problem = nullptr;
    if (!emit_manifest(product, text, problem)) return fail_because(problem);
  }

  std::string target = write_target(manifest);
  struct stat old;
  mode_t mode =
      stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~current_umask());
  bool replaced = replace_file(target, mode, [&](int fd) {
    if (streamed) return emit_manifest_to(product, fd);
    return write_all(fd, text.data(), text.size());
  });
  if (!replaced) return fail(errno);
  return 0;
}

const char *xml_escape_impl(const char *text) {
  thread_local char buffer[8192];
  constexpr size_t kLimit = 8190;
  if (text == nullptr) return nullptr;
  size_t out = 0;
  for (const char *p = text; *p != '\0' && out < kLimit; ++p) {
    const char *entity = nullptr;
    switch (*p) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '\'': entity = "&apos;"; break;
      case '"': entity = "&quot;"; break;
      default: break;
    }
    if (entity == nullptr) {
      buffer[out++] = *p;
    } else {
      for (const char *e = entity; *e != '\0' && out < kLimit; ++e) buffer[out++] = *e;
    }
  }
  buffer[out] = '\0';
  return buffer;
}

}  // namespace quarvel
