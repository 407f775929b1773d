// The uninstall engine: removes a component, or a whole product, from the
// disk and from the registry, carrying out the steps that its decisions
// (uninstaller/decisions.h) hand to EngineActions. Failures on the disk
// never stop it; each one is reported and appended to "uninstall.log", and
// the work goes on.
//
// Everything of the command that it needs (the product held open, the
// console, the safe points where a fatal signal is acted on) comes through
// the UninstallRun it is given. The disk answers the decisions' questions
// (uninstaller/disk.h), as it does for a preview.
//
// Interruption: a fatal signal is only recorded by its handler and acted on
// at the run's safe points, which the decisions call between entries and
// between directories, and the scripts' runs around each script. At each
// of those points every entry whose item was deleted has also left the
// registry, and every entry still in the registry names an item that was
// not touched yet, so the manifest written back on a signal lists exactly
// what the interrupted run left behind.
//
// Progress: on a terminal, a long removal shows a progress line on standard
// error (uninstaller/console.h). Every entry but a script counts once, when
// it is done; the console erases the line for every message printed
// meanwhile.
//
// Three threads: the items of about two thirds of the directories are
// deleted by two helper threads (uninstaller/deletion_helper.h) while this
// one goes on.
// Every other step, and a safe point that acts on a signal, first waits
// for what the helpers were given, so that the decisions, the messages and
// the registry see the same disk, in the same order, as with one thread.
//
// Trust: nothing is removed through a symbolic link that stands where a
// recorded directory was (support/tree_remove.h walks from the root one
// directory at a time). What stays of the product's own makes the run a
// failure, said plainly; what was already gone counts as removed.
#include "uninstaller/engine.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "registry/hand_over.h"
#include "registry/originals.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/resources.h"
#include "support/text.h"
#include "support/tree_remove.h"
#include "uninstaller/command.h"
#include "uninstaller/deletion_helper.h"
#include "uninstaller/disk.h"
#include "uninstaller/kept_messages.h"
#include "uninstaller/signals.h"

namespace {

const char kOutOfMemory[] = "Warning: Out of memory!";

// What the uninstaller really does at each step. Every path below the
// root is reached without following links; a failure is reported and
// logged, and one that leaves something recorded behind marks the run.
// The steps are reached only through EngineActions below, which first
// waits for the deletion helpers wherever a step needs that.
class EngineSteps {
 public:
  using Kept = UninstallActions::Kept;
  using Recorded = UninstallActions::Recorded;

  // `announce` prints each finished component's success line; a removal of
  // one component leaves it to its caller, which knows first whether the
  // registry could follow.
  EngineSteps(UninstallRun &run, const product_details &details, bool announce)
      : run_(run),
        announce_(announce), root_(details.root), manifest_(details.manifest_file),
        remover_(details.root, quarvel::TreeRemover::kFromSlash) {
    for (int i = 0; i < DeletionHelper::kHelpers; ++i) helpers_.emplace_back(details.root);
  }

  bool items_left() const { return items_left_; }
  // The files deleted whose content had changed since they were recorded;
  // those of the helpers join at settle(), so not in the order of the items.
  std::vector<std::string> &changed_deleted() { return changed_deleted_; }
  bool registry_left() const { return registry_left_; }
  // The log that the failures went to.
  std::string log_file() const {
    std::string log = entered_ ? root_ : quarvel::current_directory();
    if (log.empty()) return "uninstall.log";
    log += "/uninstall.log";
    return log;
  }

  bool enter_root(const product_details &details) {
    component_failed_ = false;
    reset_removers();  // the pre-uninstall scripts may change things
    if (chdir(details.root) == 0) {
      entered_ = true;
      return true;
    }
    run_.console().err(_("Could not change to directory: %s\n"),
                       run_.console().err_shown(details.root).c_str());
    items_left_ = true;  // the component stays whole
    return false;
  }
  void run_script(registry_product *product, const char *name, script_phase) {
    // Between scripts is a safe point: a signal that ended one script
    // stops the run before the next one starts.
    run_.safe_point();
    run_.run_script(product_script_path(product, name));
    run_.safe_point();
    reset_removers();  // the script may have changed the tree
  }
  void package_notice(const char *name) {
    run_.console().out(_("Notice: the %s RPM was installed for this product.\n"),
                       run_.console().out_shown(name).c_str());
  }
  void delete_item(const char *path, const Recorded *recorded) {
    // A file whose stamp is the recorded one is not read: reading every
    // file took a removal of 100,000 files of 1 KiB (tmpfs) from 0.42 s to
    // 0.81 s, with a helper reading its half; the look at the stamp alone
    // costs a stat (uninstaller/deletion_helper.h).
    int helper = DeletionHelper::falls_to(path);
    if (helper > 0 && to_helper(helpers_[static_cast<size_t>(helper - 1)], path, recorded))
      return;
    quarvel::TreeRemover::Outcome outcome;
    bool changed = false;
    if (recorded != nullptr) {
      ChangeCheck look(path, *recorded);
      outcome = remover_.remove(path, false, &look);
      changed = outcome == quarvel::TreeRemover::kRemoved && look.changed();
    } else {
      outcome = remover_.remove(path, false);
    }
    if (outcome != quarvel::TreeRemover::kFailed) {
      if (changed) changed_deleted_.push_back(path);
      return;
    }
    if (handed_.empty()) {
      failure(path, remover_.reason().c_str());
      return;
    }
    // After the failures of what the helpers are still deleting.
    try {
      DeletionHelper::Deletion failed;
      failed.path = path;
      failed.failed = true;
      failed.reason = remover_.reason();
      handed_.push_back(std::move(failed));
    } catch (const std::bad_alloc &) {
      failure(path, remover_.reason().c_str());
    }
  }
  void refuse_item(const char *path, const char *reason) { failure(path, reason); }
  void keep_item(const char *path, Kept why, const char *other) {
    say_kept(run_.console(), path, why, other);
  }
  void restore_item(registry_entry *entry, const char *path, bool changed) {
    // Reached as a deletion would be: never through a link that stands in
    // place of one of the directories on the way.
    std::string parent = quarvel::directory_of(path);
    if (remover_.check(parent.c_str(), true) == quarvel::TreeRemover::kFailed &&
        remover_.error() == 0) {
      failure(path, quarvel::formatted(_("Not restored: %s"), remover_.reason().c_str()).c_str());
      return;
    }
    reset_removers();  // the tree changes here
    std::string reason;
    bool refused = false;
    std::string to = quarvel::put_back_original(entry, changed, reason, refused);
    Console &console = run_.console();
    if (to.empty() && !changed && !refused) {
      // What the product left there could not make room: the user's
      // original goes beside it, and neither is lost.
      std::string first = reason;
      to = quarvel::put_back_original(entry, true, reason, refused);
      if (!to.empty()) {
        console.out(_("Kept %s: its original could not be put back (%s); it is beside it as "
                      "%s.\n"),
                    console.out_shown(path).c_str(), console.out_shown(first.c_str()).c_str(),
                    console.out_shown(to.c_str()).c_str());
        return;
      }
    }
    if (to.empty()) {
      // The copy stays where it is, and keeps its directory for the user.
      quarvel::KeptOriginal kept;
      if (!refused && quarvel::kept_original(entry, kept))
        reason += quarvel::formatted("; the original stays in %s", kept.copy.c_str());
      failure(path, quarvel::formatted(_("Not restored: %s"), reason.c_str()).c_str());
      return;
    }
    if (changed)
      console.out(_("Kept %s: changed since the product was installed; its original is beside "
                    "it as %s.\n"),
                  console.out_shown(path).c_str(), console.out_shown(to.c_str()).c_str());
    else
      console.out(_("Restored %s: it is as it was before the product was installed.\n"),
                  console.out_shown(path).c_str());
  }
  // The copy lies in the originals directory, which the trust check judged;
  // the item at `path` is not touched.
  void drop_original(registry_entry *entry, const char *path, const char *owner) {
    std::string reason;
    if (!quarvel::drop_original(entry, reason)) {
      failure(path, reason.c_str());
      return;
    }
    Console &console = run_.console();
    console.out(_("Did not restore %s: it was an item of product %s, which no longer records "
                  "it.\n"),
                console.out_shown(path).c_str(), console.out_shown(owner).c_str());
  }
  // The item stays as it is for the later product, which takes the
  // original; when it cannot, the original comes back as any other does.
  void hand_over_original(registry_entry *entry, const char *path, const char *keeper,
                          bool changed) {
    std::string reason;
    bool taken = quarvel::hand_over_original(entry, keeper, reason);
    say_handed_over(run_.console(), path, keeper, taken ? nullptr : reason.c_str());
    if (!taken) restore_item(entry, path, changed);
  }
  // The item the installer moved away goes back under its name, reached as
  // a deletion would be; when it cannot, its original comes back from the
  // copy as for any other change, and the moved item stays.
  void move_back(registry_entry *entry, const char *path, const char *moved) {
    std::string reason;
    std::string parent = quarvel::directory_of(path);
    std::string moved_parent = quarvel::directory_of(moved);
    bool reachable = true;
    for (const std::string *dir : {&parent, &moved_parent}) {
      if (remover_.check(dir->c_str(), true) == quarvel::TreeRemover::kFailed &&
          remover_.error() == 0) {
        reachable = false;
        reason = remover_.reason();
      }
    }
    reset_removers();  // the tree changes here
    if (reachable && quarvel::move_back(entry, moved, reason)) {
      Console &console = run_.console();
      console.out(_("Moved back %s: the installer had moved it to %s; it is as it was before "
                    "the product was installed.\n"),
                  console.out_shown(path).c_str(), console.out_shown(moved).c_str());
      return;
    }
    restore_item(entry, path, false);
    Console &console = run_.console();
    console.out(_("Kept %s: the installer moved it there from %s, and it could not go back "
                  "(%s).\n"),
                console.out_shown(moved).c_str(), console.out_shown(path).c_str(),
                console.out_shown(reason.c_str()).c_str());
  }
  void remove_directory(const char *path) {
    if (remover_.remove(path, true) != quarvel::TreeRemover::kFailed) return;
    int error = remover_.error();
    if (error != ENOTEMPTY && error != EEXIST) {
      failure(path, remover_.reason().c_str());
      return;
    }
    // What still holds the user's own files, another product's items or
    // what this removal keeps stays, which is no failure; held only by the
    // product's own items that could not be deleted, it is their failure.
    // One whose contents cannot be read is a failure of its own: nothing
    // shows that what stays is not the product's.
    std::string full_reason = remover_.reason();
    std::vector<std::string> staying;
    if (!staying_in(path, staying)) {
      full_reason += "; what it holds could not be read";
      if (!remover_.reason().empty()) full_reason.append(": ").append(remover_.reason());
      failure(path, full_reason.c_str());
      return;
    }
    size_t others = staying.size();
    if (others > 0) {
      kept_directory(path, others);
      kept_.push_back(path);
    } else {
      failure(path, full_reason.c_str());  // stays, and keeps its parents for the same reason
    }
  }
  void leave_directory(const char *) {}  // left alone, silently
  void directory_not_queued(const char *path) { failure(path, kOutOfMemory); }
  void forget_entry(registry_entry *entry) {
    entry_remove(entry);
    run_.console().step();
  }
  void finish_component(registry_component *component) {
    // The script files go here, where a failure can be reported;
    // component_remove then finds them gone.
    reset_removers();
    component_visit_bookkeeping(
        component,
        [](const char *path, int, registry_component *, void *context) {
          auto *self = static_cast<EngineSteps *>(context);
          if (self->remover_.remove(path, false) == quarvel::TreeRemover::kFailed)
            self->failure(path, self->remover_.reason().c_str());
        },
        this);
    hand_over_kept_directories();
    if (component_failed_)
      run_.console().err(
          _("Component %s was not completely uninstalled; what stayed is listed in %s\n"),
          run_.console().err_shown(component_name(component)).c_str(),
          run_.console().err_shown(log_file().c_str()).c_str());
    else if (announce_ && !component_is_default(component))
      print_component_success(run_.console(), component_name(component));
    component_remove(component);
    run_.safe_point();
  }
  void delete_uninstall_script(const char *path) {
    run_.console().end_progress();  // every component is done
    reset_removers();
    if (remover_.remove(path, false) == quarvel::TreeRemover::kFailed)
      failure("uninstall", remover_.reason().c_str());
  }
  void leave_uninstall_file(const char *) { run_.console().end_progress(); }
  void remove_product(registry_product *product) {
    run_.console().end_progress();
    // The root and the bookkeeping directories go when empty; those that
    // something else keeps are said to stay once the registry is done.
    std::vector<std::string> directories;
    product_visit_bookkeeping(
        product,
        [](const char *path, int kind, registry_component *, void *context) {
          if (kind == BOOKKEEPING_SCRIPTS_DIRECTORY || kind == BOOKKEEPING_MANIFEST_DIRECTORY ||
              kind == BOOKKEEPING_ROOT)
            static_cast<std::vector<std::string> *>(context)->push_back(path);
        },
        &directories);
    // The signal path must never see the product being removed.
    run_.release();
    if (registry_remove_product(product) != 0) registry_left_ = true;
    // The log of this run's failures is no reason of its own.
    std::unordered_set<std::string> own = failed_;
    own.insert(quarvel::normal_path(log_file()));
    for (const std::string &dir : directories) {
      size_t others = quarvel::entries_not_in(dir, own).size();
      if (others > 0) kept_directory(dir.c_str(), others);
    }
    // A signal that came during the removal has nothing left to write back.
    run_.safe_point();
  }
  void safe_point() { run_.safe_point(); }

  // The disk's answers to the decisions' questions.
  DiskAnswers &disk() { return disk_; }

  // Waits for the helpers, then reports every failure in the order the
  // items came.
  void settle() {
    if (handed_.empty()) return;
    for (DeletionHelper &helper : helpers_) helper.wait();
    for (DeletionHelper::Deletion &d : handed_) {
      d.said.deliver();
      if (d.failed)
        failure(d.path.c_str(), d.reason.empty() ? kOutOfMemory : d.reason.c_str());
      else if (d.changed)
        changed_deleted_.push_back(d.path);
    }
    handed_.clear();
  }

 private:
  // Hands the directories kept for what they still hold to the products
  // that record it (registry/hand_over.h).
  void hand_over_kept_directories() {
    if (kept_.empty()) return;
    std::vector<quarvel::KeptDirectory> kept(kept_.size());
    for (size_t i = 0; i < kept_.size(); ++i) {
      kept[i].path = std::move(kept_[i]);
      if (!staying_in(kept[i].path.c_str(), kept[i].staying)) kept[i].staying.clear();
    }
    kept_.clear();
    quarvel::hand_over_kept_directories(
        kept, manifest_.c_str(), [this](const std::string &directory, const std::string &product) {
          Console &console = run_.console();
          console.out(_("Product %s records items in %s: the directory is now recorded by it.\n"),
                      console.out_shown(product.c_str()).c_str(),
                      console.out_shown(directory.c_str()).c_str());
        });
  }

  // What the directory at `path` holds apart from what failed, read
  // through the removal's own walk (so also far below the root, where a
  // whole path is too long for the system); false when it cannot be read.
  bool staying_in(const char *path, std::vector<std::string> &staying) {
    int fd = remover_.open_directory(path);
    return fd >= 0 && quarvel::entries_not_in(fd, path, failed_, staying);
  }

  // Hands the deletion to `helper`; false when it cannot take it.
  bool to_helper(DeletionHelper &helper, const char *path, const Recorded *recorded) {
    try {
      DeletionHelper::Deletion deletion;
      deletion.path = path;
      if (recorded != nullptr) {
        deletion.check = true;
        memcpy(deletion.digest, recorded->digest, sizeof deletion.digest);
        deletion.stamp = recorded->stamp;
      }
      handed_.push_back(std::move(deletion));
    } catch (const std::bad_alloc &) {
      return false;
    }
    if (!helper.hand(&handed_.back())) {
      handed_.pop_back();
      return false;
    }
    // Bounds what waits to be reported; the helpers rarely idle for it.
    if (handed_.size() >= kMostHanded) settle();
    return true;
  }

  void reset_removers() {
    remover_.reset();
    for (DeletionHelper &helper : helpers_) helper.reset();
  }

  void failure(const char *what, const char *reason) {
    run_.log_failure(what, reason);
    component_failed_ = true;
    items_left_ = true;
    failed_.insert(quarvel::normal_path(what));
  }
  void kept_directory(const char *path, size_t others) {
    say_kept_directory(run_.console(), path, others);
  }

  UninstallRun &run_;
  DiskAnswers disk_;
  bool announce_;
  std::string root_;
  std::string manifest_;
  quarvel::TreeRemover remover_;
  // Deletions on the helpers' threads, and their outcomes in the order the
  // items came (with the failures on this thread that followed them).
  // The records outlive the helpers, each of which finishes what it was
  // handed before it goes, also when this is left by an exception.
  static constexpr size_t kMostHanded = 8192;
  std::deque<DeletionHelper::Deletion> handed_;
  std::deque<DeletionHelper> helpers_;
  bool entered_ = false;
  bool component_failed_ = false;
  bool items_left_ = false;
  bool registry_left_ = false;
  // What stayed because it could not be deleted, in normal form: the
  // product's own, which never counts as what keeps a directory.
  std::unordered_set<std::string> failed_;
  // The recorded directories of the component under way that stayed for
  // what they still hold, deepest first.
  std::vector<std::string> kept_;
  std::vector<std::string> changed_deleted_;
};

// The engine's actions, each handed to its step through one of two doors.
// settled() first waits for the deletions handed to the helpers and reports
// their failures in order, so that what the step prints comes after
// theirs, and what it asks of the disk or does there finds them done;
// every action takes it but the few that go on beside the helpers. The
// steps have no other way in, so a new action has to pick its door.
class EngineActions final : public UninstallActions {
 public:
  EngineActions(UninstallRun &run, const product_details &details, bool announce)
      : steps_(run, details, announce) {}

  bool items_left() const { return steps_.items_left(); }
  bool registry_left() const { return steps_.registry_left(); }
  std::string log_file() const { return steps_.log_file(); }
  std::vector<std::string> &changed_deleted() { return steps_.changed_deleted(); }

  bool enter_root(const product_details &details) override {
    return settled().enter_root(details);
  }
  void run_script(registry_product *product, const char *name, script_phase phase) override {
    settled().run_script(product, name, phase);
  }
  void package_notice(const char *name) override { settled().package_notice(name); }
  void delete_item(const char *path, const Recorded *recorded) override {
    beside_helper().delete_item(path, recorded);
  }
  void refuse_item(const char *path, const char *reason) override {
    settled().refuse_item(path, reason);
  }
  void keep_item(const char *path, Kept why, const char *product) override {
    settled().keep_item(path, why, product);
  }
  void restore_item(registry_entry *entry, const char *path, bool changed) override {
    settled().restore_item(entry, path, changed);
  }
  void drop_original(registry_entry *entry, const char *path, const char *owner) override {
    settled().drop_original(entry, path, owner);
  }
  void hand_over_original(registry_entry *entry, const char *path, const char *keeper,
                          bool changed) override {
    settled().hand_over_original(entry, path, keeper, changed);
  }
  void move_back(registry_entry *entry, const char *path, const char *moved) override {
    settled().move_back(entry, path, moved);
  }
  void remove_directory(const char *path) override { settled().remove_directory(path); }
  void leave_directory(const char *path) override { settled().leave_directory(path); }
  void directory_not_queued(const char *path) override {
    settled().directory_not_queued(path);
  }
  void forget_entry(registry_entry *entry) override { beside_helper().forget_entry(entry); }
  void finish_component(registry_component *component) override {
    settled().finish_component(component);
  }
  void delete_uninstall_script(const char *path) override {
    settled().delete_uninstall_script(path);
  }
  void leave_uninstall_file(const char *path) override {
    settled().leave_uninstall_file(path);
  }
  void remove_product(registry_product *product) override {
    settled().remove_product(product);
  }
  void safe_point() override {
    // Acting on a signal writes the registry back: every item whose entry
    // it has forgotten must be deleted by then.
    if (pending_fatal_signal() != 0)
      settled().safe_point();
    else
      beside_helper().safe_point();
  }

  bool writable(const char *path) override { return settled().disk().writable(path); }
  bool writable_beside(const char *path) override {
    return settled().disk().writable_beside(path);
  }
  bool others_installed(const char *name) override {
    return settled().disk().others_installed(name);
  }
  std::unordered_map<std::string, OtherRecords> recorded_by_others(
      const std::vector<std::string> &paths, const char *manifest) override {
    return settled().disk().recorded_by_others(paths, manifest);
  }
  bool is_deployed_script(const char *path, registry_product *product) override {
    return settled().disk().is_deployed_script(path, product);
  }
  bool may_exist(const char *path) override { return settled().disk().may_exist(path); }
  bool changed_since_recorded(const char *path, const unsigned char *digest) override {
    return settled().disk().changed_since_recorded(path, digest);
  }
  bool original_changed(registry_entry *entry) override {
    return settled().disk().original_changed(entry);
  }
  bool can_move_back(registry_entry *entry, const char *moved) override {
    return settled().disk().can_move_back(entry, moved);
  }

 private:
  EngineSteps &settled() {
    steps_.settle();
    return steps_;
  }
  // The steps that go on while the helpers delete: deleting an item (which
  // hands one work), forgetting its entry (the product in memory, which
  // the helpers never read, and the progress count), and a safe point
  // that has no signal to act on. Settling before each of them would
  // leave the helpers nothing to do alongside this thread.
  EngineSteps &beside_helper() { return steps_; }

  EngineSteps steps_;
};

}  // namespace

void print_component_success(Console &console, const char *name) {
  console.out(_("Component %s has been successfully uninstalled.\n"),
              console.out_shown(name).c_str());
}

bool run_component_uninstall(UninstallRun &run, registry_component *component,
                             const product_details *details,
                             std::vector<std::string> &changed_deleted) {
  // Counts this component alone unless a whole product is being counted.
  bool own_progress = run.console().begin_progress(progress_entries(component));
  EngineActions actions(run, *details, false);
  uninstall_component(component, details, actions);
  if (own_progress) run.console().end_progress();
  changed_deleted.swap(actions.changed_deleted());
  return !actions.items_left();
}

ProductOutcome run_product_uninstall(UninstallRun &run, registry_product *product,
                                     const product_details *details) {
  long entries = 0;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    entries += progress_entries(c);
  run.console().begin_progress(entries);
  EngineActions actions(run, *details, true);
  uninstall_product(product, details, actions);
  ProductOutcome outcome;
  outcome.items_left = actions.items_left();
  outcome.registry_left = actions.registry_left();
  outcome.changed_deleted.swap(actions.changed_deleted());
  if (outcome.items_left) outcome.log_file = actions.log_file();
  return outcome;
}

