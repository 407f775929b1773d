// Registering installed items: an entry is made from the item on disk (the
// path itself, not what a final symbolic link points to), refreshed when
// the item changed, or moved here from another option of the product; and
// unregistering a path again.
//
// Every new entry goes to the end of its option in O(1) and into the path
// index, so that registering many paths one by one stays linear.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/forms.h"
#include "registry/locations.h"
#include "registry/originals.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/api.h"
#include "support/messages.h"
#include "support/paths.h"

namespace quarvel {

namespace {

void set_attribute(ElementForm &form, const char *name, const char *value) {
  store_attribute(form, name, value);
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

// The digest text as the record writes its digest: lowercase digits.
bool is_lowercase_digest(const char *text) {
  for (const char *c = text; *c != '\0'; ++c)
    if (*c >= 'A' && *c <= 'F') return false;
  return true;
}

// The digest text for the file at `file` into `out` (33 characters): the
// caller's text when it is a digest, otherwise computed from the contents
// (decompressed when gzip-compressed). False when it cannot be computed;
// digest_file has then said why. `computed` says whether it was read here.
bool digest_text(const char *file, const char *given, char *out, bool &computed) {
  computed = false;
  if (given != nullptr) {
    if (is_digest_text(given)) {
      memcpy(out, given, 33);
      return true;
    }
    warn("Ignoring the malformed md5 digest \"%s\" of %s: computing it", given, file);
  }
  computed = true;
  return digest_file_impl(file, out, 1) == 0;
}

// The stamp kept with a digest: the caller's, for the digest it gave; the
// one this look took (`st`, after `clock`), for a digest read here; none
// for a digest that nobody read with a stamp (an installer's own text, or
// a file read after the caller's look), which a removal then reads again.
FileStamp kept_stamp(bool computed, const FileStamp &given, const struct stat *st,
                     const struct timespec &clock) {
  if (!computed) return given;
  return st != nullptr ? trusted_stamp(*st, clock) : FileStamp();
}

std::string whole_path(const registry_product *product, const char *path) {
  if (path[0] == '/') return path;
  return std::string(product->details.root) + "/" + path;
}

// Paths that are never recorded, each reported with why: one with a ".."
// part (it can lead anywhere, and the uninstaller would never act on it)
// and the product's own bookkeeping, which the uninstaller would otherwise
// delete half-way through its own removal. errno is EINVAL for both.
bool refused(const registry_product *product, const char *path) {
  if (path_has_dot_dot(path)) {
    report("Not registering %s: a path with a \"..\" part could lead anywhere", path);
  } else if (is_bookkeeping_path(product, path)) {
    report("Not registering %s: it is the product's own registry (%s)", path,
           manifest_directory(product->details.root).c_str());
  } else {
    return false;
  }
  errno = EINVAL;
  return true;
}

}  // namespace

// The kind of entry that records an item of type `mode`; ENTRY_NONE for a
// socket, which is not recorded.
int kind_of_mode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return ENTRY_FILE;
    case S_IFDIR: return ENTRY_DIRECTORY;
    case S_IFLNK: return ENTRY_SYMLINK;
    case S_IFIFO: return ENTRY_FIFO;
    case S_IFBLK:
    case S_IFCHR: return ENTRY_DEVICE;
    default: return ENTRY_NONE;
  }
}

const char *element_of_kind(int kind) {
  switch (kind) {
    case ENTRY_FILE: return "file";
    case ENTRY_DIRECTORY: return "directory";
    case ENTRY_SYMLINK: return "symlink";
    case ENTRY_FIFO: return "fifo";
    case ENTRY_DEVICE: return "device";
    case ENTRY_GONE: return "gone";
    default: return nullptr;
  }
}

registry_entry *entry_register_impl(registry_option *option, const char *path, const char *md5) {
  return entry_register_seen_impl(option, path, md5, nullptr);
}

registry_entry *entry_register_seen_impl(registry_option *option, const char *path, const char *md5,
                                         const struct stat *seen, const FileStamp &stamp) {
  if (option == nullptr || path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  registry_product *product = product_of(option);
  if (refused(product, path)) return nullptr;
  // The whole path, never cut: a cut one names another item (a prefix of
  // this one). One beyond the system's limit fails lstat (ENAMETOOLONG).
  std::string whole = whole_path(product, path);
  const char *full = whole.c_str();

  struct stat st;
  // Before the look that a stamp comes from (support/file_stamp.h).
  const struct timespec clock = stamp_clock();
  if (seen != nullptr) {
    st = *seen;
  } else if (lstat(full, &st) != 0) {
    // Said here, as nothing else would: the name was not cut, it was refused.
    if (errno == ENAMETOOLONG) {
      report("Could not register %s: %s", full, strerror(ENAMETOOLONG));
      errno = ENAMETOOLONG;
    }
    return nullptr;
  }

  int kind = kind_of_mode(st.st_mode);
  const char *element = element_of_kind(kind);
  if (element == nullptr) {  // sockets are not registered
    errno = EOPNOTSUPP;
    return nullptr;
  }

  // A file whose digest cannot be computed is still registered, without
  // "md5" and with 16 zero bytes (as a loaded element without "md5" reads),
  // so that the uninstaller still removes it.
  char text[33];
  bool computed = false;
  bool has_digest = kind == ENTRY_FILE && digest_text(full, md5, text, computed);

  Unlinked<registry_entry> held(entry_new(product, kind));
  registry_entry *entry = held.get();
  entry->position = place_last(product, entry->form, element);
  store_text(product, entry, path);
  ElementForm &form = entry->form;

  switch (kind) {
    case ENTRY_FILE:
      if (has_digest) {
        memcpy(entry->digest, digest_from_hex_impl(text), sizeof entry->digest);
        // Held by the record alone when it is written as the record would
        // write it, as a loaded entry's is (ElementForm::derived): a copy
        // of its text was the largest allocation of a registered path.
        if (form.attributes.empty() && is_lowercase_digest(text))
          form.derived |= ElementForm::kDerivedMd5;
        else
          set_attribute(form, "md5", text);
        // A look that the caller took (the command's workers) holds the
        // type alone: its stamp comes as `stamp`.
        entry->stamp = kept_stamp(computed, stamp, seen == nullptr ? &st : nullptr, clock);
        if (entry->stamp.known()) {
          if (form.attributes.empty()) {
            form.derived |= ElementForm::kDerivedStamp;
          } else {
            char written[kStampTextSize];
            stamp_text(entry->stamp, written);
            set_attribute(form, "stamp", written);
          }
        }
      }
      break;
    case ENTRY_SYMLINK: {
      std::string target;
      if (read_link(whole, target))
        set_attribute(form, "dest", target.c_str());
      else
        report("readlink: Could not find symbolic link %s", full);
      break;
    }
    case ENTRY_DEVICE: {
      // major() and minor() give the numbers that the traditional 8-bit
      // fields held for every device below 256, and the true numbers above.
      char number[10];
      set_attribute(form, "type", S_ISBLK(st.st_mode) ? "block" : "char");
      snprintf(number, sizeof number, "%d", static_cast<int>(major(st.st_rdev)));
      set_attribute(form, "major", number);
      snprintf(number, sizeof number, "%d", static_cast<int>(minor(st.st_rdev)));
      set_attribute(form, "minor", number);
      break;
    }
    default: break;
  }

  entry->patched = 0;
  entry->mode = 0644;
  if (option->current) option->current->insert(entry);
  option_append_entry(option, held.release());
  product->modified = 1;
  return entry;
}

registry_entry *entry_refresh_impl(registry_option *option, registry_entry *entry, const char *md5,
                                   const FileStamp &stamp) {
  if (entry == nullptr) return nullptr;
  // Refreshed while its option is replaced: the new version has it too.
  if (entry->option != nullptr && entry->option->current) entry->option->current->insert(entry);
  // The user's item that a removal puts back: the removal tells the user's
  // later changes from the product's by the whole state recorded here.
  if (entry_has_original_impl(entry)) {
    if (!record_present_state(entry))
      report("Could not look at %s: %s", entry_path_impl(entry), strerror(errno));
    return entry;
  }
  if (entry->kind != ENTRY_FILE && entry->kind != ENTRY_SYMLINK) return entry;
  // Files and links always belong to an option; its product is the one
  // whose document changes.
  registry_option *holder = entry->option != nullptr ? entry->option : option;
  if (holder == nullptr) return entry;
  registry_product *product = product_of(holder);
  std::string whole = whole_path(product, entry->path.c_str());
  const char *full = whole.c_str();

  if (entry->kind == ENTRY_FILE) {
    char text[33];
    const struct timespec clock = stamp_clock();
    struct stat st;
    bool looked = lstat(full, &st) == 0;
    bool computed = false;
    // Without a digest the old "md5", digest and stamp stay as they were.
    if (!digest_text(full, md5, text, computed)) return entry;
    unsigned char digest[16];
    memcpy(digest, digest_from_hex_impl(text), sizeof digest);
    ElementForm &form = editable_form(entry);
    set_attribute(form, "md5", text);
    entry->stamp = kept_stamp(computed, stamp, looked ? &st : nullptr, clock);
    if (entry->stamp.known()) {
      char written[kStampTextSize];
      stamp_text(entry->stamp, written);
      set_attribute(form, "stamp", written);
    } else {
      remove_attribute(form, "stamp");
    }
    // Never cleared here: once seen changed, a file stays patched.
    if (memcmp(digest, entry->digest, sizeof digest) != 0) entry_set_patched_impl(entry, 1);
    memcpy(entry->digest, digest, sizeof digest);
  } else {
    std::string target;
    if (read_link(whole, target))
      set_attribute(editable_form(entry), "dest", target.c_str());
    else
      report("Couldn't read link: %s", full);
  }
  product->modified = 1;
  return entry;
}

registry_entry *option_register_path_impl(registry_option *option, const char *path, const char *md5) {
  return option_register_seen_path_impl(option, path, md5, nullptr);
}

registry_entry *option_register_seen_path_impl(registry_option *option, const char *path,
                                               const char *md5, const struct stat *seen,
                                               const FileStamp &stamp) {
  if (option == nullptr || path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  registry_product *product = product_of(option);
  if (refused(product, path)) return nullptr;
  const char *stored = path_relative_to_root_impl(product, path);
  if (registry_entry *held = option_find_entry_impl(option, stored)) {
    if (held->kind == ENTRY_RPM || held->kind == ENTRY_SCRIPT || entry_has_original_impl(held))
      return entry_refresh_impl(option, held, md5);
    // A recorded item that is gone cannot be registered again; one whose
    // type changed is recorded anew with its new type. Either way the
    // record never claims what the disk does not hold.
    struct stat st;
    if (seen != nullptr)
      st = *seen;
    else if (lstat(whole_path(product, stored).c_str(), &st) != 0)
      return nullptr;
    int kind = kind_of_mode(st.st_mode);
    if (kind == held->kind) return entry_refresh_impl(option, held, md5, stamp);
    if (kind == ENTRY_NONE) {
      errno = EOPNOTSUPP;
      return nullptr;
    }
    entry_remove_impl(held);
    return entry_register_seen_impl(option, stored, md5, seen, stamp);
  }
  // Moved here from another option; if the path then cannot be registered
  // it is registered nowhere, which matches what is on disk.
  if (registry_entry *elsewhere = product_find_entry_impl(path, product)) {
    // A kept original stays with the component whose run changed the
    // user's item first: removing that component puts it back.
    if (entry_has_original_impl(elsewhere)) return entry_refresh_impl(option, elsewhere, md5);
    entry_remove_impl(elsewhere);
  }
  return entry_register_seen_impl(option, stored, md5, seen, stamp);
}

// Undoes a registration: the first entry of the option for `path`.
int option_unregister_path_impl(registry_option *option, const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  registry_product *product = option->component->product;
  registry_entry *entry = option_find_entry_impl(option, path_relative_to_root_impl(product, path));
  if (entry == nullptr) return -1;
  entry_unlink_free(entry, &option->entries);
  product->modified = 1;
  return 0;
}

}  // namespace quarvel
