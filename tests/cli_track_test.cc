// quarvel track through the real binary, in the cases that both ways of
// recording must get right, each run traced and with --snapshot: an
// installer command that copies a tree, an upgrade, one that fails
// half-way or is killed, a watched directory outside the root, the user's
// own files that the command changes, signals to track, trees deeper than
// its descriptors, --config, and the real uninstaller removing exactly
// what was tracked. Also paths longer than the system names, and the
// refusal of a dry run.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// The cases that tracing and the comparison must both get right.
class CliTrackBoth : public CliTrack, public ::testing::WithParamInterface<bool> {
 protected:
  bool snapshot() const override { return GetParam(); }
};

TEST_P(CliTrackBoth, RecordsACopiedTreeWithItsLinksButNotWhatWasThereBefore) {
  write_file(root_ + "/notes.txt", "the user's own file\n");
  // Without "--": the command's own options are not quarvel's.
  RunResult r = track({"cp", "-a", src_ + "/.", root_ + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "quarvel: recorded 8 items: 2 files, 4 directories, 2 symbolic links\n");
  EXPECT_EQ(sorted_entries(), (std::vector<std::string>{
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
  std::string xml = without_stamps(read_file(manifest()));
  EXPECT_NE(xml.find("<symlink dest=\"demo\">bin/demo-link</symlink>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<symlink dest=\"../nowhere\">bin/dangling</symlink>"), std::string::npos);
  // Modes are recorded unless --no-mode says otherwise.
  RunResult md5 = run("/bin/sh", {"-c", "md5sum \"$0\"", src_ + "/bin/demo"});
  EXPECT_NE(xml.find("<file md5=\"" + md5.out.substr(0, 32) + "\" mode=\"0755\">bin/demo</file>"),
            std::string::npos)
      << xml;

  // A second run that changes one of the product's files and adds one: the
  // changed file stays the product's own (an upgrade), the new one joins.
  RunResult again = track({"--", "sh", "-c",
                           "printf 'v2\\n' >\"$ROOT/share/doc/demo/README\"; "
                           "touch \"$ROOT/bin/new\""});
  ASSERT_EQ(again.status, 0) << again.err;
  std::vector<std::string> now = entries();
  EXPECT_EQ(now.size(), 9u);
  EXPECT_EQ(std::count(now.begin(), now.end(), "file " + root_ + "/share/doc/demo/README"), 1);
  RunResult verify = run_quarvel({"verify", "demo"});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

// An upgrade that no longer ships a file deletes it: its record goes, so
// that verify finds the product whole. A file of the user's, deleted as
// well, is recorded as gone with its original when traced (the removal
// puts it back); a comparison could not keep it, and records nothing.
TEST_P(CliTrackBoth, AnUpgradeThatDropsAFileDropsItsRecord) {
  ASSERT_EQ(track({"cp", "-a", src_ + "/.", root_ + "/"}).status, 0);
  write_file(root_ + "/notes.txt", "the user's own file\n");
  RunResult upgrade = track({"--", "sh", "-c",
                             "rm \"$ROOT/share/doc/demo/README\" \"$ROOT/notes.txt\" && "
                             "printf 'v2\\n' >\"$ROOT/bin/demo\""});
  ASSERT_EQ(upgrade.status, 0) << upgrade.err;
  EXPECT_NE(upgrade.err.find("quarvel: 1 deleted item was the product's: its record is gone too\n"),
            std::string::npos)
      << upgrade.err;
  std::vector<std::string> got = entries();
  EXPECT_EQ(std::count(got.begin(), got.end(), "file " + root_ + "/share/doc/demo/README"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "file " + root_ + "/bin/demo"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "gone " + root_ + "/notes.txt preexisting"),
            snapshot() ? 0 : 1);
  EXPECT_EQ(got.size(), snapshot() ? 7u : 8u);
  RunResult verify = run_quarvel({"verify", "demo"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_P(CliTrackBoth, AFailingCommandsLeftoversAreRecordedAndItsStatusKept) {
  RunResult r = track({"--", "sh", "-c",
                       "mkdir \"$ROOT/lib\" && cp \"$SRC/bin/demo\" \"$ROOT/lib/part\" && exit 3; "
                       "touch \"$ROOT/never\""});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "quarvel: the command ended with status 3; what it left is recorded all the same, so "
            "that it can be removed (2 items)\n"
            "quarvel: recorded 2 items: 1 file, 1 directory\n");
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
  EXPECT_NE(missing.err.find("quarvel: the command made nothing in the root or the watched "
                             "directories: nothing was recorded\n"),
            std::string::npos)
      << missing.err;
}

TEST_P(CliTrackBoth, AWatchedDirectoryGivesOnlyWhatTheCommandAddedAndReportsWhatItRemoved) {
  make_dirs(watched_);
  write_file(watched_ + "/other.desktop", "[Desktop Entry]\n");
  write_file(watched_ + "/stale.desktop", "[Desktop Entry]\n");
  write_file(root_ + "/old", "x");
  RunResult r = track({"--watch", watched_, "--", "sh", "-c",
                       "printf '[Desktop Entry]\\n' >\"$APPS/demo.desktop\"; "
                       "rm \"$APPS/stale.desktop\" \"$ROOT/old\"; cp -a \"$SRC/bin\" \"$ROOT/\""});
  ASSERT_EQ(r.status, 0) << r.err;
  // In the order of their paths. A comparison cannot tell who deleted them,
  // nor keep them as they were.
  std::string said = snapshot() ? "2 items that were there before are gone; the command or other "
                                  "programs deleted them meanwhile:\n"
                                : "the command deleted 2 items that were there before; they are "
                                  "kept as they were, and the uninstaller puts them back:\n";
  EXPECT_NE(r.err.find("quarvel: " + said + "  " + root_ + "/old\n  " + watched_ +
                       "/stale.desktop\n"),
            std::string::npos)
      << r.err;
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

TEST_P(CliTrackBoth, TheUninstallerRemovesExactlyWhatWasTracked) {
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

// The user's files that the installer changes in the three ways installers
// do (appending, replacing through a rename as install(1) does, changing
// the mode) are recorded as preexisting and shown as such; a file the
// command made beside them goes at the removal. Traced, each is kept as it
// was and put back; a comparison sees them only afterwards, and the
// removal keeps them with the command's changes.
TEST_P(CliTrackBoth, TheUsersFilesThatTheCommandChangesSurviveTheRemoval) {
  make_dirs(root_ + "/etc");
  write_file(root_ + "/etc/appended", "mine\n");
  write_file(root_ + "/etc/replaced", "mine\n");
  write_file(root_ + "/etc/remoded", "mine\n", 0644);
  write_file(root_ + "/etc/untouched", "mine\n");
  RunResult r = track({"--", "sh", "-c",
                       "cd \"$ROOT/etc\" && echo added >>appended && "
                       "echo new >.replaced.tmp && mv .replaced.tmp replaced && "
                       "chmod 600 remoded && echo made >made"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string what = snapshot() ? "they are recorded as preexisting, and the uninstaller keeps them"
                                : "they are kept as they were, and the uninstaller puts them back";
  EXPECT_NE(r.err.find("quarvel: 3 items were there before and the command changed them; " + what +
                       ":\n  " + root_ + "/etc/appended\n  " + root_ + "/etc/remoded\n  " +
                       root_ + "/etc/replaced\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(sorted_entries(), (std::vector<std::string>{
                                  "file " + root_ + "/etc/appended preexisting",
                                  "file " + root_ + "/etc/made",
                                  "file " + root_ + "/etc/remoded preexisting",
                                  "file " + root_ + "/etc/replaced preexisting",
                              }));
  RunResult files = run_quarvel({"files", "demo"});
  std::string marks = snapshot() ? "preexisting" : "preexisting,original";
  EXPECT_NE(files.out.find("base\tfiles\tfile\t" + root_ + "/etc/appended\t" + marks + "\n"),
            std::string::npos)
      << files.out;
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"});
  EXPECT_NE(preview.out.find(snapshot() ? "keep    " + root_ +
                                              "/etc/replaced (there before the product was "
                                              "installed; its installer changed it)\n"
                                        : "restore " + root_ + "/etc/replaced\n"),
            std::string::npos)
      << preview.out;

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_NE(removal.out.find(snapshot() ? "Kept " + root_ +
                                              "/etc/remoded: it was there before the product was "
                                              "installed; its installer changed it, so review "
                                              "it.\n"
                                        : "Restored " + root_ +
                                              "/etc/remoded: it is as it was before the product "
                                              "was installed.\n"),
            std::string::npos)
      << removal.out;
  EXPECT_EQ(read_file(root_ + "/etc/appended"), snapshot() ? "mine\nadded\n" : "mine\n");
  EXPECT_EQ(read_file(root_ + "/etc/replaced"), snapshot() ? "new\n" : "mine\n");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/etc/remoded").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, snapshot() ? 0600u : 0644u);
  EXPECT_TRUE(exists(root_ + "/etc/untouched"));
  EXPECT_FALSE(exists(root_ + "/etc/made"));
  EXPECT_FALSE(exists(root_ + "/uninstall.log"));
  // Nothing of the bookkeeping is left: the kept originals went with it.
  EXPECT_FALSE(exists(root_ + "/.manifest"));
}

TEST_P(CliTrackBoth, APathThatRegisterRefusesIsReportedAndTheRestRecorded) {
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

// SIGHUP, SIGTERM and SIGINT sent to track reach the command, and what it left is
// recorded; a SIGKILL leaves no command running behind track.
TEST_P(CliTrackBoth, SignalsToTrackReachTheCommandAndAKillLeavesNoOrphan) {
  std::string ready = dir() + "/ready";
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    std::string made = root_ + "/made-" + std::to_string(signal_number);
    auto child = spawn(quarvel_path(),
                       track_args({"--", "sh", "-c",
                                   "touch \"$0\"; echo $$ >\"$1\"; exec sleep 600", made, ready}),
                       env());
    std::string pid_text;
    {
      FILE *in = fopen(ready.c_str(), "r");
      ASSERT_NE(in, nullptr);
      char line[32] = {};
      ASSERT_NE(fgets(line, sizeof line, in), nullptr);
      fclose(in);
      pid_text = line;
    }
    pid_t command = static_cast<pid_t>(std::stol(pid_text));
    ASSERT_EQ(kill(child->pid(), signal_number), 0);
    RunResult r = child->finish();
    EXPECT_EQ(r.status, 128 + signal_number) << r.err;
    if (signal_number == SIGKILL) {
      // Ended with track, by the kernel: bounded by the harness's time limit.
      ASSERT_TRUE(wait_until([&] { return kill(command, 0) != 0 && errno == ESRCH; }, 120));
    } else {
      EXPECT_NE(r.err.find("the command was ended by signal " + std::to_string(signal_number)),
                std::string::npos)
          << r.err;
      std::vector<std::string> got = entries();
      EXPECT_NE(std::find(got.begin(), got.end(), "file " + made), got.end());
    }
  }
}

// A tree deeper than the descriptors track may hold: tracing needs no walk
// and records it whole; the comparison cannot see all of it and fails
// loudly instead of recording a part with status 0.
TEST_P(CliTrackBoth, ATreeDeeperThanTheDescriptorLimitIsRecordedWholeOrFailsLoudly) {
  std::string deep = root_;
  for (int level = 0; level < 40; ++level) deep += "/d";
  std::vector<std::string> args = track_args({"--", "mkdir", "-p", deep});
  RunResult r = run_in_child([&]() -> int {
    struct rlimit few = {24, 24};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 99;
    std::vector<char *> argv{const_cast<char *>(quarvel_path())};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(quarvel_path(), argv.data());
    return 98;
  });
  if (snapshot()) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("quarvel: some directories could not be read: what lies in them is not "
                         "recorded\n"),
              std::string::npos)
        << r.err;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries().size(), 40u);
  }
}

// A command that goes deeper than the system can name a path (each level
// made and entered by a relative name) leaves items whose whole path cannot
// be looked at: what cannot be recorded makes the run fail, never a partial
// record with status 0.
TEST_F(CliTrack, PathsLongerThanTheSystemNamesFailLoudly) {
  RunResult r = track({"--", "sh", "-c",
                       "cd \"$0\" && i=0; while [ $i -lt 1100 ]; do mkdir level && cd level "
                       "|| exit 1; i=$((i+1)); done",
                       root_});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("quarvel: some directories could not be read: what lies in them is not "
                       "recorded\n"),
            std::string::npos)
      << r.err;
  remove_deep_chain(root_, "level");
}

// --config marks the files that match its pattern, below the root or
// whole; nothing else.
TEST_P(CliTrackBoth, ConfigPatternsMarkTheFilesThatMatch) {
  RunResult r = track({"--config", "etc/*", "--config", "*.ini", "--", "sh", "-c",
                       "mkdir -p \"$ROOT/etc\" \"$ROOT/bin\" && echo a >\"$ROOT/etc/app.conf\" && "
                       "echo b >\"$ROOT/bin/tool\" && echo c >\"$ROOT/bin/tool.ini\""});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult files = run_quarvel({"files", "demo"});
  EXPECT_EQ(files.out, "base\tfiles\tdirectory\t" + root_ + "/bin\n" +
                           "base\tfiles\tfile\t" + root_ + "/bin/tool\n" +
                           "base\tfiles\tfile\t" + root_ + "/bin/tool.ini\tconfig\n" +
                           "base\tfiles\tdirectory\t" + root_ + "/etc\n" +
                           "base\tfiles\tfile\t" + root_ + "/etc/app.conf\tconfig\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, CliTrackBoth, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "Snapshot" : "Traced");
                         });

// There is no dry run of an installation: it would install for real and
// record nothing. The option is refused before anything runs.
TEST_F(CliTrack, ADryRunIsRefusedAndRunsNothing) {
  RunResult r = track({"--dry-run", "--", "sh", "-c", "touch \"$ROOT/made\""});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_FALSE(exists(root_ + "/made"));
}

}  // namespace
