// uninstall: removes a product or one component exactly as zubo_uninstall
// does, through the uninstaller's own removal (uninstaller/removal.h), with
// its messages and exit status. With --dry-run: what that uninstall would
// do, step by step, without changing anything on disk or in the registry.
//
// The steps come from the uninstall engine itself (uninstall_component and
// uninstall_product), walked with actions that print instead of acting, and
// the bookkeeping from the registry's own lists of what its removals delete.
// So the preview cannot drift from what zubo_uninstall does.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_set>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/tree_remove.h"
#include "uninstaller/console.h"
#include "uninstaller/decisions.h"
#include "uninstaller/disk.h"
#include "uninstaller/removal.h"

using json = nlohmann::ordered_json;

namespace quarvel_cli {

namespace {

const char kPreexistingReason[] =
    "there before the product was installed; its installer changed it";

// A path as the user would write it: "." parts and repeated slashes, which
// composing a path from the registry base "." leaves in it, taken out. ".."
// stays, as a step refused for it names it as recorded. Names (packages)
// are shown as they are.
std::string shown_path(const char *path) {
  if (path[0] != '/') return path;
  return quarvel::normal_path(path);
}

class PreviewActions : public DiskAnsweredActions {
 public:
  PreviewActions(const product_details &details, bool as_json)
      : as_json_(as_json), remover_(details.root, quarvel::TreeRemover::kFromSlash) {}

  const json &steps() const { return steps_; }

  bool enter_root(const product_details &details) override {
    // The same call as the engine's: it changes no file, and whether it
    // succeeds decides whether the component is handled at all.
    if (chdir(details.root) == 0) return true;
    complain(_("cannot enter %s (%s): the uninstall would skip this component"), details.root,
             strerror(errno));
    return false;
  }
  void run_script(registry_product *product, const char *name, script_phase phase) override {
    emit("run", product_script_path(product, name), phase_name(phase));
  }
  void package_notice(const char *name) override { emit("package", name); }
  // The uninstaller's own walk to the item, without the removal: a link in
  // the way refuses it there too.
  void delete_item(const char *path) override {
    if (walk(path, false, "delete")) gone_.insert(quarvel::normal_path(path));
  }
  void refuse_item(const char *path, const char *reason) override {
    emit("refuse", path, nullptr, "reason", reason);
  }
  void keep_item(const char *path, Kept why, const char *product) override {
    if (why == Kept::kShared)
      emit("keep", path, nullptr, "product", product);
    else if (why == Kept::kChangedConfig)
      emit("keep", path, nullptr, "reason", "a configuration file, changed since it was installed");
    else
      emit("keep", path, nullptr, "reason", kPreexistingReason);
  }
  void remove_directory(const char *path) override {
    if (remover_.check(path, true) == quarvel::TreeRemover::kFailed && remover_.error() == 0)
      emit("refuse", path, nullptr, "reason", remover_.reason().c_str());
    else if (!kept_for_others(path))
      emit("rmdir", path);
  }
  void leave_directory(const char *path) override { emit("leave", path); }
  void directory_not_queued(const char *) override {}
  void forget_entry(registry_entry *) override {}
  void finish_component(registry_component *component) override {
    handled_.insert(component);
    component_visit_bookkeeping(component, visit_bookkeeping, this);
  }
  void delete_uninstall_script(const char *path) override { delete_item(path); }
  void leave_uninstall_file(const char *path) override {
    emit("keep", path, nullptr, "reason", "not the script that the deployment wrote for this product");
  }
  void remove_product(registry_product *product) override {
    listing_product_ = true;
    product_visit_bookkeeping(product, visit_bookkeeping, this);
    listing_product_ = false;
  }
  void safe_point() override {}

 private:
  static void visit_bookkeeping(const char *path, int kind, registry_component *component,
                                void *context) {
    auto *self = static_cast<PreviewActions *>(context);
    // The registry removal finds no script file of a component that was
    // handled: it went with the component.
    if (self->listing_product_ && kind == BOOKKEEPING_SCRIPT &&
        self->handled_.count(component) != 0)
      return;
    bool directory = kind == BOOKKEEPING_SCRIPTS_DIRECTORY ||
                     kind == BOOKKEEPING_MANIFEST_DIRECTORY || kind == BOOKKEEPING_ROOT;
    if (directory && self->kept_for_others(path)) return;
    self->emit(directory ? "prune" : "purge", path);
    self->gone_.insert(quarvel::normal_path(path));
  }

  // A directory that will still hold what the removal does not take away
  // (the user's files, another product's items, what it keeps) stays, as
  // the uninstaller will say; it then keeps its parents too.
  bool kept_for_others(const char *path) {
    // Read through the removal's own walk, as the uninstaller reads it.
    std::vector<std::string> staying;
    int fd = remover_.open_directory(path);
    if (fd < 0 && remover_.error() != ENOENT) {
      std::string reason = "what it holds could not be read: ";
      reason += remover_.reason();
      emit("refuse", path, nullptr, "reason", reason.c_str());
      return true;
    }
    if (fd >= 0 && !quarvel::entries_not_in(fd, path, gone_, staying)) {
      emit("refuse", path, nullptr, "reason", "what it holds could not be read");
      return true;
    }
    size_t others = staying.size();
    if (others == 0) {
      gone_.insert(quarvel::normal_path(path));
      return false;
    }
    char reason[96];
    snprintf(reason, sizeof reason,
             others == 1 ? "%zu item in it is not the product's to remove"
                         : "%zu items in it are not the product's to remove",
             others);
    emit("keep", path, nullptr, "reason", reason);
    return true;
  }

  // False when the walk to the item is refused: it will stay.
  bool walk(const char *path, bool directory, const char *action) {
    if (remover_.check(path, directory) == quarvel::TreeRemover::kFailed &&
        remover_.error() == 0) {
      emit("refuse", path, nullptr, "reason", remover_.reason().c_str());
      return false;
    }
    emit(action, path);
    return true;
  }

  // One step; `key` and `value`, when given, say why (a reason) or for whom
  // (a product), in parentheses after the path in text.
  void emit(const char *action, const char *raw_path, const char *phase = nullptr,
            const char *key = nullptr, const char *value = nullptr) {
    std::string shown = shown_path(raw_path);
    const char *path = shown.c_str();
    if (as_json_) {
      json step = {{"action", action}, {"path", path}};
      if (phase != nullptr) step["phase"] = phase;
      if (key != nullptr) step[key] = value;
      steps_.push_back(std::move(step));
    } else if (key != nullptr && strcmp(key, "product") == 0) {
      printf("%-8s%s (recorded by %s too)\n", action, path, value);
    } else if (key != nullptr) {
      printf("%-8s%s (%s)\n", action, path, value);
    } else {
      printf("%-8s%s\n", action, path);
    }
  }

  bool as_json_;
  quarvel::TreeRemover remover_;
  json steps_ = json::array();
  std::set<registry_component *> handled_;  // finished, so gone from the registry
  // What the removal will have taken away, in normal form.
  std::unordered_set<std::string> gone_;
  bool listing_product_ = false;
};

}  // namespace

int preview_uninstall(const std::string &name, const std::optional<std::string> &only,
                      bool as_json) {
  Product product(name);
  if (!product) return 1;
  const product_details &details = product.details();
  registry_component *component = nullptr;
  if (only && (component = find_component(product, *only)) == nullptr) return 1;
  // The uninstall stops here, with these very messages, before it touches
  // anything.
  DiskAnswers disk;
  if (WriteAccess access = check_write_access(details, disk); access != WriteAccess::kGranted) {
    fputs(write_access_refusal(access, details).c_str(), stderr);
    return 1;
  }
  if (product_check_trust(product.get(), component) != 0) {
    complain(_("the uninstall would stop here: nothing would be removed and no script run"));
    return 1;
  }

  PreviewActions actions(details, as_json);
  if (component != nullptr) {
    uninstall_component(component, &details, actions);
  } else {
    uninstall_product(product.get(), &details, actions);
  }
  if (as_json) {
    print_json({{"product", details.name},
                {"component", only ? json(*only) : json(nullptr)},
                {"steps", actions.steps()}});
  }
  // Nothing was changed, so closing writes nothing.
  return 0;
}

namespace {

// zubo_uninstall NAME [COMPONENT].
int uninstall_as_zubo_uninstall(const std::string &name, const std::optional<std::string> &only) {
  // From here on the uninstaller's console owns the terminal and hears the
  // library, which then prints as for zubo_uninstall.
  fflush(stdout);
  Console console;
  console.take_over();
  return run_uninstall_command(console, [&](UninstallRun &run) {
    return remove_named(run, name.c_str(), only ? only->c_str() : nullptr);
  });
}

}  // namespace

void add_uninstall_command(CLI::App &app, int &status) {
  struct UninstallArguments : ProductArguments {
    bool dry_run = false;
  };
  auto args = std::make_shared<UninstallArguments>();
  CLI::App *uninstall = app.add_subcommand(
      "uninstall", "Uninstall a product or one component, as zubo_uninstall does.");
  uninstall->add_flag("--dry-run", args->dry_run, "Change nothing; print every step.");
  add_product_arguments(uninstall, *args, "Only this component.");
  uninstall->callback([args, &status] {
    if (args->dry_run) {
      status = preview_uninstall(args->product, args->given_component(), args->json);
      return;
    }
    if (args->json) {
      complain(_("--json goes with --dry-run: an uninstall prints what zubo_uninstall prints"));
      status = kUsageError;
      return;
    }
    status = uninstall_as_zubo_uninstall(args->product, args->given_component());
  });
}

}  // namespace quarvel_cli
