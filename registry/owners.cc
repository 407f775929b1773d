// Which installed products record a path: the one question that the
// uninstaller asks before it deletes a shared item, that registration asks
// to warn about one, and that `quarvel owner` answers.
//
// The paths asked about go into a hash table; then every other product's
// manifest is read once, without making records, and each entry's path is
// looked up there. Only a product that may record one of the paths is read
// again into records, to be handed to the caller. So the cost is about one
// pass over the other manifests, whatever the number of paths, with one
// lookup per entry, and memory for the paths asked about only.
//
// Two spellings of one item (a record made through a linked directory, the
// other through the real one) are one item too. An item is a directory
// entry: a name in a directory, and the directory is known by its device
// and inode (stat resolves the path to it as the system resolves it; the
// name itself is never followed). So each path asked about is also known
// by that pair, and another product's record whose last part is one of the
// names asked about is looked at the same way. Each directory is looked at
// once per question, whatever the number of records in it, and a record of
// another name costs nothing. A hard link under another name is another
// entry: deleting one leaves the other.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/api.h"
#include "registry/asked_paths.h"
#include "registry/bookkeeping.h"
#include "registry/locations.h"
#include "registry/manifest_io.h"
#include "registry/read_ahead.h"
#include "registry/records.h"
#include "support/messages.h"
#include "support/paths.h"

namespace quarvel {

namespace {

// The last part of a path in normal form ("/a/b" gives "b").
std::string_view last_part(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What the first reading of one product found: its records without
// entries, and of its entries' paths only what may name a path asked about.
struct FirstReading {
  std::string name;
  bool skipped = false;  // the manifest that the caller excepts
  OwnedProduct product;
  bool unsure = false;  // the first reading stopped: read the product whole
  bool records_one = false;
  bool relative = false;
  std::vector<std::string> alike_paths;
};

// The first readings are made on two cores, at most this many products
// ahead of the one being settled.
constexpr size_t kLead = 16;

}  // namespace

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
  // reports it; the product being searched is released on the way. The
  // paths asked about, also as directory entries, and their names.
  // On the heap: the first readings, on another core, read it for every
  // record, and beside this thread's own variables on its stack a line of
  // it went back and forth between the cores (an owner search over 1,000
  // products took a fifth longer).
  Directories directories;
  const std::unique_ptr<const AskedPaths> asked_paths =
      std::make_unique<const AskedPaths>(paths, count, directories);
  const AskedPaths &asked = *asked_paths;

  struct stat except;
  bool have_except = except_manifest != nullptr && stat(except_manifest, &except) == 0;

  // The indices of the paths asked about that the record at `full` (in
  // normal form; `alike` when its last part is a name asked about) names,
  // each once, in the order the visits come.
  std::vector<size_t> named;
  std::string parent_of;
  auto names_of = [&](const std::string &full, bool alike) -> const std::vector<size_t> & {
    named.clear();
    asked.exact(full, named);
    // A ".." part is never acted on, so it names no item here.
    if (!alike || full[0] != '/' || path_has_dot_dot(full)) return named;
    std::string_view name = last_part(full);
    parent_of.assign(full, 0, full.size() - name.size());
    dev_t device;
    ino_t inode;
    if (!directories.identify(parent_of, &device, &inode)) return named;
    asked.same_entry(device, inode, name, named.size(), named);
    return named;
  };
  // A record's path may be one asked about only when its last part is a
  // name asked about (`alike`), it is absolute, or it is relative to a root
  // that some path asked about lies below (may_match_below). A relative
  // record, normalised, always begins with the normalised root (normalising
  // drops "." and empty parts, nothing else), and most products are such
  // strangers: their records are passed over without composing a path.
  auto alike_in = [](const AskedPaths &table, std::string_view path) {
    std::string_view stored(path);
    while (stored.size() > 1 && stored.back() == '/') stored.remove_suffix(1);
    return table.has_name(last_part(stored));
  };
  auto is_alike = [&](std::string_view path) { return alike_in(asked, path); };
  auto may_match_below = [&asked](const char *root) { return asked.any_below(normal_path(root)); };
  auto full_path = [](const std::string &root, std::string_view path, std::string &full) {
    if (!path.empty() && path[0] == '/')
      full.assign(path);
    else
      full.assign(root).append("/").append(path);
    if (!is_normal(full)) full = normal_path(full);
  };

  // Most products record none of the paths: a first reading hands over
  // each entry's path, makes no record, and keeps only what may match.
  // Only a product that records one of the paths is read into records.
  // The first readings share only what stays unchanged while they run:
  // the paths asked about and their names.
  const std::vector<std::string> links = registry_links();
  auto first_reading = [&](size_t index, FirstReading &reading) {
    const std::string &link = links[index];
    struct stat st;
    if (have_except && stat(link.c_str(), &st) == 0 && st.st_dev == except.st_dev &&
        st.st_ino == except.st_ino) {
      reading.skipped = true;
      return;
    }
    std::string name_buffer = link;
    reading.name = product_name_from_path_impl(name_buffer.data());
    std::string full;
    const AskedPaths *table = asked_paths.get();
    EntryProbe probe = [&reading, &full, table, alike_in, full_path](int kind,
                                                                     const std::string &path) {
      if (reading.records_one || kind == ENTRY_RPM || kind == ENTRY_SCRIPT) return;
      if (alike_in(*table, path)) {
        reading.alike_paths.push_back(path);
      } else if (path[0] != '/') {
        reading.relative = true;
      } else {
        full_path(std::string(), path, full);
        reading.records_one = table->has(full);
      }
    };
    reading.product.reset(
        load_product(link.c_str(), reading.name.c_str(), &probe, &reading.unsure));
  };
  ReadAhead<FirstReading> readings(links.size(), first_reading, 1, kLead);

  int read = 0;
  std::string full;
  for (size_t at = 0; at < links.size(); ++at) {
    FirstReading &reading = readings.take(at);
    if (reading.skipped) continue;
    const std::string &link = links[at];
    const char *name = reading.name.c_str();
    OwnedProduct product = std::move(reading.product);
    const std::vector<std::string> alike_paths = std::move(reading.alike_paths);
    bool records_one = reading.records_one;
    const bool unsure = reading.unsure;
    if (!product && !unsure) {
      visitor(0, name, nullptr, nullptr, context);
      continue;
    }
    if (product) {
      const std::string root = product->details.root;
      records_one = records_one || (reading.relative && may_match_below(root.c_str()));
      for (size_t i = 0; i < alike_paths.size() && !records_one; ++i) {
        full_path(root, alike_paths[i], full);
        records_one = !names_of(full, true).empty();
      }
      if (!records_one) {
        ++read;
        continue;
      }
    }
    {
      // Read again whole: what the first reading warned about is not said
      // twice.
      RepeatedReading again(!unsure);
      product.reset(load_product(link.c_str(), name));
    }
    if (!product) {
      visitor(0, name, nullptr, nullptr, context);
      continue;
    }
    ++read;
    const std::string root = product->details.root;
    const bool relative_may_match = may_match_below(root.c_str());
    for (registry_component *c = product->components; c; c = c->next) {
      for (registry_option *o = c->options; o; o = o->next) {
        for (registry_entry *e = o->entries; e; e = e->next) {
          if (e->kind == ENTRY_RPM || e->kind == ENTRY_SCRIPT) continue;
          const bool alike = is_alike(e->path);
          if (e->path[0] != '/' && !relative_may_match && !alike) continue;
          full_path(root, e->path, full);
          for (size_t index : names_of(full, alike)) visitor(index, name, o, e, context);
        }
      }
    }
  }
  return read;
}

}  // namespace quarvel
