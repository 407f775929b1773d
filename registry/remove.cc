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

// Carries out one step of a product's removal. Results of the deletions are
// not looked at; each directory that stays is reported.
void remove_bookkeeping(const char *path, int kind, registry_component *, void *) {
  switch (kind) {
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

}  // namespace

extern "C" {

// The script files that component_remove deletes, in the order it deletes
// them: its options' script entries, then its own scripts.
int component_visit_bookkeeping(registry_component *component, bookkeeping_visitor visitor,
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
// registry link.
int product_visit_bookkeeping(registry_product *product, bookkeeping_visitor visitor,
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
  visit(d.manifest_file, BOOKKEEPING_MANIFEST);
  char path[kPathWidth + 1];
  format_cut(path, kPathWidth, "%s/.manifest/scripts", d.root);
  visit(path, BOOKKEEPING_SCRIPTS_DIRECTORY);
  format_cut(path, kPathWidth, "%s/.manifest", d.root);
  visit(path, BOOKKEEPING_MANIFEST_DIRECTORY);
  visit(d.root, BOOKKEEPING_ROOT);

  std::string registry = registry_directory();
  if (!registry.empty()) {
    format_cut(path, kPathWidth, "%s/%s.xml", registry.c_str(), d.name);
    visit(path, BOOKKEEPING_LINK);
  }
  return count;
}

void component_remove(registry_component *component) {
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

void option_remove(registry_option *option) {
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

int registry_remove_product(registry_product *product) {
  product_visit_bookkeeping(product, remove_bookkeeping, nullptr);
  // Released without writing back, whatever `modified` says: the manifest
  // is gone.
  product_free(product);
  return 0;
}

}  // extern "C"
