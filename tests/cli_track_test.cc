// quarvel track through the real binary: an installer command that copies a
// tree, one that fails half-way or is killed, a watched directory outside
// the root, and the real uninstaller removing exactly what was tracked.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

class CliTrack : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app root";
    src_ = dir() + "/src";
    watched_ = dir() + "/applications";
    RunResult r = run_shell_script(
        "quarvel create demo \"$ROOT\"\n"
        "quarvel component add demo base 1.0\n"
        "quarvel option add demo base files\n",
        env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The tree that the "installer" copies: a program, a link to it, a
    // link that leads nowhere, and a nested directory.
    make_dirs(src_ + "/bin");
    make_dirs(src_ + "/share/doc/demo");
    write_file(src_ + "/bin/demo", "#!/bin/sh\necho demo\n", 0755);
    ASSERT_EQ(symlink("demo", (src_ + "/bin/demo-link").c_str()), 0);
    ASSERT_EQ(symlink("../nowhere", (src_ + "/bin/dangling").c_str()), 0);
    write_file(src_ + "/share/doc/demo/README", "read me\n");
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    options.env["SRC"] = src_;
    options.env["APPS"] = watched_;
    return options;
  }
  RunResult track(const std::vector<std::string> &args) const {
    std::vector<std::string> all{"track", "demo", "base", "files"};
    all.insert(all.end(), args.begin(), args.end());
    return run_quarvel(all, env());
  }
  // The entries of `files --json` as "kind path", in list order.
  std::vector<std::string> entries() const {
    RunResult r = run_quarvel({"files", "demo", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    json files = json::parse(r.out);
    for (const json &e : files["entries"])
      out.push_back(e["kind"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }
  std::string manifest() const { return root_ + "/.manifest/demo.xml"; }

  std::string root_, src_, watched_;
};

TEST_F(CliTrack, RecordsACopiedTreeWithItsLinksButNotWhatWasThereBefore) {
  write_file(root_ + "/notes.txt", "the user's own file\n");
  // Without "--": the command's own options are not quarvel's.
  RunResult r = track({"cp", "-a", src_ + "/.", root_ + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> got = entries();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "directory " + root_ + "/bin",
                     "directory " + root_ + "/share",
                     "directory " + root_ + "/share/doc",
                     "directory " + root_ + "/share/doc/demo",
                     "file " + root_ + "/bin/demo",
                     "file " + root_ + "/share/doc/demo/README",
                     "symlink " + root_ + "/bin/dangling",
                     "symlink " + root_ + "/bin/demo-link",
                 }));
  // Directories come before their contents, as the uninstaller needs them.
  std::vector<std::string> order = entries();
  auto at = [&](const std::string &entry) {
    return std::find(order.begin(), order.end(), entry) - order.begin();
  };
  EXPECT_LT(at("directory " + root_ + "/bin"), at("file " + root_ + "/bin/demo"));
  EXPECT_LT(at("directory " + root_ + "/share"), at("directory " + root_ + "/share/doc"));
  EXPECT_LT(at("directory " + root_ + "/share/doc/demo"),
            at("file " + root_ + "/share/doc/demo/README"));
  std::string xml = read_file(manifest());
  EXPECT_NE(xml.find("<symlink dest=\"demo\">bin/demo-link</symlink>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<symlink dest=\"../nowhere\">bin/dangling</symlink>"), std::string::npos);
  RunResult md5 = run("/bin/sh", {"-c", "md5sum \"$0\"", src_ + "/bin/demo"});
  EXPECT_NE(xml.find("<file md5=\"" + md5.out.substr(0, 32) + "\">bin/demo</file>"),
            std::string::npos)
      << xml;

  // A second run that changes one file and adds one records only those.
  RunResult again = track({"--", "sh", "-c",
                           "printf 'v2\\n' >\"$ROOT/share/doc/demo/README\"; "
                           "touch \"$ROOT/bin/new\""});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(entries().size(), 9u);
  RunResult verify = run_quarvel({"verify", "demo"});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

TEST_F(CliTrack, AFailingCommandsLeftoversAreRecordedAndItsStatusKept) {
  RunResult r = track({"--", "sh", "-c",
                       "mkdir \"$ROOT/lib\" && cp \"$SRC/bin/demo\" \"$ROOT/lib/part\" && exit 3; "
                       "touch \"$ROOT/never\""});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "quarvel: the command ended with status 3; what it left is recorded all the same, so "
            "that it can be removed (2 items)\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"directory " + root_ + "/lib",
                                                 "file " + root_ + "/lib/part"}));

  // Killed by a signal: 128 + its number, as a shell reports it.
  RunResult killed = track({"--", "sh", "-c", "touch \"$ROOT/half\"; kill -TERM $$"});
  EXPECT_EQ(killed.status, 128 + SIGTERM);
  EXPECT_NE(killed.err.find("the command was ended by signal 15;"), std::string::npos)
      << killed.err;
  EXPECT_EQ(entries().back(), "file " + root_ + "/half");

  RunResult missing = track({"--", "no-such-installer-here"});
  EXPECT_EQ(missing.status, 127);
  EXPECT_NE(missing.err.find("quarvel: cannot run no-such-installer-here:"), std::string::npos);
}

TEST_F(CliTrack, AWatchedDirectoryGivesOnlyWhatTheCommandAddedAndReportsWhatItRemoved) {
  make_dirs(watched_);
  write_file(watched_ + "/other.desktop", "[Desktop Entry]\n");
  write_file(watched_ + "/stale.desktop", "[Desktop Entry]\n");
  write_file(root_ + "/old", "x");
  RunResult r = track({"--watch", watched_, "--", "sh", "-c",
                       "printf '[Desktop Entry]\\n' >\"$APPS/demo.desktop\"; "
                       "rm \"$APPS/stale.desktop\" \"$ROOT/old\"; cp -a \"$SRC/bin\" \"$ROOT/\""});
  ASSERT_EQ(r.status, 0) << r.err;
  // In the order of their paths.
  EXPECT_EQ(r.err, "quarvel: the command removed " + root_ +
                       "/old\n"
                       "quarvel: the command removed " +
                       watched_ + "/stale.desktop\n");
  std::vector<std::string> got = entries();
  EXPECT_EQ(std::count(got.begin(), got.end(), "file " + watched_ + "/demo.desktop"), 1);
  for (const std::string &e : got) {
    EXPECT_EQ(e.find("other.desktop"), std::string::npos) << e;
    EXPECT_NE(e, "directory " + watched_);
    EXPECT_NE(e, "directory " + root_);
  }
  // Stored absolute: it lies outside the root.
  EXPECT_NE(read_file(manifest()).find(">" + watched_ + "/demo.desktop</file>"),
            std::string::npos);
}

TEST_F(CliTrack, TheUninstallerRemovesExactlyWhatWasTracked) {
  make_dirs(watched_);
  write_file(watched_ + "/other.desktop", "[Desktop Entry]\n");
  write_file(root_ + "/notes.txt", "the user's own file\n");
  RunResult r = track({"--watch", watched_, "--", "sh", "-c",
                       "cp -a \"$SRC/.\" \"$ROOT/\" && printf 'x\\n' >\"$APPS/demo.desktop\""});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult deployed = run_quarvel({"deploy", "demo", uninstaller_path()});
  ASSERT_EQ(deployed.status, 0) << deployed.err;
  // The product's own uninstall script, as a user runs it.
  RunResult removal = run_shell_script("sh \"$ROOT/uninstall\"", env());
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_NE(removal.out.find("has been successfully uninstalled."), std::string::npos)
      << removal.out;
  // Only the user's own files stay, and the directories that held them:
  // no failure was logged either (uninstall.log).
  EXPECT_EQ(list_tree(root_), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(list_tree(watched_), (std::vector<std::string>{"other.desktop"}));
  EXPECT_EQ(list_tree(src_).size(), 8u);
}

TEST_F(CliTrack, DryRunPrintsWhatWouldBeRecordedAndRecordsNothing) {
  std::string before = read_file(manifest());
  RunResult r = track({"--dry-run", "--", "sh", "-c",
                       "mkdir \"$ROOT/d\" && mkfifo \"$ROOT/d/tab\tname\""});
  ASSERT_EQ(r.status, 0) << r.err;
  // A tab in a path is written escaped, so that the line keeps two fields.
  EXPECT_EQ(r.out, "directory\t" + root_ + "/d\nfifo\t" + root_ + "/d/tab\\tname\n");
  EXPECT_EQ(read_file(manifest()), before);
}

TEST_F(CliTrack, APathThatRegisterRefusesIsReportedAndTheRestRecorded) {
  ASSERT_TRUE(make_socket(dir() + "/sock"));
  RunResult r = track({"--", "sh", "-c", "touch \"$ROOT/kept\" && mv \"$0\" \"$ROOT/\"",
                       dir() + "/sock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quarvel: cannot register " + root_ +
                       "/sock: a socket is not an item that can be recorded\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(entries(), (std::vector<std::string>{"file " + root_ + "/kept"}));
}

}  // namespace
