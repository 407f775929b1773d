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
// Trust: nothing is removed through a symbolic link that stands where a
// recorded directory was (support/tree_remove.h walks from the root one
// directory at a time), a recorded path with a ".." part is never acted
// on, a script whose name holds a '/' never runs, and an item that another
// installed product records too stays for that product. What stays of the
// product's own makes the run a failure, said plainly; what was already
// gone counts as removed.
//
// Scale: an option's entries are removed as they are met (entry_remove is
// O(1)); the directories wait in a vector that is stable-sorted by depth
// once, which gives the order queue_directory's sorted list would give.
// Which items other products share is asked once per removal: one pass
// over the other manifests (registry_find_owners), only when there are
// other products.
#include "uninstaller/engine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/resources.h"
#include "support/text.h"
#include "support/tree_remove.h"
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

const char kDotDot[] = "Not removed: the recorded path has a \"..\" part, which could lead anywhere";
const char kScriptWithSlash[] = "Not run and not deleted: a script name must not hold \"/\"";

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
        // A name is a name: one with a '/' would lead out of the scripts
        // directory.
        if (strchr(name, '/') != nullptr)
          r->actions->refuse_item(product_script_path(product, name), kScriptWithSlash);
        else
          r->actions->run_script(product, name, r->phase);
      },
      &run);
}

// True when the recorded part of `full` (below the root, or all of an
// absolute path elsewhere) has a ".." part. The root's own path is the
// user's and is not judged.
bool leads_anywhere(const char *full, const char *root) {
  size_t n = strlen(root);
  if (n > 0 && strncmp(full, root, n) == 0 && full[n] == '/')
    return quarvel::path_has_dot_dot(full + n + 1);
  return quarvel::path_has_dot_dot(full);
}

bool is_item(int kind) {
  return kind != ENTRY_DIRECTORY && kind != ENTRY_RPM && kind != ENTRY_SCRIPT;
}

// True when some installed product other than the one of `details` may be
// there: a registry link ("*.xml") whose name is not its own. Read straight
// into a buffer on the stack: the whole product is in memory at this point,
// and even a directory listing's heap buffer would raise a removal's peak.
bool other_products_installed(const product_details &details) {
  const char *home = quarvel::home_directory();
  if (home == nullptr) return false;
  char dir[4096];
  quarvel::format_cut(dir, sizeof dir, "%s/.zubo/installed/%s", home, registry_base());
  quarvel::UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  size_t own = strlen(details.name);
  alignas(struct dirent64) char buffer[8192];
  ssize_t n;
  while ((n = getdents64(fd.get(), buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
      at += entry->d_reclen;
      const char *name = entry->d_name;
      size_t length = strlen(name);
      if (name[0] == '.' || length < 5 || strcmp(name + length - 4, ".xml") != 0) continue;
      if (length - 4 != own || strncasecmp(name, details.name, own) != 0) return true;
    }
  }
  return false;
}

// What a removal settles before it starts: which of its items other
// installed products record too (asked in one pass over their manifests),
// and whether the product recorded its "uninstall" script as an item.
class RemovalPlan {
 public:
  explicit RemovalPlan(const product_details &details)
      : details_(details),
        uninstall_(quarvel::normal_path(std::string(details.root) + "/uninstall")),
        others_(other_products_installed(details)) {}

  // Collects the items of `component` to ask about; nothing when there is
  // no other product to ask (a removal then costs what it always did).
  void add(registry_component *component) {
    if (!others_) return;
    for (registry_option *o = component_first_option(component); o; o = option_next(o)) {
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        if (!is_item(entry_get_kind(e))) continue;
        const char *full = entry_path(e);
        if (leads_anywhere(full, details_.root)) continue;
        asked_.push_back(quarvel::normal_path(full));
      }
    }
  }
  // Asks about everything added, once.
  void find_shared() {
    if (asked_.empty()) return;
    std::vector<const char *> paths;
    paths.reserve(asked_.size());
    for (const std::string &p : asked_) paths.push_back(p.c_str());
    registry_find_owners(
        paths.data(), paths.size(), details_.manifest_file,
        [](size_t index, const char *product, registry_option *option, registry_entry *,
           void *context) {
          auto *self = static_cast<RemovalPlan *>(context);
          if (option != nullptr) self->shared_.emplace(self->asked_[index], product);
        },
        this);
    std::vector<std::string>().swap(asked_);
  }
  // The other product that records the item at `full`, or null.
  const char *sharer(const char *full) const {
    if (shared_.empty()) return nullptr;
    auto found = shared_.find(quarvel::normal_path(full));
    return found == shared_.end() ? nullptr : found->second.c_str();
  }
  void note_item(const char *full) {
    size_t n = strlen(full);
    static const char kName[] = "/uninstall";
    if (n >= sizeof kName - 1 && strcmp(full + n - (sizeof kName - 1), kName) == 0 &&
        quarvel::normal_path(full) == uninstall_)
      uninstall_recorded_ = true;
  }
  bool uninstall_recorded() const { return uninstall_recorded_; }

 private:
  const product_details &details_;
  std::string uninstall_;
  bool uninstall_recorded_ = false;
  bool others_;
  std::vector<std::string> asked_;
  std::unordered_map<std::string, std::string> shared_;  // item -> other product
};

// What the uninstaller really does at each step. Every path below the
// root is reached without following links; a failure is reported and
// logged, and one that leaves something recorded behind marks the run.
class EngineActions : public UninstallActions {
 public:
  explicit EngineActions(const product_details &details)
      : root_(details.root), remover_(details.root) {}

  bool items_left() const { return items_left_; }
  bool registry_left() const { return registry_left_; }
  // The log that the failures went to.
  std::string log_file() const {
    if (entered_) return root_ + "/uninstall.log";
    std::string dir(4096, '\0');
    if (getcwd(dir.data(), dir.size()) == nullptr) return "uninstall.log";
    dir.resize(strlen(dir.c_str()));
    return dir + "/uninstall.log";
  }

  bool enter_root(const product_details &details) override {
    component_failed_ = false;
    remover_.reset();  // the pre-uninstall scripts may change things
    if (chdir(details.root) == 0) {
      entered_ = true;
      return true;
    }
    progress_suspend();
    fprintf(stderr, _("Could not change to directory: %s\n"), details.root);
    items_left_ = true;  // the component stays whole
    return false;
  }
  void run_script(registry_product *product, const char *name, script_phase) override {
    // Between scripts is a safe point: a signal that ended one script
    // stops the run before the next one starts.
    handle_pending_signal();
    progress_suspend();  // the script writes to the terminal
    run_script_in_own_group(product_script_path(product, name));
    handle_pending_signal();
    remover_.reset();  // the script may have changed the tree
  }
  void package_notice(const char *name) override {
    progress_suspend();
    printf(_("Notice: the %s RPM was installed for this product.\n"), name);
  }
  void delete_item(const char *path) override {
    if (remover_.remove(path, false) == quarvel::TreeRemover::kFailed)
      failure(path, remover_.reason().c_str());
  }
  void refuse_item(const char *path, const char *reason) override { failure(path, reason); }
  void keep_shared_item(const char *path, const char *product) override {
    progress_suspend();
    printf(_("Kept %s: product %s records it too.\n"), path, product);
  }
  void remove_directory(const char *path) override {
    if (remover_.remove(path, true) != quarvel::TreeRemover::kFailed) return;
    // One that still holds what the product did not record (the user's
    // own files) stays, which is no failure.
    int error = remover_.error();
    if (error == ENOTEMPTY || error == EEXIST)
      log_failure(path, remover_.reason().c_str());
    else
      failure(path, remover_.reason().c_str());
  }
  void leave_directory(const char *) override {}  // left alone, silently
  void directory_not_queued(const char *path) override { failure(path, kOutOfMemory); }
  void forget_entry(registry_entry *entry) override {
    entry_remove(entry);
    progress_step();
  }
  void finish_component(registry_component *component) override {
    // The script files go here, where a failure can be reported;
    // component_remove then finds them gone.
    remover_.reset();
    component_visit_bookkeeping(
        component,
        [](const char *path, int, registry_component *, void *context) {
          auto *self = static_cast<EngineActions *>(context);
          if (self->remover_.remove(path, false) == quarvel::TreeRemover::kFailed)
            self->failure(path, self->remover_.reason().c_str());
        },
        this);
    progress_suspend();
    if (component_failed_)
      fprintf(stderr, _("Component %s was not completely uninstalled; what stayed is listed in %s\n"),
              component_name(component), log_file().c_str());
    else if (!component_is_default(component))
      printf(_("Component %s has been successfully uninstalled.\n"), component_name(component));
    component_remove(component);
    handle_pending_signal();
  }
  void delete_uninstall_script(const char *path) override {
    progress_end();  // every component is done
    remover_.reset();
    if (remover_.remove(path, false) == quarvel::TreeRemover::kFailed)
      failure("uninstall", remover_.reason().c_str());
  }
  void leave_uninstall_file(const char *) override { progress_end(); }
  void remove_product(registry_product *product) override {
    progress_end();
    current_product = nullptr;
    if (registry_remove_product(product) != 0) registry_left_ = true;
    // A signal that came during the removal has nothing left to write back.
    handle_pending_signal();
  }
  void safe_point() override { handle_pending_signal(); }

 private:
  void failure(const char *what, const char *reason) {
    log_failure(what, reason);
    component_failed_ = true;
    items_left_ = true;
  }

  std::string root_;
  quarvel::TreeRemover remover_;
  bool entered_ = false;
  bool component_failed_ = false;
  bool items_left_ = false;
  bool registry_left_ = false;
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

namespace {

void remove_component(registry_component *component, const product_details *details,
                      RemovalPlan &plan, UninstallActions &actions) {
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
      int kind = entry_get_kind(entry);
      if (kind != ENTRY_RPM && kind != ENTRY_SCRIPT && leads_anywhere(full, details->root)) {
        actions.refuse_item(full, kDotDot);
        actions.forget_entry(entry);
        continue;
      }
      switch (kind) {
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
          plan.note_item(full);
          if (const char *other = plan.sharer(full))
            actions.keep_shared_item(full, other);
          else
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

}  // namespace

void uninstall_component(registry_component *component, const product_details *details,
                         UninstallActions &actions) {
  RemovalPlan plan(*details);
  plan.add(component);
  plan.find_shared();
  remove_component(component, details, plan, actions);
}

void uninstall_product(registry_product *product, const product_details *details,
                       UninstallActions &actions) {
  // Every component but the product's default one first, in list order; the
  // default one last. A second component flagged default is handled with the
  // others, so that its files do not outlive the registry that knew them.
  RemovalPlan plan(*details);
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    plan.add(c);
  plan.find_shared();
  registry_component *default_component = product_default_component(product);
  registry_component *next = nullptr;
  for (registry_component *c = product_first_component(product); c; c = next) {
    next = component_next(c);
    if (c != default_component) remove_component(c, details, plan, actions);
  }
  if (default_component != nullptr) remove_component(default_component, details, plan, actions);
  actions.safe_point();

  // The root's "uninstall" goes only when it is the script the deployment
  // wrote: a file of that name may be the user's own (a root of ~/bin). A
  // recorded one went with its component.
  std::string script = std::string(details->root) + "/uninstall";
  if (!plan.uninstall_recorded()) {
    if (deploy_is_uninstall_script(script.c_str()))
      actions.delete_uninstall_script(script.c_str());
    else if (access(script.c_str(), F_OK) == 0 || errno != ENOENT)
      actions.leave_uninstall_file(script.c_str());
  }
  actions.remove_product(product);
}

bool run_component_uninstall(registry_component *component, const product_details *details) {
  // Counts this component alone unless a whole product is being counted.
  bool own_progress = progress_begin(progress_entries(component));
  EngineActions actions(*details);
  uninstall_component(component, details, actions);
  if (own_progress) progress_end();
  return !actions.items_left();
}

ProductOutcome run_product_uninstall(registry_product *product, const product_details *details) {
  long entries = 0;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    entries += progress_entries(c);
  progress_begin(entries);
  EngineActions actions(*details);
  uninstall_product(product, details, actions);
  ProductOutcome outcome;
  outcome.items_left = actions.items_left();
  outcome.registry_left = actions.registry_left();
  if (outcome.items_left) outcome.log_file = actions.log_file();
  return outcome;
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
