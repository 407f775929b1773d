// Keeping the user's originals (registry/originals.h says where and how
// they are recorded): taking over a copy that the caller made, or making
// one, and recording on the item's entry both the original and the item as
// the product left it.
#include "registry/originals.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/locations.h"
#include "registry/records.h"
#include "registry/staging.h"
#include "registry/stored_values.h"
#include "registry/trust.h"
#include "support/api.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/resources.h"
#include "support/text.h"

namespace quarvel {

namespace {

const char kCopyAttribute[] = "original";
const char kTypeAttribute[] = "original-type";
const char kModeAttribute[] = "original-mode";
const char kDigestAttribute[] = "original-md5";
const char kTargetAttribute[] = "original-dest";
const char kOwnerAttribute[] = "original-owner";

// The names the library gives copies: hexadecimal digits, and a '-' with a
// count after a name that was taken. Nothing else is ever read as one, so
// that a record cannot lead out of the directory.
bool is_copy_name(std::string_view name) {
  if (name.empty() || name.size() > 40 || name[0] == '-') return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  return true;
}

const char *type_word(int kind) {
  switch (kind) {
    case ENTRY_FILE: return "file";
    case ENTRY_SYMLINK: return "symlink";
    case ENTRY_DIRECTORY: return "directory";
    default: return nullptr;
  }
}

int kind_of_word(std::string_view word) {
  if (word == "file") return ENTRY_FILE;
  if (word == "symlink") return ENTRY_SYMLINK;
  if (word == "directory") return ENTRY_DIRECTORY;
  return ENTRY_NONE;
}

// FNV-1a of the stored path: copies of one path get one name (and a count
// after it), which says at a glance which copies belong together.
uint64_t name_hash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3u;
  return h;
}

std::string copy_name(std::string_view stored, int count) {
  char name[40];
  if (count == 0)
    format_cut(name, sizeof name, "%016llx", static_cast<unsigned long long>(name_hash(stored)));
  else
    format_cut(name, sizeof name, "%016llx-%d",
               static_cast<unsigned long long>(name_hash(stored)), count);
  return name;
}

constexpr int kMostNames = 1000;

// Puts `copy` into `dir` under a name of its own by rename, never over
// another copy; the name, or empty with errno set.
std::string take_over(const std::string &dir, std::string_view stored, const char *copy) {
  for (int count = 0; count < kMostNames; ++count) {
    std::string name = copy_name(stored, count);
    std::string target = join_path(dir, name);
    if (renameat2(AT_FDCWD, copy, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return name;
    if (errno == EINVAL) {
      // A file system that cannot refuse to replace: only a free name is
      // used, and the directory is the user's alone.
      struct stat st;
      if (lstat(target.c_str(), &st) == 0) continue;
      if (rename(copy, target.c_str()) == 0) return name;
    }
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// Copies the item at `full` (whose lstat is `st`) into `dir` under a name
// of its own: a file's contents, a link's target, an empty directory. The
// name, or empty with errno set.
std::string make_copy(const std::string &dir, std::string_view stored, const std::string &full,
                      const struct stat &st) {
  UniqueFd from;
  std::string target_text;
  if (S_ISREG(st.st_mode)) {
    from.reset(open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from) return std::string();
  } else if (S_ISLNK(st.st_mode)) {
    if (!read_link(full, target_text)) return std::string();
  }
  for (int count = 0; count < kMostNames; ++count) {
    std::string name = copy_name(stored, count);
    std::string target = join_path(dir, name);
    if (S_ISREG(st.st_mode)) {
      UniqueFd to(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!to) {
        if (errno == EEXIST) continue;
        return std::string();
      }
      bool ok = copy_contents(from.get(), to.get()) && copy_times(from.get(), to.get());
      int error = errno;
      if (to.close() != 0 && ok) {
        ok = false;
        error = errno;
      }
      if (ok) return name;
      unlink(target.c_str());
      errno = error;
      return std::string();
    }
    int rc = S_ISLNK(st.st_mode) ? symlink(target_text.c_str(), target.c_str())
                                 : mkdir(target.c_str(), 0700);
    if (rc == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  errno = EEXIST;
  return std::string();
}

// Deletes a copy of ours (a file, a link or an empty directory).
void discard(const std::string &path) {
  if (unlink(path.c_str()) != 0 && errno == EISDIR) rmdir(path.c_str());
}

bool directory_is_empty(const std::string &path) {
  DirPtr dir(opendir(path.c_str()));
  if (!dir) return false;
  while (struct dirent *d = readdir(dir.get())) {
    const char *name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return false;
  }
  return true;
}

// Why the copy the caller handed over cannot be taken, or null; errno is
// set for the refusal.
const char *copy_refusal(const struct stat &st, const char *copy) {
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EOPNOTSUPP;
    return "the copy is no regular file, symbolic link or directory";
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    errno = EPERM;
    return "the copy belongs to another user";
  }
  if (S_ISDIR(st.st_mode) && !directory_is_empty(copy)) {
    errno = EINVAL;
    return "the copy of a directory must be empty";
  }
  return nullptr;
}

// A digest that the caller knows, when it is one as this library writes
// it, into `out` (33 characters).
bool known_digest(const char *known, char *out) {
  unsigned char bytes[16];
  if (known == nullptr || !digest_from_written_text(known, bytes) || known[32] != '\0')
    return false;
  memcpy(out, known, 33);
  return true;
}

registry_entry *gone_entry(registry_option *option, const char *stored) {
  registry_product *product = option->component->product;
  Unlinked<registry_entry> held(entry_new(product, ENTRY_GONE));
  registry_entry *entry = held.get();
  entry->position = place_last(product, entry->form, "gone");
  store_text(product, entry, stored);
  entry->mode = 0;
  option_append_entry(option, held.release());
  product->modified = 1;
  return entry;
}

}  // namespace

std::string originals_staging_dir(const char *root) {
  std::string dir = originals_directory(root);
  // Made private: a copy carries the user's contents, whatever its mode.
  mkdir(manifest_directory(root).c_str(), 0755);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    int error = errno;
    report("Could not make the directory of kept originals %s: %s", dir.c_str(), strerror(error));
    errno = error;
    return std::string();
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report("Could not use the directory of kept originals %s: it is no directory", dir.c_str());
    errno = ENOTDIR;
    return std::string();
  }
  std::string distrust = distrust_of(dir);
  if (!distrust.empty()) {
    report("Not keeping originals in %s: %s; remove others' access", dir.c_str(),
           distrust.c_str());
    errno = EPERM;
    return std::string();
  }
  clear_abandoned_staging(dir);
  return dir;
}

bool kept_original(const registry_entry *entry, KeptOriginal &kept) {
  if (entry->option == nullptr) return false;
  const ElementForm &form = entry->form;
  std::optional<XmlAttribute> name = form.find(kCopyAttribute);
  if (!name || !is_copy_name(name->value)) return false;
  std::optional<XmlAttribute> type = form.find(kTypeAttribute);
  std::optional<XmlAttribute> mode = form.find(kModeAttribute);
  if (!type || !mode) return false;
  kept.kind = kind_of_word(type->value);
  if (kept.kind == ENTRY_NONE) return false;
  char *end = nullptr;
  unsigned long bits = strtoul(mode->c_value(), &end, 8);
  if (end == mode->c_value() || *end != '\0' || bits > 07777) return false;
  kept.mode = static_cast<mode_t>(bits);
  kept.md5.clear();
  kept.dest.clear();
  if (std::optional<XmlAttribute> md5 = form.find(kDigestAttribute)) kept.md5 = md5->value;
  if (std::optional<XmlAttribute> dest = form.find(kTargetAttribute)) kept.dest = dest->value;
  // A file is put back only when its bytes are the ones kept.
  if (kept.kind == ENTRY_FILE && kept.md5.size() != 32) return false;
  kept.copy = join_path(originals_directory(entry->option->component->product->details.root),
                        name->value);
  return true;
}

int entry_has_original_impl(const registry_entry *entry) {
  if (entry == nullptr || entry->option == nullptr || entry->form.attributes.empty()) return 0;
  KeptOriginal kept;
  return kept_original(entry, kept) ? 1 : 0;
}

bool record_present_state(registry_entry *entry, const char *md5) {
  registry_product *product = entry->option->component->product;
  std::string full = entry_path_impl(entry);
  struct stat st;
  int kind = ENTRY_GONE;
  if (lstat(full.c_str(), &st) == 0) {
    kind = kind_of_mode(st.st_mode);
    if (kind == ENTRY_NONE) {
      errno = EOPNOTSUPP;
      return false;
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return false;
  }
  ElementForm &form = editable_form(entry);
  if (kind != entry->kind) {
    entry->kind = static_cast<int8_t>(kind);
    form.name = element_of_kind(kind);
    for (const char *stale : {"md5", "dest", "type", "major", "minor", "config"})
      remove_attribute(form, stale);
    entry->config = 0;
    memset(entry->digest, 0, sizeof entry->digest);
  }
  if (kind == ENTRY_FILE) {
    // As registration computes it, so that a removal compares alike.
    char hex[33];
    if (known_digest(md5, hex) || digest_file_impl(full.c_str(), hex, 1) == 0) {
      memcpy(entry->digest, digest_from_hex_impl(hex), sizeof entry->digest);
      store_attribute(form, "md5", hex);
    } else {
      memset(entry->digest, 0, sizeof entry->digest);
      remove_attribute(form, "md5");
    }
  } else if (kind == ENTRY_SYMLINK) {
    std::string target;
    if (read_link(full, target))
      store_attribute(form, "dest", target.c_str());
    else
      remove_attribute(form, "dest");
  }
  if (kind == ENTRY_GONE) {
    entry->mode = 0;
    remove_attribute(form, "mode");
  } else {
    entry->mode = st.st_mode & 07777;
    char text[20];
    format_cut(text, sizeof text, "%04o", entry->mode);
    store_attribute(form, "mode", text);
  }
  product->modified = 1;
  return true;
}

registry_entry *option_keep_original_impl(registry_option *option, const char *path,
                                          const char *copy) {
  return option_keep_known_original_impl(option, path, copy, KeepKnown{});
}

registry_entry *option_keep_known_original_impl(registry_option *option, const char *path,
                                                const char *copy, const KeepKnown &known) {
  if (option == nullptr || path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  registry_product *product = option->component->product;
  const char *stored = path_relative_to_root_impl(product, path);
  std::string full =
      stored[0] == '/' ? std::string(stored) : join_path(product->details.root, stored);
  if (copy != nullptr && copy[0] == '\0') {
    report("Not keeping an original of %s: nothing was there before", full.c_str());
    errno = EINVAL;
    return nullptr;
  }
  if (path_has_dot_dot(stored) || is_bookkeeping_path(product, stored)) {
    report("Not keeping an original of %s: the product cannot record that path", full.c_str());
    errno = EINVAL;
    return nullptr;
  }

  registry_entry *held = product_find_entry_impl(stored, product);
  if (held != nullptr && (held->kind == ENTRY_RPM || held->kind == ENTRY_SCRIPT)) held = nullptr;
  if (held != nullptr && (!held->preexisting || entry_has_original_impl(held))) {
    // The first original is the user's; the product's own item has none.
    // What the copy holds is the product's, and goes.
    if (copy != nullptr) discard(copy);
    if (entry_has_original_impl(held)) {
      if (!record_present_state(held, known.present_md5)) return nullptr;
      return held;
    }
    return option_register_path_impl(held->option, stored, known.present_md5);
  }

  std::string dir =
      known.originals != nullptr ? known.originals : originals_staging_dir(product->details.root);
  if (dir.empty()) return nullptr;
  const char *source = copy != nullptr ? copy : full.c_str();
  struct stat st;
  if (lstat(source, &st) != 0) {
    int error = errno;
    report("Could not keep the original of %s: %s: %s", full.c_str(), source, strerror(error));
    errno = error;
    return nullptr;
  }
  if (copy != nullptr) {
    if (const char *why = copy_refusal(st, copy)) {
      int error = errno;
      report("Could not keep the original of %s from %s: %s", full.c_str(), copy, why);
      errno = error;
      return nullptr;
    }
  } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    report("Could not keep the original of %s: only a regular file, symbolic link or "
           "directory is kept",
           full.c_str());
    errno = EOPNOTSUPP;
    return nullptr;
  }
  if (S_ISREG(st.st_mode) && st.st_size > QUARVEL_ORIGINAL_MAX_BYTES) {
    report("Not keeping the original of %s: it holds %lld bytes, more than the %ld that an "
           "original may hold",
           full.c_str(), static_cast<long long>(st.st_size), QUARVEL_ORIGINAL_MAX_BYTES);
    errno = EFBIG;
    return nullptr;
  }

  std::string name =
      copy != nullptr ? take_over(dir, stored, copy) : make_copy(dir, stored, full, st);
  if (name.empty()) {
    int error = errno;
    report("Could not keep the original of %s in %s: %s", full.c_str(), dir.c_str(),
           strerror(error));
    errno = error;
    return nullptr;
  }
  std::string kept = join_path(dir, name);
  // From here on the copy is the library's: on a failure it goes again.
  struct Held {
    const std::string &path;
    bool keep = false;
    ~Held() {
      if (!keep) discard(path);
    }
  } hold{kept};

  int kind = kind_of_mode(st.st_mode);
  char digest[33] = "";
  std::string target;
  if (kind == ENTRY_FILE && !known_digest(known.copy_md5, digest) &&
      digest_file_impl(kept.c_str(), digest, 0) != 0) {
    int error = errno;
    report("Could not read the kept original %s: %s", kept.c_str(), strerror(error));
    errno = error;
    return nullptr;
  }
  if (kind == ENTRY_SYMLINK && !read_link(kept, target)) {
    int error = errno;
    report("Could not read the kept original %s: %s", kept.c_str(), strerror(error));
    errno = error;
    return nullptr;
  }
  // The mode is in the record; the copy itself is the user's alone.
  if (kind != ENTRY_SYMLINK) chmod(kept.c_str(), kind == ENTRY_DIRECTORY ? 0700 : 0600);

  // The item as it is now is read once, for its record and its present
  // state alike.
  char present[33];
  const char *present_md5 = known_digest(known.present_md5, present) ? present : nullptr;
  registry_entry *entry = held;
  if (entry == nullptr) {
    struct stat now;
    if (lstat(full.c_str(), &now) == 0) {
      if (S_ISREG(now.st_mode) && present_md5 == nullptr &&
          digest_file_impl(full.c_str(), present, 1) == 0)
        present_md5 = present;
      entry = entry_register_seen_impl(option, stored, present_md5, &now);
    } else if (errno == ENOENT || errno == ENOTDIR) {
      entry = gone_entry(option, stored);
    }
    if (entry == nullptr) {
      int error = errno;
      report("Could not record %s: %s", full.c_str(), strerror(error));
      errno = error;
      return nullptr;
    }
  }
  ElementForm &form = editable_form(entry);
  char mode[20];
  format_cut(mode, sizeof mode, "%04o", static_cast<unsigned int>(st.st_mode & 07777));
  store_attribute(form, kCopyAttribute, name.c_str());
  store_attribute(form, kTypeAttribute, type_word(kind));
  store_attribute(form, kModeAttribute, mode);
  if (kind == ENTRY_FILE) store_attribute(form, kDigestAttribute, digest);
  if (kind == ENTRY_SYMLINK) store_attribute(form, kTargetAttribute, target.c_str());
  entry_set_preexisting_impl(entry, 1);
  hold.keep = true;
  if (!record_present_state(entry, present_md5)) {
    int error = errno;
    report("Could not look at %s: %s", full.c_str(), strerror(error));
    errno = error;
    return nullptr;
  }
  product->modified = 1;
  return entry;
}

bool kept_as_left(const KeptOriginal &kept, const registry_entry *entry) {
  if (entry->kind != kept.kind) return false;
  if (kept.kind != ENTRY_SYMLINK && (entry->mode & 07777) != kept.mode) return false;
  if (kept.kind == ENTRY_FILE) {
    static const unsigned char kNone[16] = {};
    if (memcmp(entry->digest, kNone, sizeof kNone) == 0) return false;
    char hex[33];
    digest_to_text(entry->digest, hex);
    return kept.md5 == hex;
  }
  if (kept.kind == ENTRY_SYMLINK) {
    const char *dest = entry_attribute_impl(entry, "dest");
    return dest != nullptr && kept.dest == dest;
  }
  return true;
}

bool pass_original(const registry_entry *from, registry_entry *taker, PassedOriginal &passed,
                   std::string &reason) {
  KeptOriginal ours, theirs;
  if (!kept_original(from, ours) || !kept_original(taker, theirs)) {
    reason = "its record of the original cannot be read";
    return false;
  }
  reason = original_fault(from);
  if (!reason.empty()) return false;
  registry_product *product = taker->option->component->product;
  std::string dir = originals_staging_dir(product->details.root);
  if (dir.empty()) {
    reason = formatted("the directory of kept originals of %s cannot be used: %s",
                       product->details.root, strerror(errno));
    return false;
  }
  std::string full = entry_path_impl(taker);
  const char *stored = path_relative_to_root_impl(product, full.c_str());
  // Moved, with its times; copied only onto another file system.
  passed.renamed = true;
  std::string name = take_over(dir, stored, ours.copy.c_str());
  struct stat st;
  if (name.empty() && errno == EXDEV && lstat(ours.copy.c_str(), &st) == 0) {
    passed.renamed = false;
    name = make_copy(dir, stored, ours.copy, st);
  }
  if (name.empty()) {
    reason = formatted("could not move %s into %s: %s", ours.copy.c_str(), dir.c_str(),
                       strerror(errno));
    return false;
  }
  passed.copy = join_path(dir, name);
  passed.source = ours.copy;
  passed.replaced = theirs.copy;
  ElementForm &form = editable_form(taker);
  char mode[20];
  format_cut(mode, sizeof mode, "%04o", static_cast<unsigned int>(ours.mode));
  store_attribute(form, kCopyAttribute, name.c_str());
  store_attribute(form, kTypeAttribute, type_word(ours.kind));
  store_attribute(form, kModeAttribute, mode);
  remove_attribute(form, kDigestAttribute);
  remove_attribute(form, kTargetAttribute);
  if (ours.kind == ENTRY_FILE) store_attribute(form, kDigestAttribute, ours.md5.c_str());
  if (ours.kind == ENTRY_SYMLINK) store_attribute(form, kTargetAttribute, ours.dest.c_str());
  // Whose item the older copy is goes with it.
  if (const char *owner = entry_attribute_impl(from, kOwnerAttribute))
    store_attribute(form, kOwnerAttribute, owner);
  else
    remove_attribute(form, kOwnerAttribute);
  product->modified = 1;
  return true;
}

void settle_passed_original(const PassedOriginal &passed, bool written) {
  if (written) {
    discard(passed.replaced);
    if (!passed.renamed) discard(passed.source);
  } else if (!passed.renamed || rename(passed.copy.c_str(), passed.source.c_str()) != 0) {
    discard(passed.copy);
  }
}

}  // namespace quarvel
