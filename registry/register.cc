// Registering installed items: an entry is made from the item on disk (the
// path itself, not what a final symbolic link points to), refreshed when
// the item changed, or moved here from another option of the product.
//
// Every new entry goes to the end of its option in O(1) and into the path
// index, so that registering many paths one by one stays linear.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "registry/api.h"
#include "registry/registry.h"

using namespace quarvel;

namespace {

constexpr int kPathWidth = 4095;

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

void set_attribute(xmlNodePtr node, const char *name, const char *value) {
  xmlSetProp(node, X(name), X(value));
}

registry_product *product_of(const registry_option *option) {
  return option->component->product;
}

// Exactly 32 hexadecimal digits, either case: the only text that names a
// digest. digest_from_hex would turn anything else into some bytes, and
// the registry would then hold a digest that no file has.
bool is_digest_text(const char *text) {
  size_t n = 0;
  for (; text[n] != '\0'; ++n)
    if (n >= 32 || !isxdigit(static_cast<unsigned char>(text[n]))) return false;
  return n == 32;
}

// The digest text for the file at `file` into `out` (33 characters): the
// caller's text when it is a digest, otherwise computed from the contents
// (decompressed when gzip-compressed). False when it cannot be computed;
// digest_file has then said why.
bool digest_text(const char *file, const char *given, char *out) {
  if (given != nullptr) {
    if (is_digest_text(given)) {
      memcpy(out, given, 33);
      return true;
    }
    fprintf(stderr, "Ignoring the malformed md5 digest \"%s\" of %s: computing it\n", given,
            file);
  }
  return digest_file(file, out, 1) == 0;
}

// The target of the link at `link` into `target` (4096 characters); false
// when it cannot be read.
bool read_link(const char *link, char *target) {
  ssize_t n = readlink(link, target, kPathWidth);
  if (n < 0) return false;
  target[n] = '\0';
  return true;
}

}  // namespace

namespace quarvel {

registry_entry *entry_register_impl(registry_option *option, const char *path, const char *md5) {
  if (option == nullptr || path == nullptr) return nullptr;
  registry_product *product = product_of(option);
  char full[kPathWidth + 1];
  path_expand(product, path, full, kPathWidth);

  struct stat st;
  if (lstat(full, &st) != 0) return nullptr;

  int kind;
  const char *element;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: kind = ENTRY_FILE; element = "file"; break;
    case S_IFDIR: kind = ENTRY_DIRECTORY; element = "directory"; break;
    case S_IFLNK: kind = ENTRY_SYMLINK; element = "symlink"; break;
    case S_IFIFO: kind = ENTRY_FIFO; element = "fifo"; break;
    case S_IFBLK:
    case S_IFCHR: kind = ENTRY_DEVICE; element = "device"; break;
    default: return nullptr;  // sockets are not registered
  }

  // A file whose digest cannot be computed is still registered, without
  // "md5" and with 16 zero bytes (as a loaded element without "md5" reads),
  // so that the uninstaller still removes it.
  char text[33];
  bool has_digest = kind == ENTRY_FILE && digest_text(full, md5, text);

  xmlNodePtr node = xmlNewChild(option->node, nullptr, X(element), X(xml_escape(path)));
  registry_entry *entry = entry_new(kind);
  entry->node = node;
  entry->path = path;

  switch (kind) {
    case ENTRY_FILE:
      if (has_digest) {
        set_attribute(node, "md5", text);
        memcpy(entry->digest, digest_from_hex(text), sizeof entry->digest);
      }
      break;
    case ENTRY_SYMLINK: {
      char target[kPathWidth + 1];
      if (read_link(full, target))
        set_attribute(node, "dest", target);
      else
        fprintf(stderr, "readlink: Could not find symbolic link %s\n", full);
      break;
    }
    case ENTRY_DEVICE: {
      // major() and minor() give the numbers that the traditional 8-bit
      // fields held for every device below 256, and the true numbers above.
      char number[10];
      set_attribute(node, "type", S_ISBLK(st.st_mode) ? "block" : "char");
      snprintf(number, sizeof number, "%d", static_cast<int>(major(st.st_rdev)));
      set_attribute(node, "major", number);
      snprintf(number, sizeof number, "%d", static_cast<int>(minor(st.st_rdev)));
      set_attribute(node, "minor", number);
      break;
    }
    default: break;
  }

  entry->patched = 0;
  entry->mode = 0644;
  option_append_entry(option, entry);
  product->modified = 1;
  return entry;
}

registry_entry *entry_refresh_impl(registry_option *option, registry_entry *entry, const char *md5) {
  if (entry == nullptr) return nullptr;
  if (entry->kind != ENTRY_FILE && entry->kind != ENTRY_SYMLINK) return entry;
  // Files and links always belong to an option; its product is the one
  // whose document changes.
  registry_option *holder = entry->option != nullptr ? entry->option : option;
  if (holder == nullptr) return entry;
  registry_product *product = product_of(holder);
  char full[kPathWidth + 1];
  path_expand(product, entry->path.c_str(), full, kPathWidth);

  if (entry->kind == ENTRY_FILE) {
    char text[33];
    // Without a digest the old "md5" and digest stay as they were.
    if (!digest_text(full, md5, text)) return entry;
    unsigned char digest[16];
    memcpy(digest, digest_from_hex(text), sizeof digest);
    set_attribute(entry->node, "md5", text);
    // Never cleared here: once seen changed, a file stays patched.
    if (memcmp(digest, entry->digest, sizeof digest) != 0) entry_set_patched(entry, 1);
    memcpy(entry->digest, digest, sizeof digest);
  } else {
    char target[kPathWidth + 1];
    if (read_link(full, target))
      set_attribute(entry->node, "dest", target);
    else
      fprintf(stderr, "Couldn't read link: %s\n", full);
  }
  product->modified = 1;
  return entry;
}

registry_entry *option_register_path_impl(registry_option *option, const char *path, const char *md5) {
  if (option == nullptr || path == nullptr) return nullptr;
  registry_product *product = product_of(option);
  const char *stored = path_relative_to_root(product, path);
  if (registry_entry *held = option_find_entry(option, stored))
    return entry_refresh(option, held, md5);
  // Moved here from another option; if the path then cannot be registered
  // it is registered nowhere, which matches what is on disk.
  if (registry_entry *elsewhere = product_find_entry(path, product)) entry_remove(elsewhere);
  return entry_register(option, stored, md5);
}

}  // namespace quarvel
