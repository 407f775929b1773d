// The uninstall engine's decisions: which scripts run in which order, which
// items are deleted, which directories are removed (deepest first) and
// which are left, and when the registry forgets what. They are made here
// and each step is handed to an UninstallActions; the engine's own actions
// (uninstaller/engine.h) carry the steps out, a preview reports them and
// changes nothing. What the decisions need to know of the disk (whether a
// directory is writable, which other products record an item, whether the
// "uninstall" script is the deployment's) they ask the actions too
// (UninstallQuestions), which answer from the disk (uninstaller/disk.h) or,
// in a test, from a table. Nothing here changes anything, reads the disk
// (but for the message catalog that translates write_access_refusal's
// text), prints, or knows of signals, so a preview links this alone.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "quarvel/quarvel.h"
#include "registry/originals.h"
#include "support/file_stamp.h"

// 1 plus the number of '/' in `path`.
int path_depth(const char *path);

// What the other installed products record of one path.
struct OtherRecords {
  // The first product found that records it, one that records it as its
  // own item (not as the user's, preexisting) before any other.
  std::string product;
  // Whether `product` records it as its own item.
  bool own = false;
  // Those that record it as the user's item and kept its original, each
  // with what that original is: one that is the item as this product left
  // it was kept by an installer that changed the item after this one.
  struct Keeper {
    std::string product;
    quarvel::KeptOriginal kept;
  };
  std::vector<Keeper> keepers;
};

// What the decisions ask of the disk. Paths handed to a question are valid
// during the call only.
class UninstallQuestions {
 public:
  virtual ~UninstallQuestions() = default;
  // Whether this process may write to `path` (a directory: make and
  // delete files in it).
  virtual bool writable(const char *path) = 0;
  // Whether a new file can be made beside the file that `path` leads to:
  // in the directory of the path with every link followed.
  virtual bool writable_beside(const char *path) = 0;
  // Whether the registry may list an installed product other than `name`;
  // when not, recorded_by_others is never asked.
  virtual bool others_installed(const char *name) = 0;
  // Of `paths` (each in normal form), those that another installed product
  // records in one of its options, each with what they record of it.
  // `manifest` is the product's own manifest, which is not searched.
  virtual std::unordered_map<std::string, OtherRecords> recorded_by_others(
      const std::vector<std::string> &paths, const char *manifest) = 0;
  // Whether the file at `path` is the "uninstall" script that the
  // deployment wrote for `product`.
  virtual bool is_deployed_script(const char *path, registry_product *product) = 0;
  // Whether something may be at `path`: false only when nothing is there.
  virtual bool may_exist(const char *path) = 0;
  // Whether the file at `path` is there and its content is not what the
  // 16 bytes `digest` record (or cannot be compared with it).
  virtual bool changed_since_recorded(const char *path, const unsigned char *digest) = 0;
  // Whether the item of `entry`, which carries a kept original, is no
  // longer as the product left it: the user changed it since.
  virtual bool original_changed(registry_entry *entry) = 0;
  // Whether the user's item that the installer moved from the path of
  // `entry` (which carries a kept original) to `moved` can go back there:
  // it is still the original, and the old name is free or holds only what
  // the product left.
  virtual bool can_move_back(registry_entry *entry, const char *moved) = 0;
};

// Whether a removal may start, and if not, what is missing.
enum class WriteAccess {
  kGranted,
  kNoRoot,          // the product root is not writable
  kNoRegistryFile,  // the manifest, or the directory it is written back to, is not
};
// A removal needs to write in the product root and to write the manifest
// back, which puts a new file beside it (beside the file a link leads to)
// and renames it into place: without write access there the removal would
// go ahead and the registry could not follow.
WriteAccess check_write_access(const product_details &details, UninstallQuestions &disk);
// What the command says when `access` stops a removal, translated, ending
// in "Aborting.\n"; for the caller to print on standard error. Empty for
// kGranted. `manifest`, when given, is the manifest's path as the caller
// shows it (escaped for the terminal), else the path as it is.
std::string write_access_refusal(WriteAccess access, const product_details &details,
                                 const char *manifest = nullptr);

// The steps of an uninstall, apart from the decisions, and the answers to
// the decisions' questions. Paths handed to an action are valid during the
// call only.
class UninstallActions : public UninstallQuestions {
 public:
  // Before each component: enters the product root; false skips the
  // component (nothing of it runs, is deleted or is forgotten).
  virtual bool enter_root(const product_details &details) = 0;
  virtual void run_script(registry_product *product, const char *name, script_phase phase) = 0;
  // A package record: the package itself stays.
  virtual void package_notice(const char *name) = 0;
  // What a file's record says of its content: its digest (16 bytes) and
  // its stamp, which spares reading the file while it is still the same.
  struct Recorded {
    const unsigned char *digest;
    quarvel::FileStamp stamp;
  };
  // Files, links, devices, FIFOs and unknown items. `recorded` is a file's
  // recorded content, when it has a digest and no rule keeps it if
  // changed: the item goes all the same, and the removal names it when its
  // content differs, since the user may have edited it.
  virtual void delete_item(const char *path, const Recorded *recorded) = 0;
  // An item (or a script) that is never acted on, and why: it stays, and
  // that counts as a failure.
  virtual void refuse_item(const char *path, const char *reason) = 0;
  // Why an item that the product records stays on disk.
  enum class Kept {
    kShared,         // another installed product records it too; it stays for that product
    kPreexisting,    // it was there before the installer ran, which only changed it
    kChangedConfig,  // a configuration file whose content changed since it was recorded
    kMovedChanged,   // the installer moved it from `product`'s place; changed since
    kMovedIn,        // the user's, which the installer moved, linked or reached, not made
  };
  // An item (or a directory) that stays, and why; it leaves this product's
  // registry, and that is no failure. `product` names the other product
  // for kShared, the path it was moved from for kMovedChanged, and is null
  // otherwise.
  virtual void keep_item(const char *path, Kept why, const char *product) = 0;
  // Puts back the kept original of `entry`, whose item is at `path`: in
  // its place, or, when the user `changed` the item since the install (or
  // another product records it), beside it, the user's staying. After the
  // component's items and directories, shallowest first.
  virtual void restore_item(registry_entry *entry, const char *path, bool changed) = 0;
  // Deletes the kept copy of `entry`, whose item is at `path`, without
  // putting it back: it was an item of the product `owner`, which, as no
  // other product, records the path no longer, so that the copy would come
  // back as what nobody owns. In place of restore_item.
  virtual void drop_original(registry_entry *entry, const char *path, const char *owner) = 0;
  // Gives the kept original of `entry`, whose item at `path` stays, to the
  // product `keeper`, which records the item as the user's and whose own
  // kept original is the item as this product left it: its installer
  // changed the item after this one, and its removal then puts back what
  // the user had before either. In place of restore_item; when `keeper`
  // cannot take it, as restore_item with `changed`.
  virtual void hand_over_original(registry_entry *entry, const char *path, const char *keeper,
                                  bool changed) = 0;
  // Moves the user's item that the installer moved from `path` (the path of
  // `entry`, which carries its kept original) to `moved` back to `path`,
  // when can_move_back says it may; in place of restore_item.
  virtual void move_back(registry_entry *entry, const char *path, const char *moved) = 0;
  // A recorded directory, in the order deepest first.
  virtual void remove_directory(const char *path) = 0;
  // A recorded directory that the removal leaves alone without a word: the
  // root or one above it, or a directory of the user's that the installer
  // did not change (recorded for the user's items in it).
  virtual void leave_directory(const char *path) = 0;
  // A directory that could not be queued for want of memory; it stays and
  // goes from the registry with its component.
  virtual void directory_not_queued(const char *path) = 0;
  // The item of `entry` was handled: the registry forgets the entry.
  virtual void forget_entry(registry_entry *entry) = 0;
  // The component's items are done and its post-uninstall scripts ran.
  virtual void finish_component(registry_component *component) = 0;
  // The product's "uninstall" script, after every component, when it is
  // the script the deployment wrote and no component recorded it.
  virtual void delete_uninstall_script(const char *path) = 0;
  // A file named "uninstall" in the root that is neither that script nor
  // recorded: the user's own, left alone.
  virtual void leave_uninstall_file(const char *path) = 0;
  // Last step of a whole product: the registry removal.
  virtual void remove_product(registry_product *product) = 0;
  // Between entries, directories and components.
  virtual void safe_point() = 0;
};

// One component: enter the root, its pre-uninstall scripts, every recorded
// item and directory, its post-uninstall scripts, then finish_component.
void uninstall_component(registry_component *component, const product_details *details,
                         UninstallActions &actions);
// Every component (the default one last), the product's "uninstall"
// script, then remove_product.
void uninstall_product(registry_product *product, const product_details *details,
                       UninstallActions &actions);
