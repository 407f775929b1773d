// The uninstall engine's decisions: uninstall_component and
// uninstall_product walk the records and decide every step (which scripts
// run in which order, what is deleted, which directories go deepest first
// and which stay, when the registry forgets an entry), and hand each step
// to an UninstallActions. The engine's actions carry them out; a preview
// of an uninstall walks the same way with actions that only report, so
// that it shows what the engine would do and not what a copy of it thinks.
//
// Interruption: the actions' safe_point comes between entries, between
// directories and between components. At each of those points every entry
// whose item was deleted has also left the registry, and every entry still
// in the registry names an item that was not touched yet.
//
// Trust: a recorded path with a ".." part is never acted on, a script
// whose name holds a '/' never runs, and an item or a directory that
// another installed product records too stays for that product.
//
// Scale: an option's entries are handled as they are met (entry_remove is
// O(1)); the directories wait in a vector that is stable-sorted by depth
// once: deepest first, equal depths in the order they were met.
// Which items other products share is asked once per removal (the
// actions' recorded_by_others: one pass over the other manifests), only
// when there are other products.
//
// Disk: every question about the disk goes to the actions; what is read
// here is the product's records in memory and the paths as text.
#include "uninstaller/decisions.h"

#include <libintl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "registry/api.h"
#include "registry/locations.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/tree_remove.h"

namespace {

struct Pending {
  registry_entry *entry;
  int depth;
};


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

// The recorded content of a file entry into `recorded`; false when it
// has no digest to compare with.
bool recorded_content(const registry_entry *entry, UninstallActions::Recorded &recorded) {
  static const unsigned char kNone[16] = {};
  const unsigned char *digest = entry_digest(entry);
  if (digest == nullptr || memcmp(digest, kNone, sizeof kNone) == 0) return false;
  recorded.digest = digest;
  recorded.stamp = quarvel::entry_stamp(entry);
  return true;
}

bool is_item(int kind) {
  return kind != ENTRY_DIRECTORY && kind != ENTRY_RPM && kind != ENTRY_SCRIPT;
}

// Why the user's item of `entry` stays: one that the installer only moved
// or linked there ("moved-in") it did not change.
UninstallActions::Kept preexisting_kept(registry_entry *entry) {
  return entry_attribute(entry, "moved-in") != nullptr ? UninstallActions::Kept::kMovedIn
                                                       : UninstallActions::Kept::kPreexisting;
}

// What a removal settles before it starts: which of its items other
// installed products record too (asked in one pass over their manifests),
// and whether the product recorded its "uninstall" script as an item.
class RemovalPlan {
 public:
  RemovalPlan(const product_details &details, UninstallQuestions &disk)
      : details_(details),
        disk_(disk),
        uninstall_(quarvel::normal_path(quarvel::uninstall_script_path(details.root))),
        others_(disk.others_installed(details.name)) {}

  // Collects the items of `component` to ask about; nothing when there is
  // no other product to ask (a removal then costs what it always did).
  void add(registry_component *component) {
    if (!others_) return;
    for (registry_option *o = component_first_option(component); o; o = option_next(o)) {
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        int kind = entry_get_kind(e);
        if (!is_item(kind) && kind != ENTRY_DIRECTORY) continue;
        const char *full = entry_path(e);
        if (quarvel::recorded_path_leads_anywhere(full, details_.root)) continue;
        asked_.push_back(quarvel::normal_path(full));
      }
    }
  }
  // Asks about everything added, once.
  void find_shared() {
    if (asked_.empty()) return;
    shared_ = disk_.recorded_by_others(asked_, details_.manifest_file);
    std::vector<std::string>().swap(asked_);
  }
  // The other product that records the item at `full`, or null.
  const char *sharer(const char *full) const {
    const OtherRecords *records = others(full);
    return records == nullptr ? nullptr : records->product.c_str();
  }
  // What the other products record of the item at `full`, or null.
  const OtherRecords *others(const char *full) const {
    if (shared_.empty()) return nullptr;
    auto found = shared_.find(quarvel::normal_path(full));
    return found == shared_.end() ? nullptr : &found->second;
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
  UninstallQuestions &disk_;
  std::string uninstall_;
  bool uninstall_recorded_ = false;
  bool others_;
  std::vector<std::string> asked_;
  std::unordered_map<std::string, OtherRecords> shared_;  // item -> what others record
};

// The component's preexisting items that the installer moved from another
// name, by that name, in the order met: each waits for the entry of its
// old name, and one whose old name keeps no original stays as the user's.
class MovedItems {
 public:
  // False when it cannot wait (no memory): it is kept as any other then.
  bool add(registry_entry *entry, const char *from) {
    try {
      auto [it, fresh] = by_from_.try_emplace(quarvel::normal_path(from), order_.size());
      if (!fresh) return false;
      try {
        order_.push_back(entry);
      } catch (const std::bad_alloc &) {
        by_from_.erase(it);
        return false;
      }
      return true;
    } catch (const std::bad_alloc &) {
      return false;
    }
  }
  // The item moved away from `from`, which leaves the waiting list; null
  // when none.
  registry_entry *take(const std::string &from) {
    if (by_from_.empty()) return nullptr;
    auto found = by_from_.find(quarvel::normal_path(from));
    if (found == by_from_.end()) return nullptr;
    registry_entry *entry = order_[found->second];
    order_[found->second] = nullptr;
    by_from_.erase(found);
    return entry;
  }
  void keep_rest(UninstallActions &actions) {
    for (registry_entry *entry : order_) {
      if (entry == nullptr) continue;
      actions.safe_point();
      actions.keep_item(entry_path(entry), preexisting_kept(entry), nullptr);
      actions.forget_entry(entry);
    }
    order_.clear();
    by_from_.clear();
  }

 private:
  std::vector<registry_entry *> order_;
  std::unordered_map<std::string, size_t> by_from_;  // old name -> index in order_
};

// Of the products that record the item of `entry` as the user's and kept
// its original, the first whose original is the item as `entry` records
// it, which this product left; null when none.
const char *later_keeper(const OtherRecords *others, const registry_entry *entry) {
  if (others == nullptr) return nullptr;
  for (const OtherRecords::Keeper &keeper : others->keepers)
    if (quarvel::kept_as_left(keeper.kept, entry)) return keeper.product.c_str();
  return nullptr;
}

// Puts back the originals of `restores`, shallowest first (a directory of
// the user's that the product deleted comes back before what it held). An
// item that another product records as its own stays for it, as one the
// user changed does, and its original goes beside it. Another product's
// record of the item as the user's (its installer changed the user's item
// too) is no such claim:
// - when that product's kept original is the item as this product left
//   it, its installer came after this one: the item stays as it is for
//   that product, which takes this product's original, the older, so that
//   its removal puts back what the user had before either (the later's
//   copy holds nothing of the user's that this one lacks);
// - else (it came before, or the user changed the item between the two
//   installs) the item is judged as if this product alone recorded it:
//   unchanged, its original returns, which is again the item as the
//   earlier product left it, and that product's removal then finds it so.
//
// A user's item that the installer moved away (recorded with "moved-from")
// goes back to its name when it is still the original, so that the user
// has one item again and not two; changed since, the original comes back
// from its copy and the moved item stays, and both are named.
//
// A copy of an item that another product recorded as its own when it was
// taken ("original-owner") comes back only while some other product still
// records the path: that product's removal deleted it, or it was
// forgotten, and the copy then goes. A copy of the user's always comes back.
void restore_originals(std::vector<Pending> &restores, MovedItems &moved, const RemovalPlan &plan,
                       UninstallActions &actions) {
  std::stable_sort(restores.begin(), restores.end(),
                   [](const Pending &a, const Pending &b) { return a.depth < b.depth; });
  for (const Pending &r : restores) {
    actions.safe_point();
    std::string full = entry_path(r.entry);
    registry_entry *away = moved.take(full);
    // A copy of another product's item is that product's: once no product
    // records the path, it would come back as what nobody owns, and so
    // would the item moved away from there.
    const char *owner = entry_attribute(r.entry, "original-owner");
    if (owner != nullptr && plan.sharer(full.c_str()) == nullptr) {
      // What the product itself put there since, as it left it, is its own.
      int kind = entry_get_kind(r.entry);
      if (kind != ENTRY_GONE && kind != ENTRY_DIRECTORY && !actions.original_changed(r.entry))
        actions.delete_item(full.c_str(), nullptr);
      actions.drop_original(r.entry, full.c_str(), owner);
      actions.forget_entry(r.entry);
      if (away != nullptr) {
        actions.keep_item(entry_path(away), preexisting_kept(away), nullptr);
        actions.forget_entry(away);
      }
      continue;
    }
    if (away != nullptr) {
      std::string now = entry_path(away);
      bool shared = plan.sharer(full.c_str()) != nullptr || plan.sharer(now.c_str()) != nullptr;
      if (!shared && actions.can_move_back(r.entry, now.c_str())) {
        actions.move_back(r.entry, full.c_str(), now.c_str());
        actions.forget_entry(away);
        actions.forget_entry(r.entry);
        continue;
      }
    }
    // Another product's item stays for it; where the installer deleted it
    // and nothing is there now, there is nothing to keep, and its original
    // comes back in its place.
    const OtherRecords *others = plan.others(full.c_str());
    bool shared = others != nullptr && others->own && entry_get_kind(r.entry) != ENTRY_GONE;
    bool changed = shared || actions.original_changed(r.entry);
    if (const char *keeper = away == nullptr && !shared ? later_keeper(others, r.entry) : nullptr) {
      actions.hand_over_original(r.entry, full.c_str(), keeper, changed);
      actions.forget_entry(r.entry);
      continue;
    }
    actions.restore_item(r.entry, full.c_str(), changed);
    actions.forget_entry(r.entry);
    if (away != nullptr) {
      std::string now = entry_path(away);
      actions.keep_item(now.c_str(), UninstallActions::Kept::kMovedChanged, full.c_str());
      actions.forget_entry(away);
    }
  }
  restores.clear();
}

// Removes the queued directories deepest first (equal depths in the order
// they were met) and puts back the kept originals once the component's
// items are gone: those below a directory just before it goes, so that the
// user's file that a later run deleted from the product's directory comes
// back into it and keeps it; the others after every directory (one that
// the product made where the user's file was must go first). Each original
// is looked up below a directory by its path in sorted order, so that the
// cost follows the path depth, not the number of directories.
void remove_directories_and_restore(std::vector<Pending> &pending, std::vector<Pending> &restores,
                                    MovedItems &moved, const RemovalPlan &plan,
                                    UninstallActions &actions) {
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending &a, const Pending &b) { return a.depth > b.depth; });
  std::vector<std::pair<std::string, size_t>> by_path;  // normal path, index in restores
  try {
    if (!pending.empty()) {
      by_path.reserve(restores.size());
      for (size_t i = 0; i < restores.size(); ++i)
        by_path.emplace_back(quarvel::normal_path(entry_path(restores[i].entry)), i);
      std::sort(by_path.begin(), by_path.end());
    }
  } catch (const std::bad_alloc &) {
    by_path.clear();  // every one after the directories, where a directory may have gone
  }
  std::vector<Pending> below;
  for (const Pending &p : pending) {
    actions.safe_point();
    if (!by_path.empty()) {
      try {
        std::string directory = quarvel::normal_path(entry_path(p.entry));
        if (directory != "/") directory += '/';
        for (auto it = std::lower_bound(by_path.begin(), by_path.end(),
                                        std::make_pair(directory, size_t{0}));
             it != by_path.end() && it->first.compare(0, directory.size(), directory) == 0;
             ++it) {
          Pending &r = restores[it->second];
          if (r.entry == nullptr) continue;  // put back below a deeper directory
          below.push_back(r);
          r.entry = nullptr;
        }
      } catch (const std::bad_alloc &) {
        // The rest of them come back after the directories.
      }
      if (!below.empty()) restore_originals(below, moved, plan, actions);
    }
    actions.remove_directory(entry_path(p.entry));
    actions.forget_entry(p.entry);
  }
  pending.clear();
  restores.erase(std::remove_if(restores.begin(), restores.end(),
                                [](const Pending &r) { return r.entry == nullptr; }),
                 restores.end());
  actions.safe_point();
  restore_originals(restores, moved, plan, actions);
  moved.keep_rest(actions);
}

}  // namespace

int path_depth(const char *path) {
  int depth = 1;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/') ++depth;
  return depth;
}

namespace {

void remove_component(registry_component *component, const product_details *details,
                      RemovalPlan &plan, UninstallActions &actions) {
  if (!actions.enter_root(*details)) return;
  run_phase(component, PHASE_PRE_UNINSTALL, actions);

  std::vector<Pending> pending;
  std::vector<Pending> restores;
  MovedItems moved;
  UninstallActions::Recorded recorded{};
  for (registry_option *option = component_first_option(component); option;
       option = option_next(option)) {
    registry_entry *next = nullptr;
    for (registry_entry *entry = option_first_entry(option); entry; entry = next) {
      actions.safe_point();
      next = entry_next(entry);
      const char *full = entry_path(entry);
      int kind = entry_get_kind(entry);
      if (kind != ENTRY_RPM && kind != ENTRY_SCRIPT &&
          quarvel::recorded_path_leads_anywhere(full, details->root)) {
        actions.refuse_item(full, kDotDot);
        actions.forget_entry(entry);
        continue;
      }
      // The user's item as it was before the product changed it comes
      // back, after the component's own items are gone.
      if (entry_has_original(entry)) {
        try {
          restores.push_back({entry, path_depth(full)});
          continue;
        } catch (const std::bad_alloc &) {
          // Not put back, and not deleted: it stays as the user's.
        }
      }
      // The user's item, which the installer only changed: never the
      // product's to delete, whatever its kind.
      if (entry_is_preexisting(entry)) {
        // A directory of the user's recorded only for the user's items in
        // it: the installer changed nothing of its own, so nothing is
        // left to review, and it stays as any unrecorded one does.
        if (kind == ENTRY_DIRECTORY && entry_attribute(entry, "untouched") != nullptr) {
          actions.leave_directory(full);
          actions.forget_entry(entry);
          continue;
        }
        const char *from = entry_attribute(entry, "moved-from");
        if (from != nullptr && moved.add(entry, from)) continue;
        actions.keep_item(full, preexisting_kept(entry), nullptr);
        actions.forget_entry(entry);
        continue;
      }
      switch (kind) {
        case ENTRY_GONE:
          break;  // nothing is there to remove
        case ENTRY_DIRECTORY:
          if (quarvel::is_root_or_above(full, details->root)) {
            actions.leave_directory(full);
            break;
          }
          // Another product's directory stays for it, emptied of this
          // product's items; the last of them removes it.
          if (const char *other = plan.sharer(full)) {
            actions.keep_item(full, UninstallActions::Kept::kShared, other);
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
            actions.keep_item(full, UninstallActions::Kept::kShared, other);
          else if (!entry_is_config(entry))
            actions.delete_item(full, recorded_content(entry, recorded) ? &recorded : nullptr);
          else if (actions.changed_since_recorded(full, entry_digest(entry)))
            // The user's edit of a configuration file is the user's.
            actions.keep_item(full, UninstallActions::Kept::kChangedConfig, nullptr);
          else
            actions.delete_item(full, nullptr);
          break;
      }
      actions.forget_entry(entry);
    }
  }
  remove_directories_and_restore(pending, restores, moved, plan, actions);

  run_phase(component, PHASE_POST_UNINSTALL, actions);
  actions.finish_component(component);
}

}  // namespace

void uninstall_component(registry_component *component, const product_details *details,
                         UninstallActions &actions) {
  RemovalPlan plan(*details, actions);
  plan.add(component);
  plan.find_shared();
  remove_component(component, details, plan, actions);
}

void uninstall_product(registry_product *product, const product_details *details,
                       UninstallActions &actions) {
  // Every component but the product's default one first, in list order; the
  // default one last. A second component flagged default is handled with the
  // others, so that its files do not outlive the registry that knew them.
  RemovalPlan plan(*details, actions);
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
  // wrote for this product: a file of that name may be the user's own (a
  // root of ~/bin), or the script of another product in the same root,
  // which still needs it. A recorded one went with its component.
  std::string script = quarvel::uninstall_script_path(details->root);
  if (!plan.uninstall_recorded()) {
    if (actions.is_deployed_script(script.c_str(), product))
      actions.delete_uninstall_script(script.c_str());
    else if (actions.may_exist(script.c_str()))
      actions.leave_uninstall_file(script.c_str());
  }
  actions.remove_product(product);
}

WriteAccess check_write_access(const product_details &details, UninstallQuestions &disk) {
  if (!disk.writable(details.root)) return WriteAccess::kNoRoot;
  if (!disk.writable(details.manifest_file) || !disk.writable_beside(details.manifest_file))
    return WriteAccess::kNoRegistryFile;
  return WriteAccess::kGranted;
}

// Translated through the catalog of the command that prints it (both
// commands share one); xgettext finds the texts by gettext itself.
std::string write_access_refusal(WriteAccess access, const product_details &details,
                                 const char *manifest) {
  switch (access) {
    case WriteAccess::kGranted:
      break;
    case WriteAccess::kNoRoot:
      return gettext("No write access to the installation directory.\nAborting.\n");
    case WriteAccess::kNoRegistryFile:
      return quarvel::formatted(gettext("No write access to the registry file: %s.\nAborting.\n"),
                                manifest != nullptr ? manifest : details.manifest_file);
  }
  return std::string();
}
