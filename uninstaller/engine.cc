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
// Decisions and actions: uninstall_component and uninstall_product walk the
// records and decide every step (which scripts run in which order, what is
// deleted, which directories go deepest first and which stay, when the
// registry forgets an entry); EngineActions carries each step out. A preview
// of an uninstall walks the same way with actions that only report, so that
// it shows what this engine would do and not what a copy of it thinks.
//
// Scale: an option's entries are removed as they are met (entry_remove is
// O(1)); the directories wait in a vector that is stable-sorted by depth
// once, which gives the order queue_directory's sorted list would give.
#include "uninstaller/engine.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "support/resources.h"
#include "support/text.h"
#include "uninstaller/command.h"
#include "uninstaller/progress.h"

namespace {

const char kOutOfMemory[] = "Warning: Out of memory!";

// Failure lines are never translated, and their reason must not be either:
// strerror speaks the user's language where the C library has a catalog,
// which would leave a line half in one language and half in another.
const char *untranslated_error(int error) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return c_locale != nullptr ? strerror_l(error, c_locale) : strerror(error);
}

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
void remove_directories(std::vector<Pending> &pending, UninstallActions &actions) {
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending &a, const Pending &b) { return a.depth > b.depth; });
  for (const Pending &p : pending) {
    actions.safe_point();
    actions.remove_directory(entry_path(p.entry));
    actions.forget_entry(p.entry);
  }
  pending.clear();
}

struct PhaseRun {
  UninstallActions *actions;
  script_phase phase;
};

void run_phase(registry_component *component, script_phase phase, UninstallActions &actions) {
  PhaseRun run{&actions, phase};
  component_visit_scripts(
      component, phase,
      [](registry_product *product, const char *name, void *context) {
        auto *r = static_cast<PhaseRun *>(context);
        r->actions->run_script(product, name, r->phase);
      },
      &run);
}

// What the uninstaller really does at each step.
class EngineActions : public UninstallActions {
 public:
  bool enter_root(const product_details &details) override {
    if (chdir(details.root) == 0) return true;
    progress_suspend();
    fprintf(stderr, _("Could not change to directory: %s\n"), details.root);
    return false;
  }
  void run_script(registry_product *product, const char *name, script_phase) override {
    // Between scripts is a safe point: a signal that ended one script
    // stops the run before the next one starts.
    handle_pending_signal();
    progress_suspend();  // the script writes to the terminal
    run_script_in_own_group(product_script_path(product, name));
    handle_pending_signal();
  }
  void package_notice(const char *name) override {
    progress_suspend();
    printf(_("Notice: the %s RPM was installed for this product.\n"), name);
  }
  void delete_item(const char *path) override {
    if (unlink(path) != 0) log_failure(path, untranslated_error(errno));
  }
  void remove_directory(const char *path) override {
    if (rmdir(path) != 0) log_failure(path, untranslated_error(errno));
  }
  void leave_directory(const char *) override {}  // left alone, silently
  void directory_not_queued(const char *path) override { log_failure(path, kOutOfMemory); }
  void forget_entry(registry_entry *entry) override {
    entry_remove(entry);
    progress_step();
  }
  void finish_component(registry_component *component) override {
    progress_suspend();
    if (!component_is_default(component))
      printf(_("Component %s has been successfully uninstalled.\n"), component_name(component));
    component_remove(component);
    handle_pending_signal();
  }
  void delete_uninstall_script(const char *path) override {
    progress_end();  // every component is done
    if (unlink(path) != 0) log_failure("uninstall", untranslated_error(errno));
  }
  void remove_product(registry_product *product) override {
    current_product = nullptr;
    registry_remove_product(product);
    // A signal that came during the removal has nothing left to write back.
    handle_pending_signal();
  }
  void safe_point() override { handle_pending_signal(); }
};

// Writing the manifest back puts a new file beside it (beside the file a
// link leads to) and renames it into place: without write access to that
// directory the removal would go ahead and the registry could not follow.
bool manifest_directory_writable(const char *manifest) {
  char *real = realpath(manifest, nullptr);
  if (real == nullptr) return false;
  std::string dir = real;
  free(real);
  size_t slash = dir.rfind('/');
  dir.resize(slash == 0 ? 1 : slash);
  return access(dir.c_str(), W_OK) == 0;
}

}  // namespace

void log_failure(const char *what, const char *reason) {
  quarvel::FilePtr log(fopen("uninstall.log", "ae"));
  progress_suspend();
  fprintf(stderr, "%s : %s\n", what, reason);
  if (log) fprintf(log.get(), "%s : %s\n", what, reason);
}

void report_unsaved_removal(const char *manifest) {
  progress_suspend();
  fprintf(stderr,
          _("The registry file %s still lists items that were already removed; run the same "
            "removal again to finish it.\n"),
          manifest);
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

void uninstall_component(registry_component *component, const product_details *details,
                         UninstallActions &actions) {
  if (!actions.enter_root(*details)) return;
  run_phase(component, PHASE_PRE_UNINSTALL, actions);

  std::vector<Pending> pending;
  for (registry_option *option = component_first_option(component); option;
       option = option_next(option)) {
    registry_entry *next = nullptr;
    for (registry_entry *entry = option_first_entry(option); entry; entry = next) {
      actions.safe_point();
      next = entry_next(entry);
      const char *full = entry_path(entry);
      switch (entry_get_kind(entry)) {
        case ENTRY_DIRECTORY:
          if (contains_root(full, details->root)) {
            actions.leave_directory(full);
            break;
          }
          try {
            pending.push_back({entry, path_depth(full)});
          } catch (const std::bad_alloc &) {
            // Neither removed nor dropped here; it goes with its component.
            actions.directory_not_queued(full);
          }
          continue;
        case ENTRY_RPM:
          actions.package_notice(full);
          break;
        case ENTRY_SCRIPT:
          continue;  // runs below if post-uninstall; its file goes with the component
        default:
          actions.delete_item(full);
          break;
      }
      actions.forget_entry(entry);
    }
  }
  remove_directories(pending, actions);
  actions.safe_point();

  run_phase(component, PHASE_POST_UNINSTALL, actions);
  actions.finish_component(component);
}

void uninstall_product(registry_product *product, const product_details *details,
                       UninstallActions &actions) {
  // Every component but the product's default one first, in list order; the
  // default one last. A second component flagged default is handled with the
  // others, so that its files do not outlive the registry that knew them.
  registry_component *default_component = product_default_component(product);
  registry_component *next = nullptr;
  for (registry_component *c = product_first_component(product); c; c = next) {
    next = component_next(c);
    if (c != default_component) uninstall_component(c, details, actions);
  }
  if (default_component != nullptr) uninstall_component(default_component, details, actions);
  actions.safe_point();

  char script[4096];
  quarvel::format_cut(script, 4095, "%s/uninstall", details->root);
  actions.delete_uninstall_script(script);
  actions.remove_product(product);
}

void run_component_uninstall(registry_component *component, const product_details *details) {
  // Counts this component alone unless a whole product is being counted.
  bool own_progress = progress_begin(progress_entries(component));
  EngineActions actions;
  uninstall_component(component, details, actions);
  if (own_progress) progress_end();
}

bool run_product_uninstall(registry_product *product, const product_details *details) {
  long entries = 0;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    entries += progress_entries(c);
  progress_begin(entries);
  EngineActions actions;
  uninstall_product(product, details, actions);
  return true;
}

bool verify_write_access(const product_details *details, bool verbose) {
  if (access(details->root, W_OK) != 0) {
    if (verbose) fputs(_("No write access to the installation directory.\nAborting.\n"), stderr);
    return false;
  }
  if (access(details->manifest_file, W_OK) != 0 ||
      !manifest_directory_writable(details->manifest_file)) {
    if (verbose)
      fprintf(stderr, _("No write access to the registry file: %s.\nAborting.\n"),
              details->manifest_file);
    return false;
  }
  return true;
}
