// An item is the product's only when the command made it: one that was
// there before and that the command moved, linked or reached by a name
// that led elsewhere stays the user's wherever it ends up, and the removal
// leaves it as the user had it.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_track_fixture.h"

using namespace quarvel_test;

namespace {

struct MovedCase {
  const char *label;
  const char *before;   // as the user, before the run
  const char *command;  // the installer, tracked with --watch "$APPS"
  const char *said;     // what track says of it, on standard error
  const char *after;    // true of the tree once the product is removed
  // A line that the removal says of it, on standard output.
  const char *removal = "";
  friend void PrintTo(const MovedCase &c, std::ostream *os) { *os << c.label; }
};

class TrackMoved : public CliTrack, public ::testing::WithParamInterface<MovedCase> {};

TEST_P(TrackMoved, TheRemovalLeavesTheUsersItemAsTheUserHadIt) {
  const MovedCase &c = GetParam();
  RunResult before = run_shell_script(std::string("mkdir -p \"$APPS\"\n") + c.before, env());
  ASSERT_EQ(before.status, 0) << before.err;
  RunResult tracked = track({"--watch", watched_, "--", "sh", "-ec", c.command});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  std::string said = c.said;
  for (const char *name : {"$ROOT", "$APPS", "$SRC"}) {
    const std::string &value = name[1] == 'R' ? root_ : name[1] == 'A' ? watched_ : src_;
    for (size_t at; (at = said.find(name)) != std::string::npos;)
      said.replace(at, strlen(name), value);
  }
  EXPECT_NE(tracked.err.find(said), std::string::npos) << tracked.err;
  // The command moved or linked the item, it did not change it: it is
  // named once, as the user's, and not also as a changed one.
  EXPECT_EQ(tracked.err.find("recorded as preexisting"), std::string::npos) << tracked.err;
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  // It is the user's, and the installer did not change it: nothing of it
  // to review.
  EXPECT_EQ(removed.out.find("review it"), std::string::npos) << removed.out;
  std::string line = replace_all(c.removal, "$ROOT", root_);
  EXPECT_NE(removed.out.find(line), std::string::npos) << removed.out;
  RunResult after = run_shell_script(c.after, env());
  EXPECT_EQ(after.status, 0) << c.after << "\n" << after.err ;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackMoved,
    ::testing::Values(
        // The user's settings kept aside as a backup, and defaults in their
        // place: the backup is the user's file, not a new one, and it goes
        // back under its name, so that the user has one file as before.
        MovedCase{"BackupByRename", "mkdir \"$APPS/app\"\necho mine >\"$APPS/app/settings.ini\"\n",
                  "mv \"$APPS/app/settings.ini\" \"$APPS/app/settings.ini.bak\"\n"
                  "echo defaults >\"$APPS/app/settings.ini\"\n",
                  "  $APPS/app/settings.ini.bak (was $APPS/app/settings.ini)\n",
                  "test ! -e \"$APPS/app/settings.ini.bak\"\n"
                  "test \"$(cat \"$APPS/app/settings.ini\")\" = mine\n"},
        MovedCase{"MovedIntoTheRoot", "echo vim >\"$SRC/vimrc\"\n",
                  "mkdir -p \"$ROOT/etc\"\nmv \"$SRC/vimrc\" \"$ROOT/etc/vimrc\"\n",
                  "  $ROOT/etc/vimrc (was $SRC/vimrc)\n",
                  "test \"$(cat \"$ROOT/etc/vimrc\")\" = vim\ntest ! -e \"$SRC/vimrc\"\n",
                  "Kept $ROOT/etc/vimrc: it is the user's; its installer did not make it.\n"},
        // A hard link is the same file under a second name.
        MovedCase{"LinkedIntoTheRoot", "echo mine >\"$SRC/notes\"\n",
                  "mkdir -p \"$ROOT/doc\"\nln \"$SRC/notes\" \"$ROOT/doc/notes\"\n",
                  "  $ROOT/doc/notes\n",
                  "test \"$(cat \"$ROOT/doc/notes\")\" = mine\n"
                  "test \"$(cat \"$SRC/notes\")\" = mine\n",
                  "Kept $ROOT/doc/notes: it is the user's; its installer did not make it.\n"},
        // A tree of hard links, as cp -al makes it: the directories are the
        // command's, the files the user's under new names.
        MovedCase{"TreeOfLinksIntoTheRoot",
                  "mkdir -p \"$SRC/data/sub\"\necho mine >\"$SRC/data/sub/a\"\n",
                  "cp -al \"$SRC/data\" \"$ROOT/\"\n", "  $ROOT/data/sub/a\n",
                  "test \"$(cat \"$ROOT/data/sub/a\")\" = mine\n"
                  "test \"$(cat \"$SRC/data/sub/a\")\" = mine\n",
                  "Kept $ROOT/data/sub/a: it is the user's; its installer did not make it.\n"},
        // The name first led into an empty directory; the link then turned
        // to where the user's file is.
        MovedCase{"ReachedThroughALinkThatTurned",
                  "mkdir -p \"$ROOT/empty\" \"$ROOT/data\"\necho mine >\"$ROOT/data/user.txt\"\n"
                  "ln -s empty \"$ROOT/l\"\n",
                  ": >\"$ROOT/l/user.txt\"\nrm \"$ROOT/l/user.txt\"\nln -sfn data \"$ROOT/l\"\n",
                  "  $ROOT/data/user.txt\n", "test \"$(cat \"$ROOT/data/user.txt\")\" = mine\n",
                  "Kept $ROOT/data/user.txt: it is the user's; its installer did not make it.\n"}),
    [](const ::testing::TestParamInfo<MovedCase> &param_info) {
      return std::string(param_info.param.label);
    });

// From another file system a move cannot rename: it copies the item (a
// directory with all in it) and deletes the old one. What it made there is
// the user's all the same, named with both names, and stays at the removal.
TEST_F(CliTrack, AMoveFromAnotherFileSystemStaysTheUsersAndIsNamedWithBothNames) {
  OtherFileSystemDir other_dir(dir());
  if (other_dir.path().empty()) GTEST_SKIP() << other_dir.why_not();
  const std::string &other = other_dir.path();
  write_file(other + "/vimrc", "vim\n");
  make_dirs(other + "/vim.d");
  write_file(other + "/vim.d/plugin.vim", "plugin\n");
  RunOptions options = env();
  options.env["OTHER"] = other;
  RunResult tracked = run_quarvel(
      track_args({"--", "sh", "-ec",
                  "mkdir -p \"$ROOT/etc\"\nmv \"$OTHER/vimrc\" \"$ROOT/etc/vimrc\"\n"
                  "mv \"$OTHER/vim.d\" \"$ROOT/etc/vim.d\"\necho tool >\"$ROOT/tool\"\n"}),
      options);
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  EXPECT_NE(tracked.err.find("  " + root_ + "/etc/vim.d (was " + other + "/vim.d)\n  " +
                             root_ + "/etc/vim.d/plugin.vim\n  " + root_ + "/etc/vimrc (was " +
                             other + "/vimrc)\n"),
            std::string::npos)
      << tracked.err;
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(read_file(root_ + "/etc/vimrc"), "vim\n");
  EXPECT_EQ(read_file(root_ + "/etc/vim.d/plugin.vim"), "plugin\n");
  EXPECT_FALSE(exists(root_ + "/tool"));
}

// What the command makes is the product's as ever, and an upgrade that
// keeps the product's own old file as a backup leaves that backup the
// product's: the removal takes both.
TEST_F(CliTrack, TheProductsOwnFileMovedAsideStaysTheProducts) {
  RunResult first = track({"--", "sh", "-ec", "mkdir -p \"$ROOT/bin\"\necho v1 >\"$ROOT/bin/tool\"\n"});
  ASSERT_EQ(first.status, 0) << first.err;
  RunResult second = track({"--", "sh", "-ec",
                            "mv \"$ROOT/bin/tool\" \"$ROOT/bin/tool.old\"\n"
                            "echo v2 >\"$ROOT/bin/tool\"\n"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err.find("stay the user's"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("stays the user's"), std::string::npos) << second.err;
  EXPECT_EQ(sorted_entries(),
            (std::vector<std::string>{"directory " + root_ + "/bin", "file " + root_ + "/bin/tool",
                                      "file " + root_ + "/bin/tool.old"}));
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(exists(root_ + "/bin"));
}

}  // namespace
