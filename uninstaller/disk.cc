// The disk's answers to the uninstall decisions' questions. Each reads
// only: an answer never changes what a later one finds.
#include "uninstaller/disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "registry/locations.h"
#include "registry/originals.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/resources.h"

bool DiskAnswers::writable(const char *path) { return access(path, W_OK) == 0; }

bool DiskAnswers::writable_beside(const char *path) {
  char *real = realpath(path, nullptr);
  if (real == nullptr) return false;
  std::string dir = quarvel::directory_of(real);
  free(real);
  return access(dir.c_str(), W_OK) == 0;
}

// A registry link ("*.xml") whose name is not `name` (compared without
// case, as the registry finds a product by name). Read straight into a
// buffer on the stack: the whole product is in memory at this point, and
// even a directory listing's heap buffer would raise a removal's peak.
bool DiskAnswers::others_installed(const char *name) {
  const std::string dir = quarvel::registry_directory();
  if (dir.empty()) return false;
  quarvel::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  size_t own = strlen(name);
  alignas(struct dirent64) char buffer[8192];
  ssize_t n;
  while ((n = getdents64(fd.get(), buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
      at += entry->d_reclen;
      if (!quarvel::is_link_file_name(entry->d_name)) continue;
      std::string_view other = quarvel::link_product_name(entry->d_name);
      if (other.size() != own || strncasecmp(other.data(), name, own) != 0) return true;
    }
  }
  return false;
}

// One pass over the other manifests (registry_find_owners). A product
// whose manifest cannot be read is reported without an option, and shares
// nothing that is known. A gone record (that product's installer deleted
// the item, and keeps its original) holds nothing on disk: the item is
// not kept for it, where a removal said "Kept" of a path with nothing
// there.
std::unordered_map<std::string, OtherRecords> DiskAnswers::recorded_by_others(
    const std::vector<std::string> &paths, const char *manifest) {
  std::unordered_map<std::string, OtherRecords> shared;
  if (paths.empty()) return shared;
  std::vector<const char *> asked;
  asked.reserve(paths.size());
  for (const std::string &p : paths) asked.push_back(p.c_str());
  struct Search {
    const std::vector<std::string> *paths;
    std::unordered_map<std::string, OtherRecords> *shared;
  } search{&paths, &shared};
  registry_find_owners(
      asked.data(), asked.size(), manifest,
      [](size_t index, const char *product, registry_option *option, registry_entry *entry,
         void *context) {
        auto *s = static_cast<Search *>(context);
        if (option == nullptr || entry == nullptr || entry_get_kind(entry) == ENTRY_GONE) return;
        OtherRecords &records = (*s->shared)[(*s->paths)[index]];
        bool own = entry_is_preexisting(entry) == 0;
        if (records.product.empty() || (own && !records.own)) {
          records.product = product;
          records.own = own;
        }
        quarvel::KeptOriginal kept;
        if (!own && quarvel::kept_original(entry, kept))
          records.keepers.push_back({product, std::move(kept)});
      },
      &search);
  return shared;
}

bool DiskAnswers::is_deployed_script(const char *path, registry_product *product) {
  return deploy_script_names_product(path, product) != 0;
}

bool DiskAnswers::may_exist(const char *path) {
  return access(path, F_OK) == 0 || errno != ENOENT;
}

bool DiskAnswers::changed_since_recorded(const char *path, const unsigned char *digest) {
  return quarvel::content_differs(path, digest);
}

bool DiskAnswers::original_changed(registry_entry *entry) {
  return quarvel::changed_since_kept(entry);
}

bool DiskAnswers::can_move_back(registry_entry *entry, const char *moved) {
  return quarvel::can_move_back(entry, moved);
}

void ChangeCheck::before_removal(int parent, const char *name) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // nothing to name
  if (held_ == nullptr) {
    changed_ = quarvel::content_differs(path_, recorded_.digest, recorded_.stamp, st);
    return;
  }
  try {
    quarvel::HoldMessages hold(*held_);
    changed_ = quarvel::content_differs(path_, recorded_.digest, recorded_.stamp, st);
  } catch (const std::bad_alloc &) {
  }
}
