// quarvel track through the real binary: an installer command that copies a
// tree, one that fails half-way or is killed, a watched directory outside
// the root, the user's own files that the command changes, another
// program writing meanwhile, and the real uninstaller removing exactly what
// was tracked. The cases that both ways of recording must get right run
// traced and with --snapshot.
#include <errno.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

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

// The summary counts what was recorded by kind, each in words of its own.
struct KindRow {
  const char *name;
  const char *command;  // run by sh -c, with ROOT set
  const char *summary;
  bool needs_root;  // only root may make a device
};

void PrintTo(const KindRow &row, std::ostream *os) { *os << row.name; }

class CliTrackKinds : public CliTrack, public ::testing::WithParamInterface<KindRow> {};

TEST_P(CliTrackKinds, TheSummaryNamesEachKind) {
  const KindRow &row = GetParam();
  if (row.needs_root && geteuid() != 0) GTEST_SKIP() << "only root may make a device";
  RunResult r = track({"--", "sh", "-c", row.command});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, std::string("quarvel: ") + row.summary + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliTrackKinds,
    ::testing::Values(
        KindRow{"OneFifo", "mkfifo \"$ROOT/pipe\"", "recorded 1 item: 1 FIFO", false},
        KindRow{"FifosBesideAFile", "mkfifo \"$ROOT/a\" \"$ROOT/b\" && touch \"$ROOT/c\"",
                "recorded 3 items: 1 file, 2 FIFOs", false},
        KindRow{"EveryKind",
                "cd \"$ROOT\" && mkdir d && touch f && ln -s f l && mkfifo p && mknod n c 1 3",
                "recorded 5 items: 1 file, 1 directory, 1 symbolic link, 1 FIFO, 1 device", true}),
    PrintedName());

// A run that records nothing while the command wrote elsewhere (an
// installer that installs into a prefix of its own) says where it wrote:
// each directory that the command made there, or else that holds what it
// wrote, with its count, the largest first; a few, then how many more.
struct ElsewhereRow {
  const char *name;
  const char *command;  // run by sh -c, with ELSE set to an existing directory
  const char *where;    // with "ELSE" for that directory
};

void PrintTo(const ElsewhereRow &row, std::ostream *os) { *os << row.name; }

class CliTrackElsewhere : public CliTrack, public ::testing::WithParamInterface<ElsewhereRow> {};

TEST_P(CliTrackElsewhere, ARunThatRecordsNothingSaysWhereTheCommandWrote) {
  const ElsewhereRow &row = GetParam();
  std::string elsewhere = dir() + "/prefix";
  for (const char *sub : {"/d1", "/d2", "/d3", "/d4", "/d5"}) make_dirs(elsewhere + sub);
  RunOptions options = env();
  options.env["ELSE"] = elsewhere;
  RunResult r = run_quarvel(track_args({"--", "sh", "-c", row.command}), options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quarvel: the command made nothing in the root or the watched "
                       "directories: nothing was recorded\n"
                       "quarvel: " + replace_all(row.where, "ELSE", elsewhere) + "\n"
                       "quarvel: to record what an installer with a prefix of its own installs, "
                       "give it the root, " + root_ + ", as that prefix (./configure --prefix, "
                       "CMAKE_INSTALL_PREFIX, PREFIX=) or as DESTDIR, or --watch where it "
                       "installs\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliTrackElsewhere,
    ::testing::Values(
        ElsewhereRow{"APrefixOfItsOwn",
                     "mkdir -p \"$ELSE/bin\" \"$ELSE/share/x\" && touch \"$ELSE/bin/x\" "
                     "\"$ELSE/share/x/a\" \"$ELSE/share/x/b\"",
                     "it wrote 6 paths elsewhere, in ELSE/share (4), ELSE/bin (2)"},
        ElsewhereRow{"OnePath", "touch \"$ELSE/d1/only\"",
                     "it wrote 1 path elsewhere, in ELSE/d1 (1)"},
        ElsewhereRow{"ManyDirectories",
                     "cd \"$ELSE\" && touch d1/a d1/b d1/c d1/d d2/a d2/b d2/c d3/a d3/b d4/a d5/a",
                     "it wrote 11 paths elsewhere, in ELSE/d1 (4), ELSE/d2 (3), ELSE/d3 (2) and 2 "
                     "more directories"}),
    PrintedName());

// A program started before track (not the command's) that writes into the
// root while the command runs: its file is not the product's, and what it
// deletes there is not said to be the command's doing.
TEST_F(CliTrack, AnotherProgramsWritesMeanwhileAreNotRecorded) {
  std::string go = dir() + "/go", done = dir() + "/done";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
  write_file(root_ + "/before", "there before\n");
  auto other = spawn("/bin/sh",
                     {"-c",
                      "read x <\"$0\"; echo theirs >\"$ROOT/theirs\"; mkdir \"$ROOT/their-dir\"; "
                      "rm \"$ROOT/before\"; echo ok >\"$1\"",
                      go, done},
                     env());
  RunResult r = track({"--", "sh", "-c",
                       "echo mine >\"$ROOT/mine\"; echo go >\"$0\"; read x <\"$1\"; "
                       "echo more >>\"$ROOT/mine\"",
                       go, done});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(other->finish().status, 0);
  EXPECT_TRUE(exists(root_ + "/theirs"));
  EXPECT_FALSE(exists(root_ + "/before"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"file " + root_ + "/mine"}));
  EXPECT_EQ(r.err, "quarvel: recorded 1 item: 1 file\n");
}

// Every way a program reaches a file (fork and exec, a thread, a relative
// name after chdir, a directory descriptor, a rename into place, an unnamed
// file linked in, a symlinkat), for a program linked as usual and for one
// linked statically, which no preloaded library would see. What it made and
// deleted again is not recorded; what it wrote elsewhere is listed.
class CliTrackProbe : public CliTrack, public ::testing::WithParamInterface<bool> {};

TEST_P(CliTrackProbe, FollowsEveryWayAProgramReachesAFile) {
  bool linked_statically = GetParam();
  std::string probe = dir() + "/probe";
  std::vector<std::string> build{"cc", "-O1", "-pthread", "-o", probe,
                                 std::string(QUARVEL_SOURCE_DIR) + "/tests/track_probe.c"};
  if (linked_statically) build.insert(build.begin() + 1, "-static");
  std::vector<std::string> args{"-c", "exec \"$@\" 2>&1", "sh"};
  args.insert(args.end(), build.begin(), build.end());
  RunResult built = run("/bin/sh", args);
  if (built.status != 0)
    GTEST_SKIP() << "this toolchain cannot build the probe"
                 << (linked_statically ? " statically" : "") << ": " << built.out;
  std::string outside = dir() + "/elsewhere";
  make_dirs(outside);

  RunResult r = track({"--json", "--", probe, root_, outside});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_entries(), (std::vector<std::string>{
                                  "directory " + root_ + "/rel",
                                  "file " + root_ + "/forked",
                                  "file " + root_ + "/rel/at",
                                  "file " + root_ + "/rel/linked",
                                  "file " + root_ + "/rel/relative",
                                  "file " + root_ + "/rel/renamed",
                                  "file " + root_ + "/threaded",
                                  "symlink " + root_ + "/rel/link",
                              }));
  EXPECT_NE(r.err.find("quarvel: the command wrote 1 path outside the root and the watched "
                       "directories; it is not recorded:\n  " +
                       outside + "/written-outside\n"),
            std::string::npos)
      << r.err;
  json report = json::parse(r.out);
  EXPECT_EQ(report["traced"], true);
  EXPECT_EQ(report["outside"], json::array({outside + "/written-outside"}));
  EXPECT_EQ(report["recorded"].size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Linking, CliTrackProbe, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "Static" : "Dynamic");
                         });

// Where this process may not trace (a container's filter refuses ptrace),
// track says so once and compares instead. Only seizing is refused here, so
// that a leak checker, which attaches to the process at its exit, still
// works.
TEST_F(CliTrack, FallsBackToTheComparisonWhereTracingIsRefused) {
  std::vector<std::string> args = track_args({"--", "sh", "-c", "touch \"$ROOT/made\""});
  RunResult r = run_in_child([&]() -> int {
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_SEIZE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {sizeof program / sizeof program[0], program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
      return 99;
    setenv("ROOT", root_.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(quarvel_path())};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(quarvel_path(), argv.data());
    return 98;
  });
  ASSERT_NE(r.status, 99) << "no seccomp filter here";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "quarvel: cannot trace the command (ptrace: Operation not permitted); comparing the "
            "root and the watched directories before and after instead, which also takes in "
            "what other programs write there meanwhile\n"
            "quarvel: recorded 1 item: 1 file\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"file " + root_ + "/made"}));
}

// What the first walk could not read is not claimed afterwards: as an
// ordinary user (root reads every directory), a directory of mode 000 that
// holds the user's file, which the command then opens up, is reported, its
// contents are not recorded, and the status says so.
TEST_F(CliTrack, TheComparisonRecordsNothingOfADirectoryItCouldNotReadBefore) {
  RunOptions options = env();
  if (geteuid() == 0) {
    options.wrapper = as_account(65534);
    RunResult probe = run("true", {}, options);
    if (probe.status != 0)
      GTEST_SKIP() << "cannot run as an unprivileged user (setpriv failed: " << probe.err << ")";
    // The registry, the root and the scratch tree become that user's.
    nftw(dir().c_str(),
         [](const char *p, const struct stat *, int, struct FTW *) {
           return lchown(p, 65534, 65534) == 0 ? 0 : 1;
         },
         16, FTW_PHYS);
  }
  std::string locked = root_ + "/locked";
  make_dirs(locked);
  write_file(locked + "/keep", "the user's\n");
  if (geteuid() == 0) {
    ASSERT_EQ(lchown((locked + "/keep").c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown(locked.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  RunResult r = run_quarvel(
      {"track", "--snapshot", "demo", "base", "files", "--", "sh", "-c",
       "chmod 755 \"$ROOT/locked\" && touch \"$ROOT/made\""},
      options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("quarvel: cannot read the directory " + locked + ": Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarvel: some directories could not be read: what lies in them is not "
                       "recorded\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(entries(), (std::vector<std::string>{"file " + root_ + "/made"}));
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"}, options);
  EXPECT_EQ(preview.out.find(locked + "/keep"), std::string::npos) << preview.out;
}

// There is no dry run of an installation: it would install for real and
// record nothing. The option is refused before anything runs.
TEST_F(CliTrack, ADryRunIsRefusedAndRunsNothing) {
  RunResult r = track({"--dry-run", "--", "sh", "-c", "touch \"$ROOT/made\""});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_FALSE(exists(root_ + "/made"));
}

}  // namespace
