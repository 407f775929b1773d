// Removing components and options from an opened product, and removing a
// whole product's bookkeeping from the disk. Installed files are never
// touched here: only script files, the manifest, the bookkeeping
// directories and the registry link.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/api.h"
#include "registry/registry.h"
#include "support/text.h"

using namespace quarvel;

namespace {

void visit_script_files(registry_component *component, const registry_entry *list,
                        bookkeeping_visitor visitor, void *context, int *count) {
  for (const registry_entry *e = list; e; e = e->next) {
    if (e->kind != ENTRY_SCRIPT) continue;
    visitor(script_file_path(component->product, e->path.c_str()).c_str(), BOOKKEEPING_SCRIPT,
            component, context);
    ++*count;
  }
}

void delete_script_file(const registry_product *product, const registry_entry *entry) {
  unlink(script_file_path(product, entry->path.c_str()).c_str());
}

// Releases the option's entries. The elements must already be gone with
// their parent's; the script files are the caller's.
void release_option_entries(registry_product *product, registry_option *option) {
  registry_entry *entry = option->entries;
  while (entry != nullptr) {
    registry_entry *next = entry->next;
    index_remove(product, entry);
    entry_free(entry);
    entry = next;
  }
  option->entries = nullptr;
  option->tail = nullptr;
}

void free_element(xmlNodePtr node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}


// Carries out one step of a product's removal (`context` is the product).
// Results of the deletions are not looked at; each directory that stays is
// reported.
void remove_bookkeeping(const char *path, int kind, registry_component *, void *context) {
  auto *product = static_cast<registry_product *>(context);
  switch (kind) {
    case BOOKKEEPING_MANIFEST:
      if (product->lock) remove_stale_temporaries(write_target(path));
      unlink(path);
      // The lock is held until the product is released; its file goes now,
      // so that the manifest directory can go too.
      if (product->lock) unlink(product->lock_path.c_str());
      break;
    case BOOKKEEPING_SCRIPTS_DIRECTORY:
      if (rmdir(path) != 0) perror("Could not remove scripts directory");
      break;
    case BOOKKEEPING_MANIFEST_DIRECTORY:
      if (rmdir(path) != 0) perror("Could not remove .manifest directory");
      break;
    case BOOKKEEPING_ROOT:
      if (rmdir(path) != 0) perror("Could not remove install directory");
      break;
    default:
      unlink(path);
      break;
  }
}

// The registry links that lead to this product's manifest: the one named
// after the product and the one it was opened by. A link that leads
// elsewhere belongs to another product (a manifest whose "name" differs
// from its link's, or was cut to its field, names another product's link)
// and stays. Decided while the manifest is still there to be led to.
std::vector<std::string> links_to_remove(const registry_product *product) {
  const product_details &d = product->details;
  std::vector<std::string> candidates;
  std::string registry = registry_directory();
  if (!registry.empty()) candidates.push_back(registry + "/" + d.name + ".xml");
  if (!product->opened_as.empty() && product->opened_as[0] != '/' &&
      (candidates.empty() || product->source != candidates.front()))
    candidates.push_back(product->source);

  struct stat manifest;
  bool have_manifest = stat(d.manifest_file, &manifest) == 0;
  std::vector<std::string> links;
  for (const std::string &link : candidates) {
    struct stat st;
    if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    bool ours;
    if (have_manifest) {
      ours = stat(link.c_str(), &st) == 0 && st.st_dev == manifest.st_dev &&
             st.st_ino == manifest.st_ino;
    } else {
      // The manifest is gone already: a link whose text names it is ours.
      std::string target(4096, '\0');
      ssize_t n = readlink(link.c_str(), target.data(), target.size());
      ours = n > 0 && static_cast<size_t>(n) < target.size() &&
             target.compare(0, static_cast<size_t>(n), d.manifest_file) == 0 &&
             strlen(d.manifest_file) == static_cast<size_t>(n);
    }
    if (ours)
      links.push_back(link);
    else
      fprintf(stderr, "Registry link %s does not lead to %s; it stays\n", link.c_str(),
              d.manifest_file);
  }
  return links;
}

}  // namespace

namespace quarvel {

// Deletes what write-backs of `manifest` that were killed half-way left
// beside it: their temporary files ".NAME.xml.XXXXXX" (see
// product_write_back). Only while the product's lock is held, when no
// write-back of it can be under way.
void remove_stale_temporaries(const std::string &manifest) {
  size_t slash = manifest.rfind('/');
  if (slash == std::string::npos) return;
  std::string dir = manifest.substr(0, slash == 0 ? 1 : slash);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + std::string&& once it is inlined in an optimised build.
  std::string prefix = ".";
  prefix.append(manifest, slash + 1).push_back('.');
  DirPtr listing(opendir(dir.c_str()));
  if (!listing) return;
  std::vector<std::string> stale;
  while (struct dirent *e = readdir(listing.get())) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random_part = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      random_part = random_part && isalnum(static_cast<unsigned char>(name[i]));
    if (random_part) stale.push_back(dir + "/" + name);
  }
  for (const std::string &path : stale) unlink(path.c_str());
}


// The script files that component_remove deletes, in the order it deletes
// them: its options' script entries, then its own scripts.
int component_visit_bookkeeping_impl(registry_component *component, bookkeeping_visitor visitor,
                                     void *context) {
  int count = 0;
  for (registry_option *o = component->options; o; o = o->next)
    visit_script_files(component, o->entries, visitor, context, &count);
  visit_script_files(component, component->scripts, visitor, context, &count);
  return count;
}

// Everything that registry_remove_product deletes or removes, in its order:
// the script files of every component left (its own, then its options'),
// the manifest, the scripts and ".manifest" directories, the root, and the
// registry links that lead to the manifest. Only the script files when the
// root or the manifest path was cut.
int product_visit_bookkeeping_impl(registry_product *product, bookkeeping_visitor visitor,
                                   void *context) {
  const product_details &d = product->details;
  int count = 0;
  for (registry_component *c = product->components; c; c = c->next) {
    visit_script_files(c, c->scripts, visitor, context, &count);
    for (registry_option *o = c->options; o; o = o->next)
      visit_script_files(c, o->entries, visitor, context, &count);
  }

  auto visit = [&](const char *path, int kind) {
    visitor(path, kind, nullptr, context);
    ++count;
  };
  // A cut root or manifest path names another place: nothing goes there.
  if (product->paths_cut) return count;
  std::vector<std::string> links = links_to_remove(product);
  visit(d.manifest_file, BOOKKEEPING_MANIFEST);
  // Whole paths: cut ones would name other directories.
  std::string root = d.root;
  visit((root + "/.manifest/scripts").c_str(), BOOKKEEPING_SCRIPTS_DIRECTORY);
  visit((root + "/.manifest").c_str(), BOOKKEEPING_MANIFEST_DIRECTORY);
  visit(d.root, BOOKKEEPING_ROOT);
  for (const std::string &link : links) visit(link.c_str(), BOOKKEEPING_LINK);
  return count;
}

void component_remove_impl(registry_component *component) {
  registry_product *product = component->product;
  component_visit_bookkeeping(
      component, [](const char *path, int, registry_component *, void *) { unlink(path); },
      nullptr);
  free_element(component->node);
  component->node = nullptr;

  registry_option *option = component->options;
  while (option != nullptr) {
    registry_option *next = option->next;
    release_option_entries(product, option);
    delete option;
    option = next;
  }
  component->options = nullptr;

  registry_entry *script = component->scripts;
  while (script != nullptr) {
    registry_entry *next = script->next;
    entry_free(script);
    script = next;
  }
  component->scripts = nullptr;

  registry_component **link = &product->components;
  while (*link != nullptr && *link != component) link = &(*link)->next;
  if (*link == component) *link = component->next;
  if (product->default_component == component) product->default_component = nullptr;

  product->modified = 1;
  delete component;
}

void option_remove_impl(registry_option *option) {
  registry_component *component = option->component;
  registry_product *product = component->product;
  free_element(option->node);
  option->node = nullptr;
  for (const registry_entry *e = option->entries; e; e = e->next)
    if (e->kind == ENTRY_SCRIPT) delete_script_file(product, e);
  release_option_entries(product, option);

  registry_option **link = &component->options;
  while (*link != nullptr && *link != option) link = &(*link)->next;
  if (*link == option) *link = option->next;

  product->modified = 1;
  delete option;
}

int registry_remove_product_impl(registry_product *product) {
  product_visit_bookkeeping(product, remove_bookkeeping, product);
  if (product->paths_cut)
    fprintf(stderr, "Could not remove the registry files of %s: %s\n", product->details.name,
            strerror(ENAMETOOLONG));
  // Released without writing back, whatever `modified` says: the manifest
  // is gone. Releasing lets go of the lock.
  product->lock_path.clear();
  product_free(product);
  return 0;
}

}  // namespace quarvel
