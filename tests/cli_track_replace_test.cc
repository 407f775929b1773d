// quarvel track --replace, run for real in a temporary HOME: version 1 of
// an application is tracked into an option, version 2 is unpacked over it
// with --replace, and what the option had that version 2 neither made nor
// changed goes, by the uninstaller's rules.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

class CliTrackReplace : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/root";
    // Version 1: a, b, c, old/x, docs/y, shared, and an empty directory.
    // Version 2: a, d and the same empty directory.
    RunResult r = sh(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
mkdir -p v1/app/old v1/app/docs v1/app/empty v2/app/empty
for f in a b c shared; do echo "$f 1" >"v1/app/$f"; done
echo x >v1/app/old/x
echo y >v1/app/docs/y
echo "a 2" >v2/app/a
echo "d 2" >v2/app/d
quarvel track demo base files -- cp -r v1/app "$ROOT/"
)sh");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    options.cwd = dir();
    options.time_limit = 60;
    return options;
  }
  RunResult sh(const std::string &script) const { return run_shell_script(script, env()); }
  // Version 2 unpacked over version 1, as tar does, then `ending` (the
  // installer's last words, such as a failure).
  RunResult upgrade(const std::string &ending = "", bool as_json = false) const {
    std::vector<std::string> args{"track", "--replace"};
    if (as_json) args.push_back("--json");
    args.insert(args.end(), {"demo", "base", "files", "--", "sh", "-c",
                             "tar -C v2 -cf - app | tar -C \"$ROOT\" -xf -" + ending});
    return run_quarvel(args, env());
  }
  bool recorded(const std::string &path) const {
    RunResult r = run_quarvel({"owner", path});
    return r.status == 0 && r.out.find("demo") != std::string::npos;
  }
  std::string root_;
};

struct Row {
  const char *name;
  const char *before;  // shell script run between the two versions
  const char *ending;  // what version 2's installer does after unpacking
  int status;
  const char *path;    // below the root
  bool on_disk;
  bool recorded;       // by demo, afterwards
  const char *outcome;  // in the --json list, or null when not listed
  const char *said;     // part of standard error, or null
};

class UpgradeTable : public CliTrackReplace, public ::testing::WithParamInterface<Row> {};

TEST_P(UpgradeTable, DropsWhatTheNewVersionNoLongerHas) {
  const Row &row = GetParam();
  RunResult before = sh(row.before);
  ASSERT_EQ(before.status, 0) << before.err;
  RunResult r = upgrade(row.ending, true);
  EXPECT_EQ(r.status, row.status) << r.err;
  std::string path = root_ + "/" + row.path;
  EXPECT_EQ(exists(path), row.on_disk) << r.err;
  EXPECT_EQ(recorded(path), row.recorded) << r.err;
  json report = json::parse(r.out);
  std::string outcome;
  for (const json &item : report.value("replaced", json::array()))
    if (item["path"] == path) outcome = item["outcome"];
  EXPECT_EQ(outcome, row.outcome != nullptr ? row.outcome : "") << r.out;
  if (row.said != nullptr) {
    EXPECT_NE(r.err.find(replace_all(row.said, "ROOT", root_)), std::string::npos) << r.err;
  }
  // Whatever else happened, the new version is there and recorded.
  if (row.status == 0) {
    EXPECT_EQ(read_file(root_ + "/app/a"), "a 2\n");
    EXPECT_TRUE(recorded(root_ + "/app/d"));
    EXPECT_TRUE(recorded(root_ + "/app")) << "the directory that holds them";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpgradeTable,
    ::testing::Values(
        Row{"FileDropped", "", "", 0, "app/b", false, false, "removed",
            "removed 7 items that the option recorded before and the run neither made nor "
            "changed: 5 files, 2 directories\n"},
        Row{"FileKept", "", "", 0, "app/a", true, true, nullptr, nullptr},
        Row{"EmptyDirectoryKept", "", "", 0, "app/empty", true, true, nullptr, nullptr},
        Row{"FileTheUserChanged", "echo mine >>\"$ROOT/app/c\"", "", 0, "app/c", true, true,
            "changed", "kept ROOT/app/c: it changed since it was recorded"},
        Row{"DirectoryEmptied", "", "", 0, "app/old", false, false, "removed", nullptr},
        Row{"DirectoryStillHoldingTheUsersFile", "echo mine >\"$ROOT/app/docs/mine\"", "", 0,
            "app/docs", true, false, "not empty",
            "kept ROOT/app/docs: it holds what is not the product's"},
        Row{"AnotherProductsFile",
            "quarvel create other \"$ROOT\" && quarvel component add other base 1.0 && "
            "quarvel option add other base files && "
            "quarvel register other base files \"$ROOT/app/shared\"",
            "", 0, "app/shared", true, false, "shared",
            "kept ROOT/app/shared: product other records it too"},
        Row{"FailedRun", "", "; exit 3", 3, "app/b", true, true, nullptr,
            "nothing that the option recorded before was removed: the command failed"},
        Row{"RunKilledByASignal", "", "; kill -KILL $$", 137, "app/b", true, true, nullptr,
            "nothing that the option recorded before was removed: the command failed"}),
    [](const ::testing::TestParamInfo<Row> &row) { return std::string(row.param.name); });

// --version sets the component's version once the run succeeded, which list
// and show then print; a run that failed leaves the version as it was.
TEST_F(CliTrackReplace, VersionFollowsARunThatSucceeded) {
  RunResult failed = run_quarvel(
      {"track", "--replace", "--version", "3.0", "demo", "base", "files", "--", "false"}, env());
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(run_quarvel({"list"}).out.find("demo     1.0 "), std::string::npos);

  RunResult r = run_quarvel({"track", "--replace", "--version", "2.0", "demo", "base", "files",
                             "--", "sh", "-c", "tar -C v2 -cf - app | tar -C \"$ROOT\" -xf -"},
                            env());
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult list = run_quarvel({"list"});
  EXPECT_NE(list.out.find("demo     2.0 "), std::string::npos) << list.out;
  json shown = json::parse(run_quarvel({"show", "demo", "--json"}).out);
  ASSERT_EQ(shown["components"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["components"][0]["version"], "2.0");
}

// A run that made nothing in the root removes nothing: an installer given
// the wrong place would otherwise cost the whole earlier version.
TEST_F(CliTrackReplace, ARunThatMadeNothingRemovesNothing) {
  RunResult r = run_quarvel({"track", "--replace", "demo", "base", "files", "--", "true"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("nothing that the option recorded before was removed: the run made or "
                       "changed nothing to record"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(recorded(root_ + "/app/b"));
  EXPECT_TRUE(exists(root_ + "/app/b"));
}

// A file of the user's that version 1's installer changed is kept with its
// original; version 2 leaves it alone, and it stays recorded, so that the
// removal still puts the user's own content back.
TEST_F(CliTrackReplace, TheUsersItemKeptWithItsOriginalStaysRecorded) {
  RunResult r = sh(R"sh(
echo "the user's" >"$ROOT/settings"
quarvel track demo base files -- sh -c 'echo "added by 1" >>"$ROOT/settings"'
)sh");
  ASSERT_EQ(r.status, 0) << r.err;
  r = upgrade();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(recorded(root_ + "/settings")) << r.err;
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  EXPECT_EQ(read_file(root_ + "/settings"), "the user's\n");
}

// A directory of version 1 replaced by a link to somewhere else: the file
// that version 1 had in it is not reached through the link, and stays.
TEST_F(CliTrackReplace, NoLinkIsFollowed) {
  RunResult r = sh(R"sh(
mkdir elsewhere
echo x >elsewhere/x
rm -r "$ROOT/app/old"
ln -s "$PWD/elsewhere" "$ROOT/app/old"
)sh");
  ASSERT_EQ(r.status, 0) << r.err;
  r = upgrade();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(read_file(dir() + "/elsewhere/x"), "x\n");
  EXPECT_NE(r.err.find(root_ + "/app/old/x"), std::string::npos) << r.err;
  EXPECT_TRUE(recorded(root_ + "/app/old/x"));
}

class CliTrackOverUntracked : public TempHome {};

// Version 1 unpacked by hand, version 2 tracked over it: its files are
// recorded as the user's, and so are the directories that hold them. Once
// they are taken over with `quarvel register`, the removal leaves nothing
// of the product.
TEST_F(CliTrackOverUntracked, TakenOverItLeavesNothingOnRemoval) {
  std::string root = dir() + "/root";
  RunOptions options;
  options.env["ROOT"] = root;
  options.cwd = dir();
  options.time_limit = 60;
  RunResult r = run_shell_script(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
mkdir -p v1/app/share/doc
echo a >v1/app/share/doc/a
cp -r v1/app "$ROOT/"
quarvel track demo base files -- cp -r v1/app "$ROOT/"
quarvel files demo | cut -f4 | quarvel register demo base files
)sh",
                                 options);
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_FALSE(exists(root)) << testing::PrintToString(list_tree(root));
}

}  // namespace
