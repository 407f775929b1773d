// The uninstall engine's decisions as what the disk says steers them, with
// the recorder of uninstall_decisions_fixture.h: the product's "uninstall"
// script, on the disk itself; then a table that answers the questions
// about the disk where the disk says otherwise, so that the decisions
// follow the table alone: which items other products record, whether the
// script is the deployment's, and what write access is missing.
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "registry/registry.h"
#include "support/text.h"
#include "test_support.h"
#include "uninstall_decisions_fixture.h"
#include "uninstaller/disk.h"

using namespace quarvel_test;

namespace {

// ---- The product's "uninstall" script -------------------------------------------------

struct ScriptCase {
  const char *name;
  const char *on_disk;            // "deployed", "own" (the user's file) or "" (none)
  bool recorded;                  // the product records it as an item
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
    write_file(root_ + "/uninstall", deployed_uninstall_script(root_ + "/.manifest/game.xml"),
               0755);
  else if (strcmp(c.on_disk, "own") == 0)
    write_file(root_ + "/uninstall", "#! /bin/sh\necho mine\n", 0755);
  std::string item = c.recorded ? "<file>uninstall</file>" : "";
  open(R"(<component name="main" version="1" default="yes">
            <option name="o"><file>f</file>)" +
       item + R"(</option>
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
        ScriptCase{
            "Deployed", "deployed", false, {"delete script game/uninstall", "remove product game"}},
        ScriptCase{"DeployedAndRecorded", "deployed", true, {"remove product game"}},
        ScriptCase{
            "TheUsersOwn", "own", false, {"leave file game/uninstall", "remove product game"}},
        ScriptCase{"TheUsersOwnAndRecorded", "own", true, {"remove product game"}},
        ScriptCase{"None", "", false, {"remove product game"}}),
    [](const ::testing::TestParamInfo<ScriptCase> &param_info) {
      return std::string(param_info.param.name);
    });

// ---- The disk's answers from a table ------------------------------------------------

// What the disk says, for TableRecorder; paths are written as Recorder
// shows them ("game/uninstall").
struct DiskTable {
  std::set<std::string> unwritable = {};           // writable() says no
  std::set<std::string> no_room_beside = {};       // writable_beside() says no
  std::map<std::string, std::string> owners = {};  // item -> the other product recording it as its own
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
  std::unordered_map<std::string, OtherRecords> recorded_by_others(
      const std::vector<std::string> &paths, const char *) override {
    std::string question = "owners of";
    std::unordered_map<std::string, OtherRecords> shared;
    for (const std::string &path : paths) {
      question += " " + shown(path);
      auto found = table_.owners.find(shown(path));
      if (found != table_.owners.end()) shared[path] = {found->second, true, {}};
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
    [](const ::testing::TestParamInfo<TableCase> &param_info) {
      return std::string(param_info.param.name);
    });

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
    ::testing::Values(AccessCase{"Granted",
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
    [](const ::testing::TestParamInfo<AccessCase> &param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
