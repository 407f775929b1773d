// The fixture of the tests of the uninstall engine's decisions in-process
// (uninstall_decisions_test.cc, uninstall_disk_answers_test.cc): a
// recording UninstallActions, whose questions about the disk are answered
// by the disk itself, as the engine's are (uninstaller/disk.h), and small
// products opened from real manifests in a temporary HOME.
#pragma once

#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "registry/registry.h"
#include "test_support.h"
#include "uninstaller/decisions.h"
#include "uninstaller/disk.h"

namespace quarvel_test {

// Appends every call, with its arguments, to `calls`. Paths below the
// scratch directory are written relative to it ("game/f"); the scratch
// directory itself is "{dir}". Changes nothing, on disk or in the registry.
class Recorder : public DiskAnsweredActions {
 public:
  explicit Recorder(std::string top) : top_(std::move(top)) {}

  std::vector<std::string> calls;
  bool record_safe_points = false;
  // The calls of enter_root (counted from 1) that answer false.
  std::set<int> refused_entries;

  bool enter_root(const product_details &details) override {
    bool refused = refused_entries.count(++entries_) != 0;
    add("enter " + shown(details.root) + (refused ? " refused" : ""));
    return !refused;
  }
  void run_script(registry_product *, const char *name, script_phase phase) override {
    add(std::string(phase == PHASE_PRE_UNINSTALL ? "run pre " : "run post ") + name);
  }
  void package_notice(const char *name) override { add(std::string("package ") + name); }
  void delete_item(const char *path, const Recorded *) override { add("delete " + shown(path)); }
  void refuse_item(const char *path, const char *reason) override {
    add("refuse " + shown(path) + ": " + reason);
  }
  void keep_item(const char *path, Kept why, const char *product) override {
    if (why == Kept::kShared)
      add("keep " + shown(path) + " for " + product);
    else if (why == Kept::kChangedConfig)
      add("keep " + shown(path) + " changed config");
    else if (why == Kept::kMovedChanged)
      add("keep " + shown(path) + " moved from " + shown(product));
    else if (why == Kept::kMovedIn)
      add("keep " + shown(path) + " moved in");
    else
      add("keep " + shown(path) + " preexisting");
  }
  // A configuration file counts as changed when its recorded digest begins
  // with the byte 0xcc: the decisions are tested apart from the disk.
  bool changed_since_recorded(const char *, const unsigned char *digest) override {
    return digest != nullptr && digest[0] == 0xcc;
  }
  // An item with a kept original counts as changed by the user when its
  // element says changed="yes".
  bool original_changed(registry_entry *entry) override {
    const char *changed = entry_attribute(entry, "changed");
    return changed != nullptr && strcmp(changed, "yes") == 0;
  }
  // An item moved away can go back when the entry of its old name says
  // back="yes".
  bool can_move_back(registry_entry *entry, const char *) override {
    const char *back = entry_attribute(entry, "back");
    return back != nullptr && strcmp(back, "yes") == 0;
  }
  void restore_item(registry_entry *, const char *path, bool changed) override {
    add("restore " + shown(path) + (changed ? " beside" : ""));
  }
  void drop_original(registry_entry *, const char *path, const char *owner) override {
    add("drop " + shown(path) + " of " + owner);
  }
  void hand_over_original(registry_entry *, const char *path, const char *keeper,
                          bool changed) override {
    add("hand over " + shown(path) + " to " + keeper + (changed ? " changed" : ""));
  }
  void move_back(registry_entry *, const char *path, const char *moved) override {
    add("move back " + shown(path) + " from " + shown(moved));
  }
  void remove_directory(const char *path) override { add("rmdir " + shown(path)); }
  void leave_directory(const char *path) override { add("leave " + shown(path)); }
  void directory_not_queued(const char *path) override { add("unqueued " + shown(path)); }
  void forget_entry(registry_entry *entry) override { add("forget " + shown(entry_path(entry))); }
  void finish_component(registry_component *component) override {
    add(std::string("finish ") + component_name(component));
  }
  void delete_uninstall_script(const char *path) override { add("delete script " + shown(path)); }
  void leave_uninstall_file(const char *path) override { add("leave file " + shown(path)); }
  void remove_product(registry_product *product) override {
    add(std::string("remove product ") + product_get_details(product)->name);
  }
  void safe_point() override {
    if (record_safe_points) add("safe");
  }

 protected:
  std::string shown(const std::string &path) const {
    if (path == top_) return "{dir}";
    if (path.rfind(top_ + "/", 0) == 0) return path.substr(top_.size() + 1);
    return path;
  }

 private:
  void add(std::string call) { calls.push_back(std::move(call)); }

  std::string top_;
  int entries_ = 0;
};

// Product "game" installed in dir()/game; a manifest's "{root}" and "{dir}"
// stand for that root and the scratch directory.
class Decisions : public OpenedProduct {
 protected:
  void SetUp() override {
    OpenedProduct::SetUp();
    root_ = dir() + "/game";
    make_dirs(root_);
  }
  std::string expand(const std::string &xml) const {
    return replace_all(replace_all(xml, "{root}", root_), "{dir}", dir());
  }
  // Installs "game" with `children`, and `other_children` as a second
  // product "other" in dir()/other when given, and opens "game".
  void open(const std::string &children, const std::string &other_children = "") {
    if (!other_children.empty()) {
      std::string other = dir() + "/other";
      install_manifest("other", other, product_xml("other", other, expand(other_children)));
    }
    ASSERT_NE(open_installed(expand(children), root_), nullptr);
  }
  // The steps of removing the component `component`, or the whole product
  // when it is null.
  std::vector<std::string> walk(const char *component, Recorder &recorder) {
    const product_details *details = product_get_details(product_);
    if (component == nullptr) {
      uninstall_product(product_, details, recorder);
    } else {
      registry_component *c = product_find_component(product_, component);
      EXPECT_NE(c, nullptr) << component;
      if (c != nullptr) uninstall_component(c, details, recorder);
    }
    return recorder.calls;
  }
  std::vector<std::string> walk(const char *component) {
    Recorder recorder(dir());
    return walk(component, recorder);
  }

  std::string root_;
};

}  // namespace quarvel_test
