// Entry paths (stored form against full form), sizes, lookups by path,
// the visitor walk and removal of entries from the registry.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "registry/api.h"
#include "registry/entry_index.h"
#include "registry/records.h"
#include "support/text.h"

namespace quarvel {

namespace {

const registry_product *option_product(const registry_option *option) {
  return option->component->product;
}

bool names_itself(int kind) { return kind == ENTRY_RPM || kind == ENTRY_SCRIPT; }

}  // namespace

char *path_expand_impl(const registry_product *product, const char *path, char *buffer, int width) {
  if (path == nullptr || buffer == nullptr || width < 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (path[0] == '/') {
    size_t len = strnlen(path, static_cast<size_t>(width));
    memcpy(buffer, path, len);
    buffer[len] = '\0';
  } else {
    format_cut(buffer, static_cast<size_t>(width), "%s/%s", product->details.root, path);
  }
  return buffer;
}

const char *path_relative_to_root_impl(const registry_product *product, const char *path) {
  if (path == nullptr) return nullptr;
  const char *root = product->details.root;
  size_t len = strlen(root);
  if (strncmp(path, root, len) == 0 && path[len] == '/' && path[len + 1] != '/')
    return path + len + 1;
  return path;
}

// The whole joined path, however long. Cut to a fixed width it would name
// another item than the recorded one (a prefix of it), and the uninstaller
// would delete that; whole, a path beyond the system's limit fails as such
// (ENAMETOOLONG).
const char *entry_path_impl(const registry_entry *entry) {
  thread_local std::string buffer;
  if (names_itself(entry->kind)) return entry->path.c_str();
  if (entry->path[0] == '/') {
    buffer = entry->path;
  } else {
    buffer = option_product(entry->option)->details.root;
    buffer += '/';
    buffer += entry->path;
  }
  return buffer.c_str();
}

// Sizes are summed in 32 bits as the interface promises; a sum that would
// not fit stops at INT32_MAX instead of wrapping to a negative size.
int option_size_impl(registry_option *option) {
  int64_t total = 0;
  for (registry_entry *e = option->entries; e; e = e->next) {
    if (names_itself(e->kind)) continue;
    struct stat st;
    if (stat(entry_path_impl(e), &st) == 0) total += st.st_size;
    if (total > INT32_MAX) total = INT32_MAX;
  }
  return static_cast<int>(total);
}

int component_size_impl(registry_component *component) {
  int64_t total = 0;
  for (registry_option *o = component->options; o; o = o->next) {
    total += option_size_impl(o);
    if (total > INT32_MAX) total = INT32_MAX;
  }
  return static_cast<int>(total);
}

registry_entry *option_find_entry_impl(registry_option *option, const char *name) {
  if (name == nullptr) return nullptr;
  return index_find_in_option(option, name);
}

registry_entry *product_find_entry_impl(const char *path, registry_product *product) {
  if (product == nullptr || path == nullptr) return nullptr;
  return index_find_in_product(product, path_relative_to_root_impl(product, path));
}

// The visitor gets whole paths, as entry_path gives them.
int option_visit_entries_impl(registry_option *option, entry_visitor visitor) {
  int count = 0;
  std::string path;
  for (registry_entry *e = option->entries; e; e = e->next) {
    if (visitor != nullptr) {
      path = entry_path_impl(e);
      visitor(path.c_str(), e->kind, option->component, option);
    }
    ++count;
  }
  return count;
}

int entry_remove_impl(registry_entry *entry) {
  if (entry == nullptr || entry->option == nullptr) return -1;
  registry_option *option = entry->option;
  entry_unlink_free(entry, &option->entries);
  option->component->product->modified = 1;
  return 0;
}

}  // namespace quarvel
