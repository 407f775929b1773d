// uninstall: removes a product or one component exactly as zubo_uninstall
// does, through the uninstaller's own removal (uninstaller/removal.h), with
// its messages and exit status. With --dry-run: what that uninstall would
// do, step by step, without changing anything on disk or in the registry.
//
// The steps come from the uninstall engine itself (uninstall_component and
// uninstall_product), walked with actions that print instead of acting, and
// the bookkeeping from the registry's own lists of what its removals delete.
// So the preview cannot drift from what zubo_uninstall does.
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal.h"
#include "registry/originals.h"
#include "registry/staging.h"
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

const char kChangedReason[] = "changed since it was recorded";
const char kPreexistingReason[] =
    "there before the product was installed; its installer changed it";

// A path as the user would write it: "." parts and repeated slashes, which
// composing a path from the registry base "." leaves in it, taken out. ".."
// stays, as a step refused for it names it as recorded. Names (packages)
// are shown as they are.
std::string shown_path(const char *path) {
  if (path[0] != '/' || quarvel::is_normal(path)) return path;
  return quarvel::normal_path(path);
}

// Calls `use` with `path` in normal form, made only when it is not.
template <typename Use>
void in_normal_form(std::string_view path, Use use) {
  if (quarvel::is_normal(path))
    use(path);
  else
    use(std::string_view(quarvel::normal_path(path)));
}

// Names known by two 64-bit hashes of each: two names that agree in both
// are not to be met (about one chance in 10^25 for a million items against
// a million names read).
class NameSet {
 public:
  void insert(std::string_view name) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Key key = key_of(name);
    Key *slot = find(key);
    if (slot->empty()) {
      *slot = key;
      ++used_;
    }
  }
  bool contains(std::string_view name) const {
    return !slots_.empty() && !find(key_of(name))->empty();
  }

 private:
  struct Key {
    uint64_t a = 0, b = 0;
    bool empty() const { return a == 0 && b == 0; }
    bool operator==(const Key &other) const { return a == other.a && b == other.b; }
  };
  static Key key_of(std::string_view text) {
    Key key{std::hash<std::string_view>()(text), second_hash(text)};
    if (key.empty()) key.b = 1;
    return key;
  }
  // Eight bytes at a time, each mixed in by a multiplication, and the
  // length: another hash than the library's.
  static uint64_t second_hash(std::string_view text) {
    uint64_t h = 0x9e3779b97f4a7c15u ^ text.size();
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      uint64_t word;
      memcpy(&word, text.data() + at, 8);
      h = (h ^ word) * 0xff51afd7ed558ccdu;
      h ^= h >> 32;
    }
    uint64_t tail = 0;
    memcpy(&tail, text.data() + at, text.size() - at);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53u;
    return h ^ (h >> 29);
  }
  Key *find(const Key &key) const {
    size_t mask = slots_.size() - 1;
    for (size_t at = key.a & mask;; at = (at + 1) & mask) {
      const Key &slot = slots_[at];
      if (slot.empty() || slot == key) return const_cast<Key *>(&slot);
    }
  }
  void grow() {
    std::vector<Key> old(std::max<size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Key &key : old)
      if (!key.empty()) *find(key) = key;
  }

  std::vector<Key> slots_;
  size_t used_ = 0;
};

// What the removal will have taken away, each path in normal form: by its
// directory, the names in it. A preview of 1,000,000 items held every path
// as a string in one set, 112 bytes each beside the product's own records,
// and spent a fifth of its time there; the hashes of the names take 16 to
// 32 bytes, and a directory's names are read and looked up together,
// where one table of every path missed the cache at every look.
class GonePaths {
 public:
  void insert(std::string_view normal) {
    auto [directory, name] = split(normal);
    if (last_ == nullptr || directory != last_directory_) {
      last_directory_.assign(directory);
      last_ = &directories_[last_directory_];
    }
    last_->insert(name);
  }
  // The names that go from the directory whose path in normal form is
  // `directory`, or none.
  const NameSet *names_in(const std::string &directory) const {
    auto found = directories_.find(directory);
    return found == directories_.end() ? nullptr : &found->second;
  }

 private:
  static std::pair<std::string_view, std::string_view> split(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
  }

  std::unordered_map<std::string, NameSet> directories_;
  std::string last_directory_;
  NameSet *last_ = nullptr;  // the set of last_directory_ (a map's elements stay put)
};

// The number of entries of the directory open at `fd` (whose path in
// normal form is `base`) that are not `gone`, or -1 when it cannot be
// read; `fd` is closed.
long count_staying(int fd, const std::string &base, const GonePaths &gone) {
  quarvel::DirPtr dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return -1;
  }
  const NameSet *going = gone.names_in(base);
  long staying = 0;
  errno = 0;
  while (struct dirent *d = readdir(dir.get())) {
    const char *name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (going == nullptr || !going->contains(name)) ++staying;
    errno = 0;
  }
  return errno == 0 ? staying : -1;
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
  // A file whose content is no longer the recorded one is marked: the
  // removal deletes it all the same, and names it.
  void delete_item(const char *path, const Recorded *recorded) override {
    struct stat st;
    bool changed = recorded != nullptr && lstat(path, &st) == 0 &&
                   quarvel::content_differs(path, recorded->digest, recorded->stamp, st);
    if (walk(path, false, "delete", changed ? kChangedReason : nullptr)) gone(path);
  }
  void refuse_item(const char *path, const char *reason) override {
    emit("refuse", path, nullptr, "reason", reason);
  }
  void keep_item(const char *path, Kept why, const char *product) override {
    if (why == Kept::kShared)
      emit("keep", path, nullptr, "product", product);
    else if (why == Kept::kChangedConfig)
      emit("keep", path, nullptr, "reason", "a configuration file, changed since it was installed");
    else if (why == Kept::kMovedChanged)
      emit("keep", path, nullptr, "reason",
           ("moved there from " + std::string(product) +
            " by its installer, no longer as it was before the install")
               .c_str());
    else if (why == Kept::kMovedIn)
      emit("keep", path, nullptr, "reason", "the user's; its installer did not make it");
    else
      emit("keep", path, nullptr, "reason", kPreexistingReason);
  }
  // What the engine checks before it puts an original back, said the same.
  void restore_item(registry_entry *entry, const char *path, bool changed) override {
    quarvel::KeptOriginal kept;
    if (quarvel::kept_original(entry, kept)) restored_copies_.insert(kept.copy);
    std::string parent = quarvel::directory_of(path);
    if (remover_.check(parent.c_str(), true) == quarvel::TreeRemover::kFailed &&
        remover_.error() == 0) {
      emit("refuse", path, nullptr, "reason", ("not restored: " + remover_.reason()).c_str());
      return;
    }
    std::string fault = quarvel::original_fault(entry);
    if (!fault.empty()) {
      emit("refuse", path, nullptr, "reason", ("not restored: " + fault).c_str());
      return;
    }
    if (changed) {
      std::string beside = quarvel::beside_name(path);
      emit("restore", path, nullptr, "beside", beside.c_str());
      arrives(beside.c_str());
    } else {
      emit("restore", path);
      arrives(path);
    }
    gone(kept.copy.c_str());  // it leaves the directory of originals
  }
  // The copy is not used: it goes at once, as the engine deletes it.
  void drop_original(registry_entry *entry, const char *path, const char *owner) override {
    emit("drop", path, nullptr, "reason",
         ("its original was an item of product " + std::string(owner) +
          ", which no longer records it")
             .c_str());
    quarvel::KeptOriginal kept;
    if (!quarvel::kept_original(entry, kept)) return;
    restored_copies_.insert(kept.copy);  // not purged again with the bookkeeping
    emit("purge", kept.copy.c_str());
    gone(kept.copy.c_str());
  }
  // The item stays, and the copy goes to the later product's originals.
  void hand_over_original(registry_entry *entry, const char *path, const char *keeper,
                          bool) override {
    quarvel::KeptOriginal kept;
    if (!quarvel::kept_original(entry, kept)) return;
    restored_copies_.insert(kept.copy);  // not purged with the bookkeeping
    emit("pass", path, nullptr, "to", keeper);
    gone(kept.copy.c_str());
  }
  // The moved item goes back under its name, and the kept copy is not used.
  void move_back(registry_entry *entry, const char *path, const char *moved) override {
    quarvel::KeptOriginal kept;
    if (quarvel::kept_original(entry, kept)) restored_copies_.insert(kept.copy);
    emit("restore", path, nullptr, "from", moved);
    gone(kept.copy.c_str());
    gone(moved);
    arrives(path);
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
  void delete_uninstall_script(const char *path) override { delete_item(path, nullptr); }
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
    // A copy that a restore takes back to its place is not purged.
    if (kind == BOOKKEEPING_ORIGINAL && self->restored_copies_.count(path) != 0) return;
    bool directory = kind == BOOKKEEPING_SCRIPTS_DIRECTORY || kind == BOOKKEEPING_ORIGINALS_DIRECTORY ||
                     kind == BOOKKEEPING_MANIFEST_DIRECTORY || kind == BOOKKEEPING_ROOT ||
                     kind == BOOKKEEPING_PARENT;
    // A directory made above the root that still holds something (the
    // user's since) stays without a word, as in the removal.
    if (kind == BOOKKEEPING_PARENT && !self->left_empty(path)) return;
    // What a killed track left staged goes first, as in the removal.
    if (kind == BOOKKEEPING_ORIGINALS_DIRECTORY)
      for (const std::string &staged : quarvel::abandoned_staging(path)) {
        self->emit("purge", staged.c_str());
        self->gone(staged.c_str());
      }
    if (directory && self->kept_for_others(path)) return;
    self->emit(directory ? "prune" : "purge", path);
    self->gone(path);
  }

  // A directory that will still hold what the removal does not take away
  // (the user's files, another product's items, what it keeps) stays, as
  // the uninstaller will say; it then keeps its parents too.
  bool kept_for_others(const char *path) {
    // Read through the removal's own walk, as the uninstaller reads it.
    int fd = remover_.open_directory(path);
    if (fd < 0 && remover_.error() != ENOENT) {
      std::string reason = "what it holds could not be read: ";
      reason += remover_.reason();
      emit("refuse", path, nullptr, "reason", reason.c_str());
      return true;
    }
    std::string normal = quarvel::normal_path(path);
    long others = fd >= 0 ? count_staying(fd, normal, gone_) : 0;
    if (others < 0) {
      emit("refuse", path, nullptr, "reason", "what it holds could not be read");
      return true;
    }
    if (auto found = arriving_.find(normal); found != arriving_.end()) others += found->second;
    if (others == 0) {
      gone(path);
      return false;
    }
    char reason[96];
    snprintf(reason, sizeof reason,
             others == 1 ? "%ld item in it is not the product's to remove"
                         : "%ld items in it are not the product's to remove",
             others);
    emit("keep", path, nullptr, "reason", reason);
    return true;
  }

  // Whether the directory at `path` holds nothing once the removal is
  // done (or is not there).
  bool left_empty(const char *path) {
    int fd = remover_.open_directory(path);
    if (fd < 0) return remover_.error() == ENOENT;
    return count_staying(fd, quarvel::normal_path(path), gone_) == 0;
  }

  void gone(const char *path) {
    in_normal_form(path, [this](std::string_view normal) { gone_.insert(normal); });
  }

  // An item that the removal puts at `path`, where nothing stays now (a
  // user's deleted file that comes back, an original beside the user's
  // version): the directory that will hold it stays.
  void arrives(const char *path) {
    std::string normal = quarvel::normal_path(path);
    size_t slash = normal.rfind('/');
    if (slash == std::string::npos) return;
    std::string directory = slash == 0 ? std::string("/") : normal.substr(0, slash);
    const NameSet *going = gone_.names_in(directory);
    struct stat st;
    bool there = lstat(normal.c_str(), &st) == 0 || errno != ENOENT;
    if (!there || (going != nullptr && going->contains(normal.substr(slash + 1))))
      ++arriving_[directory];
  }

  // False when the walk to the item is refused: it will stay.
  bool walk(const char *path, bool directory, const char *action, const char *why = nullptr) {
    if (refused(path, directory)) {
      emit("refuse", path, nullptr, "reason", refusal_.c_str());
      return false;
    }
    emit(action, path, nullptr, why != nullptr ? "reason" : nullptr, why);
    return true;
  }

  // Whether the removal's walk refuses the item, with why in refusal_.
  // For anything but a directory only the path's text (a ".." part) and
  // the way to its directory can refuse it: its own look (an lstat) ends
  // in an item there or none, both shown as a deletion. So the walk is made
  // for the first item of a directory, and what it said of the way holds
  // for the items after it in the same directory, as the path names it.
  // A preview of 1,000,000 files in 100 directories made a million lstat
  // calls, half of its time.
  bool refused(const char *path, bool directory) {
    std::string_view whole(path);
    size_t slash = whole.rfind('/');
    bool same_way = !directory && slash != std::string_view::npos && slash + 1 < whole.size() &&
                    !quarvel::path_has_dot_dot(whole);
    if (same_way && way_known_ && whole.substr(0, slash) == way_) {
      if (way_refused_) refusal_ = way_refusal_;
      return way_refused_;
    }
    bool refused = remover_.check(path, directory) == quarvel::TreeRemover::kFailed &&
                   remover_.error() == 0;
    if (refused) refusal_ = remover_.reason();
    way_known_ = same_way;
    if (same_way) {
      way_.assign(whole.substr(0, slash));
      way_refused_ = refused;
      if (refused) way_refusal_ = refusal_;
    }
    return refused;
  }

  // One step; `key` and `value`, when given, say why (a reason) or for whom
  // (a product), in parentheses after the path in text.
  void emit(const char *action, const char *raw_path, const char *phase = nullptr,
            const char *key = nullptr, const char *value = nullptr) {
    std::string shown = shown_path(raw_path);
    if (as_json_) {
      json step = {{"action", action}, {"path", shown}};
      if (phase != nullptr) step["phase"] = phase;
      if (key != nullptr) step[key] = value;
      steps_.push_back(std::move(step));
      return;
    }
    // Escaped as a listing's field is, so that a name with a newline is
    // still one step on one line and one with an escape sequence cannot
    // change what the terminal shows of the steps.
    shown = escape_field(shown);
    const char *path = shown.c_str();
    std::string value_shown = value != nullptr ? escape_field(value) : std::string();
    value = value != nullptr ? value_shown.c_str() : nullptr;
    if (key != nullptr && strcmp(key, "product") == 0) {
      terminal().out("%-8s%s (recorded by %s too)\n", action, path, value);
    } else if (key != nullptr && strcmp(key, "to") == 0) {
      terminal().out("%-8s%s (product %s changed it since, and takes its original)\n", action,
                     path, value);
    } else if (key != nullptr && strcmp(key, "from") == 0) {
      terminal().out("%-8s%s (moved back from %s)\n", action, path, value);
    } else if (key != nullptr && strcmp(key, "beside") == 0) {
      terminal().out("%-8s%s (changed since it was installed: the original goes beside it as %s)\n",
                     action, path, value);
    } else if (key != nullptr) {
      terminal().out("%-8s%s (%s)\n", action, path, value);
    } else {
      terminal().out("%-8s%s\n", action, path);
    }
  }

  bool as_json_;
  quarvel::TreeRemover remover_;
  std::string refusal_;        // why the last item refused was refused
  bool way_known_ = false;     // what the walk to way_ gave, for the next file there
  std::string way_;
  bool way_refused_ = false;
  std::string way_refusal_;
  json steps_ = json::array();
  std::set<registry_component *> handled_;  // finished, so gone from the registry
  std::set<std::string> restored_copies_;  // kept originals that go back to their places
  GonePaths gone_;
  std::unordered_map<std::string, long> arriving_;  // directory -> items that arrive in it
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
    terminal().err_text(write_access_refusal(access, details));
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
  terminal().hand_over();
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
