// The uninstall engine's decisions in-process: a recording UninstallActions
// walks small products opened from real manifests in a temporary HOME, and
// every step it is handed is compared in order, with its arguments. This
// sees what no run of a binary shows: when the registry forgets each entry,
// where the safe points fall, when a component is finished, and that a
// skipped component is not touched at all. What a removal leaves on disk is
// tested through the binary (uninstall_engine_test.cc, cli_preview_test.cc).
//
// The recorder's questions about the disk are answered by the disk itself,
// as the engine's are (uninstaller/disk.h), except at the end, where a
// table answers them and the disk says otherwise: the decisions then follow
// the table alone.
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "support/text.h"
#include "test_support.h"
#include "uninstaller/decisions.h"
#include "uninstaller/disk.h"

using namespace quarvel_test;

namespace {

const std::string kDotDot =
    "Not removed: the recorded path has a \"..\" part, which could lead anywhere";
const std::string kScriptWithSlash = "Not run and not deleted: a script name must not hold \"/\"";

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
  void delete_item(const char *path, const Recorded *) override {
    add("delete " + shown(path));
  }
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
  void delete_uninstall_script(const char *path) override {
    add("delete script " + shown(path));
  }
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

// ---- Walks of one small product, as a table -----------------------------------------

struct WalkCase {
  const char *name;
  std::string children;           // of "game"
  const char *component;          // null: the whole product
  std::vector<std::string> steps; // safe points left out
  std::string other_children = "";
};
void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

class DecisionWalk : public Decisions, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(DecisionWalk, HandsOnEveryStepInOrder) {
  open(GetParam().children, GetParam().other_children);
  EXPECT_EQ(walk(GetParam().component), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    SmallProducts, DecisionWalk,
    ::testing::Values(
        // The component's own scripts and its options' scripts of a phase
        // run together: every pre-uninstall one before the first item,
        // every post-uninstall one after the last directory. A script
        // entry is not an item: it is neither deleted nor forgotten in
        // place, and its file goes with the component.
        WalkCase{"ScriptsAroundTheItems",
                 R"(<component name="c" version="1">
                      <option name="o">
                        <script type="post-uninstall">opost</script>
                        <file>f</file>
                        <script type="pre-uninstall">opre</script>
                        <directory>d</directory>
                      </option>
                      <script type="pre-uninstall">cpre</script>
                      <script type="post-uninstall">cpost</script>
                    </component>
                    <component name="keep" version="1" default="yes"/>)",
                 "c",
                 {"enter game", "run pre cpre", "run pre opre", "delete game/f", "forget game/f",
                  "rmdir game/d", "forget game/d", "run post cpost", "run post opost",
                  "finish c"}},
        // Items are forgotten as they are handled; directories wait and go
        // deepest first, equal depths in the order they were met, each
        // forgotten right after its removal.
        WalkCase{"DirectoriesDeepestFirstEqualDepthsInTheOrderMet",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <directory>a</directory>
                        <directory>x/y</directory>
                        <file>a/b/c/f</file>
                        <directory>a/b/c</directory>
                        <directory>b</directory>
                        <directory>a/b</directory>
                        <rpm>libfoo</rpm>
                        <directory>z/w</directory>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "delete game/a/b/c/f", "forget game/a/b/c/f", "package libfoo",
                  "forget libfoo", "rmdir game/a/b/c", "forget game/a/b/c", "rmdir game/x/y",
                  "forget game/x/y", "rmdir game/a/b", "forget game/a/b", "rmdir game/z/w",
                  "forget game/z/w", "rmdir game/a", "forget game/a", "rmdir game/b",
                  "forget game/b", "finish c"}},
        // A kept original comes back after the component's items and
        // directories (a directory the product made in place of the user's
        // file is gone by then), shallowest first (the user's directory
        // before what it held), beside the item when the user changed it
        // since; a gone entry without one has nothing to remove, and a
        // record of an original that cannot be read leaves the user's item
        // as any other of the user's.
        WalkCase{"OriginalsComeBackLastShallowestFirst",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <gone original="1" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000">{dir}/u/d/f</gone>
                        <file>f</file>
                        <file original="2" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000"
                              changed="yes">{dir}/u/rc</file>
                        <gone original="3" original-type="directory"
                              original-mode="0755">{dir}/u/d</gone>
                        <gone>{dir}/u/was</gone>
                        <directory>d</directory>
                        <file original="4" original-type="file" original-mode="0644"
                              original-md5="0" preexisting="yes">{dir}/u/bad</file>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "delete game/f", "forget game/f", "forget u/was",
                  "keep u/bad preexisting", "forget u/bad", "rmdir game/d", "forget game/d",
                  "restore u/rc beside", "forget u/rc", "restore u/d", "forget u/d",
                  "restore u/d/f", "forget u/d/f", "finish c"}},
        // An item of the user's moved away waits for the entry of its old
        // name, wherever it stands: it goes back there when it may, both
        // leaving the registry; else the original comes back and the moved
        // item stays, named with its old name. One whose old name keeps no
        // original is kept as any other of the user's.
        WalkCase{"MovedAsideItemsGoBackOrStayNamed",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file preexisting="yes" moved-from="{dir}/u/a">{dir}/u/a.bak</file>
                        <file preexisting="yes" moved-from="{dir}/u/b">{dir}/u/b.old</file>
                        <file preexisting="yes" moved-from="{dir}/elsewhere">{dir}/u/c</file>
                        <file>f</file>
                        <gone original="1" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000"
                              back="yes">{dir}/u/a</gone>
                        <gone original="2" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000">{dir}/u/b</gone>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "delete game/f", "forget game/f", "move back u/a from u/a.bak",
                  "forget u/a.bak", "forget u/a", "restore u/b", "forget u/b",
                  "keep u/b.old moved from u/b", "forget u/b.old", "keep u/c preexisting",
                  "forget u/c", "finish c"}},
        // The root and every directory that the root lies in, compared as
        // text ("{dir}/ga" begins "{dir}/game"), are left and forgotten in
        // place, never removed.
        WalkCase{"TheRootAndDirectoriesAboveItAreLeft",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <directory>{root}</directory>
                        <directory>{dir}</directory>
                        <directory>{dir}/ga</directory>
                        <directory>/</directory>
                        <directory>{dir}/gamer</directory>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "leave game", "forget game", "leave {dir}", "forget {dir}",
                  "leave ga", "forget ga", "leave /", "forget /", "rmdir gamer", "forget gamer",
                  "finish c"}},
        // A recorded path with a ".." part is refused, whatever its kind,
        // and forgotten; a script name with a '/' is refused where it
        // would have run.
        WalkCase{"DotDotPathsAndScriptsWithASlashAreRefused",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file>../escape</file>
                        <directory>a/../../b</directory>
                        <symlink>{dir}/x/../y</symlink>
                        <file>a..b</file>
                      </option>
                      <script type="pre-uninstall">../pre</script>
                    </component>)",
                 "c",
                 {"enter game", "refuse game/.manifest/scripts/../pre.sh: " + kScriptWithSlash,
                  "refuse game/../escape: " + kDotDot, "forget game/../escape",
                  "refuse game/a/../../b: " + kDotDot, "forget game/a/../../b",
                  "refuse x/../y: " + kDotDot, "forget x/../y", "delete game/a..b",
                  "forget game/a..b", "finish c"}},
        // An item that another installed product records too stays for it,
        // and leaves this product's registry all the same.
        WalkCase{"SharedItemsAreKeptAndForgotten",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o"><file>lib/common.so</file><file>own</file></option>
                    </component>)",
                 "c",
                 {"enter game", "keep game/lib/common.so for other", "forget game/lib/common.so",
                  "delete game/own", "forget game/own", "finish c"},
                 R"(<component name="o" version="1" default="yes">
                      <option name="o"><file>{root}/lib/common.so</file></option>
                    </component>)"},
        // The user's items that the installer changed are kept whatever
        // their kind (a directory is not queued either) and leave the
        // registry; the mark "no" and a missing mark change nothing.
        WalkCase{"PreexistingItemsAreKeptAndForgotten",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file preexisting="yes">etc/profile</file>
                        <directory preexisting="yes">etc</directory>
                        <symlink preexisting="yes">bin/tool</symlink>
                        <file preexisting="no">own</file>
                        <directory>bin</directory>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "keep game/etc/profile preexisting", "forget game/etc/profile",
                  "keep game/etc preexisting", "forget game/etc",
                  "keep game/bin/tool preexisting", "forget game/bin/tool", "delete game/own",
                  "forget game/own", "rmdir game/bin", "forget game/bin", "finish c"}},
        // A configuration file whose content changed is kept; one that did
        // not change, or that is not marked, goes as any file does.
        WalkCase{"ChangedConfigurationFilesAreKept",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file config="yes" md5="cc000000000000000000000000000000">etc/edited</file>
                        <file config="yes" md5="00000000000000000000000000000001">etc/same</file>
                        <file md5="cc000000000000000000000000000000">etc/plain</file>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "keep game/etc/edited changed config", "forget game/etc/edited",
                  "delete game/etc/same", "forget game/etc/same", "delete game/etc/plain",
                  "forget game/etc/plain", "finish c"}},
        // Every component in list order (the file's last first), the
        // product's default one (the last flagged in the file) after all
        // the others, even when it comes first; another component flagged
        // default goes with the others. Then the registry removal, last of
        // all.
        WalkCase{"WholeProductTheDefaultComponentLastThenTheRegistry",
                 R"(<component name="R" version="1"><option name="o"><file>r</file></option>
                    </component>
                    <component name="P" version="1" default="yes">
                      <option name="o"><file>p</file></option>
                    </component>
                    <component name="Q" version="1" default="yes">
                      <option name="o"><file>q</file></option>
                    </component>)",
                 nullptr,
                 {"enter game", "delete game/p", "forget game/p", "finish P", "enter game",
                  "delete game/r", "forget game/r", "finish R", "enter game", "delete game/q",
                  "forget game/q", "finish Q", "remove product game"}}),
    [](const ::testing::TestParamInfo<WalkCase> &param_info) { return std::string(param_info.param.name); });

// ---- Safe points --------------------------------------------------------------------

// Before every entry and every directory, after the last directory, and
// once more after the last component of a whole product; never between an
// item's removal and its entry's, so the registry written back on a signal
// names exactly what is left.
TEST_F(Decisions, SafePointsFallBetweenHandledEntriesOnly) {
  open(R"(<component name="c" version="1" default="yes">
            <option name="o"><directory>d</directory><file>d/f</file><rpm>pkg</rpm></option>
          </component>)");
  Recorder recorder(dir());
  recorder.record_safe_points = true;
  EXPECT_EQ(walk(nullptr, recorder),
            (std::vector<std::string>{"enter game", "safe", "safe", "delete game/d/f",
                                      "forget game/d/f", "safe", "package pkg", "forget pkg",
                                      "safe", "rmdir game/d", "forget game/d", "safe",
                                      "finish c", "safe", "remove product game"}));
}

// ---- A root that cannot be entered ----------------------------------------------------

TEST_F(Decisions, AComponentWhoseRootCannotBeEnteredIsNotTouched) {
  open(R"(<component name="second" version="1" default="yes">
            <option name="o"><file>s</file></option>
          </component>
          <component name="first" version="1">
            <option name="o"><file>f</file><directory>d</directory></option>
            <script type="pre-uninstall">pre</script>
            <script type="post-uninstall">post</script>
          </component>)");
  Recorder recorder(dir());
  recorder.refused_entries = {1};
  EXPECT_EQ(walk(nullptr, recorder),
            (std::vector<std::string>{"enter game refused", "enter game", "delete game/s",
                                      "forget game/s", "finish second", "remove product game"}));

  Recorder one(dir());
  one.refused_entries = {1};
  EXPECT_EQ(walk("first", one), (std::vector<std::string>{"enter game refused"}));
}

// ---- The product's "uninstall" script -------------------------------------------------

struct ScriptCase {
  const char *name;
  const char *on_disk;  // "deployed", "own" (the user's file) or "" (none)
  bool recorded;        // the product records it as an item
  std::vector<std::string> tail;  // the steps after the last component
};
void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

class UninstallScript : public Decisions, public ::testing::WithParamInterface<ScriptCase> {};

// Deleted after every component only when it is the deployment's and no
// component recorded it (a recorded one goes as an item); a file of that
// name that is the user's own is left; a component removal never
// considers it.
TEST_P(UninstallScript, GoesAfterEveryComponentOnlyWhenItIsTheDeploymentsOwn) {
  const ScriptCase &c = GetParam();
  if (strcmp(c.on_disk, "deployed") == 0)
    write_file(root_ + "/uninstall", deployed_uninstall_script(root_ + "/.manifest/game.xml"), 0755);
  else if (strcmp(c.on_disk, "own") == 0)
    write_file(root_ + "/uninstall", "#! /bin/sh\necho mine\n", 0755);
  std::string item = c.recorded ? "<file>uninstall</file>" : "";
  open(R"(<component name="main" version="1" default="yes">
            <option name="o"><file>f</file>)" + item + R"(</option>
          </component>
          <component name="extra" version="1"><option name="o"><file>e</file></option>
          </component>)");
  std::vector<std::string> steps = walk(nullptr);
  ASSERT_GE(steps.size(), c.tail.size());
  auto finish = std::find(steps.begin(), steps.end(), "finish main");
  ASSERT_NE(finish, steps.end());
  EXPECT_EQ(std::vector<std::string>(finish + 1, steps.end()), c.tail);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "delete game/uninstall"), c.recorded ? 1 : 0);

  // One component: nothing of the script, whatever it is.
  std::vector<std::string> component_steps = walk("extra");
  for (const std::string &step : component_steps)
    EXPECT_EQ(step.find("uninstall"), std::string::npos) << step;
}

INSTANTIATE_TEST_SUITE_P(
    Roots, UninstallScript,
    ::testing::Values(
        ScriptCase{"Deployed", "deployed", false,
                   {"delete script game/uninstall", "remove product game"}},
        ScriptCase{"DeployedAndRecorded", "deployed", true, {"remove product game"}},
        ScriptCase{"TheUsersOwn", "own", false,
                   {"leave file game/uninstall", "remove product game"}},
        ScriptCase{"TheUsersOwnAndRecorded", "own", true, {"remove product game"}},
        ScriptCase{"None", "", false, {"remove product game"}}),
    [](const ::testing::TestParamInfo<ScriptCase> &param_info) { return std::string(param_info.param.name); });

// ---- The disk's answers from a table ------------------------------------------------

// What the disk says, for TableRecorder; paths are written as Recorder
// shows them ("game/uninstall").
struct DiskTable {
  std::set<std::string> unwritable = {};           // writable() says no
  std::set<std::string> no_room_beside = {};       // writable_beside() says no
  std::map<std::string, std::string> owners = {};  // item -> the other product recording it
  std::set<std::string> present = {};              // may_exist() says yes
  std::set<std::string> deployed = {};             // is_deployed_script() says yes
};

// Answers every question from its table, never from the disk, and notes
// each question asked in `questions`.
class TableRecorder : public Recorder {
 public:
  TableRecorder(std::string top, DiskTable table)
      : Recorder(std::move(top)), table_(std::move(table)) {}

  std::vector<std::string> questions;

  bool writable(const char *path) override {
    return table_.unwritable.count(ask("writable", path)) == 0;
  }
  bool writable_beside(const char *path) override {
    return table_.no_room_beside.count(ask("room beside", path)) == 0;
  }
  bool others_installed(const char *name) override {
    questions.push_back(std::string("others than ") + name);
    return !table_.owners.empty();
  }
  std::unordered_map<std::string, std::string> recorded_by_others(
      const std::vector<std::string> &paths, const char *) override {
    std::string question = "owners of";
    std::unordered_map<std::string, std::string> shared;
    for (const std::string &path : paths) {
      question += " " + shown(path);
      auto found = table_.owners.find(shown(path));
      if (found != table_.owners.end()) shared.emplace(path, found->second);
    }
    questions.push_back(question);
    return shared;
  }
  bool is_deployed_script(const char *path, registry_product *) override {
    return table_.deployed.count(ask("deployed", path)) != 0;
  }
  bool may_exist(const char *path) override {
    return table_.present.count(ask("exists", path)) != 0;
  }

 private:
  std::string ask(const char *question, const char *path) {
    std::string name = shown(path);
    questions.push_back(std::string(question) + " " + name);
    return name;
  }

  DiskTable table_;
};

struct TableCase {
  const char *name;
  DiskTable disk;
  std::vector<std::string> steps;      // of the whole product, safe points left out
  std::vector<std::string> questions;  // in the order asked
};
void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

class DecisionsFromATable : public Decisions, public ::testing::WithParamInterface<TableCase> {};

// The disk holds "game" alone: no other product, no file "uninstall" in its
// root. What the steps say of either comes from the table.
TEST_P(DecisionsFromATable, StepsFollowTheAnswers) {
  open(R"(<component name="c" version="1" default="yes">
            <option name="o">
              <directory>lib</directory><file>lib/common.so</file><file>own</file>
            </option>
          </component>)");
  ASSERT_FALSE(exists(root_ + "/uninstall"));
  TableRecorder recorder(dir(), GetParam().disk);
  EXPECT_EQ(walk(nullptr, recorder), GetParam().steps);
  EXPECT_EQ(recorder.questions, GetParam().questions);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DecisionsFromATable,
    ::testing::Values(
        // With no other product, nobody is asked which items it records.
        TableCase{"NothingElseThere",
                  {},
                  {"enter game", "delete game/lib/common.so", "forget game/lib/common.so",
                   "delete game/own", "forget game/own", "rmdir game/lib", "forget game/lib",
                   "finish c", "remove product game"},
                  {"others than game", "deployed game/uninstall", "exists game/uninstall"}},
        // Every item is asked about at once, before the first step; what
        // another product records stays for it, a directory too, kept
        // where it is met instead of waiting with the removals.
        TableCase{"WhatAnotherProductRecordsStays",
                  {.owners = {{"game/lib/common.so", "other"}, {"game/lib", "other"}}},
                  {"enter game", "keep game/lib for other", "forget game/lib",
                   "keep game/lib/common.so for other", "forget game/lib/common.so",
                   "delete game/own", "forget game/own", "finish c", "remove product game"},
                  {"others than game", "owners of game/lib game/lib/common.so game/own",
                   "deployed game/uninstall", "exists game/uninstall"}},
        // The deployment's own script goes after every component; whether
        // something else is there is then not asked.
        TableCase{"TheDeployedScriptGoes",
                  {.present = {"game/uninstall"}, .deployed = {"game/uninstall"}},
                  {"enter game", "delete game/lib/common.so", "forget game/lib/common.so",
                   "delete game/own", "forget game/own", "rmdir game/lib", "forget game/lib",
                   "finish c", "delete script game/uninstall", "remove product game"},
                  {"others than game", "deployed game/uninstall"}},
        // A file of that name that is not the deployment's script is the
        // user's own: left alone.
        TableCase{"TheUsersOwnFileIsLeft",
                  {.present = {"game/uninstall"}},
                  {"enter game", "delete game/lib/common.so", "forget game/lib/common.so",
                   "delete game/own", "forget game/own", "rmdir game/lib", "forget game/lib",
                   "finish c", "leave file game/uninstall", "remove product game"},
                  {"others than game", "deployed game/uninstall", "exists game/uninstall"}}),
    [](const ::testing::TestParamInfo<TableCase> &param_info) { return std::string(param_info.param.name); });

struct AccessCase {
  const char *name;
  DiskTable disk;
  WriteAccess expected;
  std::vector<std::string> questions;
};
void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }

class WriteAccessFromATable : public TempHome, public ::testing::WithParamInterface<AccessCase> {};

// A product that is nowhere on disk: the answers alone decide. The root is
// asked about first, the directory the manifest is written back to last.
TEST_P(WriteAccessFromATable, NamesWhatIsMissing) {
  product_details details{};
  quarvel::copy_cut(details.root, sizeof details.root, (dir() + "/game").c_str());
  quarvel::copy_cut(details.manifest_file, sizeof details.manifest_file,
                    (dir() + "/game/.manifest/game.xml").c_str());
  ASSERT_FALSE(exists(details.root));
  TableRecorder disk(dir(), GetParam().disk);
  EXPECT_EQ(check_write_access(details, disk), GetParam().expected);
  EXPECT_EQ(disk.questions, GetParam().questions);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WriteAccessFromATable,
    ::testing::Values(
        AccessCase{"Granted",
                   {},
                   WriteAccess::kGranted,
                   {"writable game", "writable game/.manifest/game.xml",
                    "room beside game/.manifest/game.xml"}},
        AccessCase{"NoRoot",
                   {.unwritable = {"game", "game/.manifest/game.xml"}},
                   WriteAccess::kNoRoot,
                   {"writable game"}},
        AccessCase{"NoManifest",
                   {.unwritable = {"game/.manifest/game.xml"}},
                   WriteAccess::kNoRegistryFile,
                   {"writable game", "writable game/.manifest/game.xml"}},
        AccessCase{"NoRoomBesideTheManifest",
                   {.no_room_beside = {"game/.manifest/game.xml"}},
                   WriteAccess::kNoRegistryFile,
                   {"writable game", "writable game/.manifest/game.xml",
                    "room beside game/.manifest/game.xml"}}),
    [](const ::testing::TestParamInfo<AccessCase> &param_info) { return std::string(param_info.param.name); });

}  // namespace
