// Which installed products record a path: the one question that the
// uninstaller asks before it deletes a shared item, that registration asks
// to warn about one, and that `quarvel owner` answers.
//
// The paths asked about go into a hash table; then every other product's
// manifest is read once and each of its records is looked up there. So the
// cost is one pass over the other manifests, whatever the number of paths,
// with one lookup per record, and memory for the paths asked about only.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "registry/api.h"
#include "registry/locations.h"
#include "registry/registry.h"
#include "support/text.h"

using namespace quarvel;

namespace quarvel {

bool is_bookkeeping_path(const registry_product *product, const char *stored) {
  std::string path = normal_path(stored);
  if (stored[0] != '/') path = normal_path(std::string(product->details.root) + "/" + path);
  std::string own = normal_path(manifest_directory(product->details.root));
  return path.compare(0, own.size(), own) == 0 &&
         (path.size() == own.size() || path[own.size()] == '/');
}

}  // namespace quarvel

namespace quarvel {

int registry_find_owners_impl(const char *const *paths, size_t count, const char *except_manifest,
                         owner_visitor visitor, void *context) {
  if (paths == nullptr || visitor == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (registry_directory().empty()) {
    errno = ENOENT;
    return -1;
  }
  // An allocation that fails unwinds to the entry point's guard, which
  // reports it; the product being searched is released on the way.
  struct ProductFree {
    void operator()(registry_product *product) const { product_free(product); }
  };
  std::unordered_map<std::string, std::vector<size_t>> asked;
  asked.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (paths[i] != nullptr) asked[normal_path(paths[i])].push_back(i);
  // The same paths sorted, to see at once whether any lies below a root.
  std::vector<std::string_view> sorted;
  sorted.reserve(asked.size());
  for (const auto &path : asked) sorted.emplace_back(path.first);
  std::sort(sorted.begin(), sorted.end());

  struct stat except;
  bool have_except = except_manifest != nullptr && stat(except_manifest, &except) == 0;

  int read = 0;
  std::string full;
  for (const std::string &link : registry_links()) {
    struct stat st;
    if (have_except && stat(link.c_str(), &st) == 0 && st.st_dev == except.st_dev &&
        st.st_ino == except.st_ino)
      continue;
    std::string name_buffer = link;
    const char *name = product_name_from_path_impl(name_buffer.data());
    std::unique_ptr<registry_product, ProductFree> product(load_product(link.c_str(), name));
    if (!product) {
      visitor(0, name, nullptr, nullptr, context);
      continue;
    }
    ++read;
    const std::string root = product->details.root;
    // A relative record, normalised, always begins with the normalised
    // root (normalising drops "." and empty parts, nothing else). When no
    // path asked about begins with it, none of the product's relative
    // records can match, and most products are such strangers: their
    // records are passed over without composing a path for each.
    const std::string normal_root = normal_path(root);
    auto below = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(normal_root));
    const bool relative_may_match =
        below != sorted.end() && below->substr(0, normal_root.size()) == normal_root;
    for (registry_component *c = product->components; c; c = c->next) {
      for (registry_option *o = c->options; o; o = o->next) {
        for (registry_entry *e = o->entries; e; e = e->next) {
          if (e->kind == ENTRY_RPM || e->kind == ENTRY_SCRIPT) continue;
          if (e->path[0] != '/' && !relative_may_match) continue;
          if (e->path[0] == '/')
            full.assign(e->path);
          else
            full.assign(root).append("/").append(e->path);
          if (!is_normal(full)) full = normal_path(full);
          auto found = asked.find(full);
          if (found == asked.end()) continue;
          for (size_t index : found->second) visitor(index, name, o, e, context);
        }
      }
    }
  }
  return read;
}

}  // namespace quarvel
