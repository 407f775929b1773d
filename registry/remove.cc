// Removing components and options from an opened product, and removing a
// whole product's bookkeeping from the disk. Installed files are never
// touched here: only script files, the manifest, the bookkeeping
// directories and the registry link.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "registry/registry.h"
#include "support/text.h"

using namespace quarvel;

namespace {

constexpr size_t kPathWidth = 4095;  // bytes, the terminator included

void delete_script_file(const registry_product *product, const registry_entry *entry) {
  unlink(script_file_path(product, entry->path.c_str()).c_str());
}

void delete_script_files(const registry_product *product, const registry_entry *list) {
  for (const registry_entry *e = list; e; e = e->next)
    if (e->kind == ENTRY_SCRIPT) delete_script_file(product, e);
}

// Releases the option's entries, deleting the files of its scripts. The
// elements must already be gone with their parent's.
void release_option_entries(registry_product *product, registry_option *option) {
  registry_entry *entry = option->entries;
  while (entry != nullptr) {
    registry_entry *next = entry->next;
    if (entry->kind == ENTRY_SCRIPT) delete_script_file(product, entry);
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

}  // namespace

extern "C" {

void component_remove(registry_component *component) {
  registry_product *product = component->product;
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
    delete_script_file(product, script);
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

void option_remove(registry_option *option) {
  registry_component *component = option->component;
  registry_product *product = component->product;
  free_element(option->node);
  option->node = nullptr;
  release_option_entries(product, option);

  registry_option **link = &component->options;
  while (*link != nullptr && *link != option) link = &(*link)->next;
  if (*link == option) *link = option->next;

  product->modified = 1;
  delete option;
}

int registry_remove_product(registry_product *product) {
  const product_details &d = product->details;
  for (registry_component *c = product->components; c; c = c->next) {
    delete_script_files(product, c->scripts);
    for (registry_option *o = c->options; o; o = o->next) delete_script_files(product, o->entries);
  }

  unlink(d.manifest_file);

  char path[kPathWidth + 1];
  format_cut(path, kPathWidth, "%s/.manifest/scripts", d.root);
  if (rmdir(path) != 0) perror("Could not remove scripts directory");
  format_cut(path, kPathWidth, "%s/.manifest", d.root);
  if (rmdir(path) != 0) perror("Could not remove .manifest directory");
  if (rmdir(d.root) != 0) perror("Could not remove install directory");

  std::string registry = registry_directory();
  if (!registry.empty()) {
    format_cut(path, kPathWidth, "%s/%s.xml", registry.c_str(), d.name);
    unlink(path);
  }

  // Released without writing back, whatever `modified` says: the manifest
  // is gone.
  product_free(product);
  return 0;
}

}  // extern "C"
