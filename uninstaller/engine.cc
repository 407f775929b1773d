// The uninstall engine: removes a component, or a whole product, from the
// disk and from the registry. Failures on the disk never stop it; each one is
// reported and appended to "uninstall.log", and the work goes on.
//
// Interruption: a fatal signal is only recorded by its handler and acted on
// at handle_pending_signal(), which the engine calls between entries and
// between directories. At each of those points every entry whose item was
// deleted has also left the registry, and every entry still in the registry
// names an item that was not touched yet, so the manifest written back on a
// signal lists exactly what the interrupted run left behind.
//
// Progress: on a terminal, a long removal shows a progress line on standard
// error (uninstaller/progress.h). Every entry but a script counts once, when
// it is done; every message printed during a removal erases the line first.
//
// Scale: an option's entries are removed as they are met (entry_remove is
// O(1)); the directories wait in a vector that is stable-sorted by depth
// once, which gives the order queue_directory's sorted list would give.
#include "uninstaller/engine.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "support/resources.h"
#include "support/text.h"
#include "uninstaller/command.h"
#include "uninstaller/progress.h"

namespace {

const char kOutOfMemory[] = "Warning: Out of memory!";

struct Pending {
  registry_entry *entry;
  int depth;
};

// True when `full` is the root itself or a directory above it, compared as
// text: the root begins with it.
bool contains_root(const char *full, const char *root) {
  return strncmp(full, root, strlen(full)) == 0;
}

// Removes the queued directories deepest first, equal depths in the order
// they were met.
void remove_directories(std::vector<Pending> &pending) {
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending &a, const Pending &b) { return a.depth > b.depth; });
  for (const Pending &p : pending) {
    handle_pending_signal();
    const char *full = entry_path(p.entry);
    if (rmdir(full) != 0) log_failure(full, strerror(errno));
    entry_remove(p.entry);
    progress_step();
  }
  pending.clear();
}

}  // namespace

void log_failure(const char *what, const char *reason) {
  quarvel::FilePtr log(fopen("uninstall.log", "ae"));
  progress_suspend();
  fprintf(stderr, "%s : %s\n", what, reason);
  if (log) fprintf(log.get(), "%s : %s\n", what, reason);
}

int path_depth(const char *path) {
  int depth = 1;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/') ++depth;
  return depth;
}

pending_dir *queue_directory(registry_entry *entry, pending_dir *list) {
  const char *full = entry_path(entry);
  int depth = path_depth(full);
  auto *node = new (std::nothrow) pending_dir{entry, depth, nullptr};
  if (node == nullptr) {
    log_failure(full, kOutOfMemory);
    return list;
  }
  if (list == nullptr || list->depth < depth) {
    node->next = list;
    return node;
  }
  // After every node at least as deep as the new one.
  pending_dir *before = list;
  while (before->next != nullptr && before->next->depth >= depth) before = before->next;
  node->next = before->next;
  before->next = node;
  return list;
}

void run_component_uninstall(registry_component *component, const product_details *details) {
  // Counts this component alone unless a whole product is being counted.
  bool own_progress = progress_begin(progress_entries(component));
  if (chdir(details->root) != 0) {
    progress_suspend();
    fprintf(stderr, _("Could not change to directory: %s\n"), details->root);
    if (own_progress) progress_end();
    return;
  }
  progress_suspend();  // the scripts write to the terminal
  run_phase_scripts(component, PHASE_PRE_UNINSTALL);

  std::vector<Pending> pending;
  for (registry_option *option = component_first_option(component); option;
       option = option_next(option)) {
    registry_entry *next = nullptr;
    for (registry_entry *entry = option_first_entry(option); entry; entry = next) {
      handle_pending_signal();
      next = entry_next(entry);
      const char *full = entry_path(entry);
      switch (entry_get_kind(entry)) {
        case ENTRY_DIRECTORY:
          if (contains_root(full, details->root)) break;  // left alone, silently
          try {
            pending.push_back({entry, path_depth(full)});
          } catch (const std::bad_alloc &) {
            // Neither removed nor dropped here; it goes with its component.
            log_failure(full, kOutOfMemory);
          }
          continue;
        case ENTRY_RPM:
          progress_suspend();
          printf(_("Notice: the %s RPM was installed for this product.\n"), full);
          break;
        case ENTRY_SCRIPT:
          continue;  // runs below if post-uninstall; its file goes with the component
        default:
          if (unlink(full) != 0) log_failure(full, strerror(errno));
          break;
      }
      entry_remove(entry);
      progress_step();
    }
  }
  remove_directories(pending);
  handle_pending_signal();

  progress_suspend();
  run_phase_scripts(component, PHASE_POST_UNINSTALL);
  if (!component_is_default(component))
    printf(_("Component %s has been successfully uninstalled.\n"), component_name(component));
  component_remove(component);
  if (own_progress) progress_end();
  handle_pending_signal();
}

bool run_product_uninstall(registry_product *product, const product_details *details) {
  // Every component but the product's default one first, in list order; the
  // default one last. A second component flagged default is handled with the
  // others, so that its files do not outlive the registry that knew them.
  registry_component *default_component = product_default_component(product);
  long entries = 0;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    entries += progress_entries(c);
  progress_begin(entries);
  registry_component *next = nullptr;
  for (registry_component *c = product_first_component(product); c; c = next) {
    next = component_next(c);
    if (c != default_component) run_component_uninstall(c, details);
  }
  if (default_component != nullptr) run_component_uninstall(default_component, details);
  progress_end();
  handle_pending_signal();

  char script[4096];
  quarvel::format_cut(script, 4095, "%s/uninstall", details->root);
  if (unlink(script) != 0) log_failure("uninstall", strerror(errno));

  current_product = nullptr;
  registry_remove_product(product);
  // A signal that came during the removal has nothing left to write back.
  handle_pending_signal();
  return true;
}

bool verify_write_access(const product_details *details, bool verbose) {
  if (access(details->root, W_OK) != 0) {
    if (verbose) fputs(_("No write access to the installation directory.\nAborting.\n"), stderr);
    return false;
  }
  if (access(details->manifest_file, W_OK) != 0) {
    if (verbose)
      fprintf(stderr, _("No write access to the registry file: %s.\nAborting.\n"),
              details->manifest_file);
    return false;
  }
  return true;
}
