// Where a kept original goes back, through the real binaries: the user's
// file that a later run deleted from the product's directory, another
// product's file that an installer deleted, each followed by the removal
// (of either product first) and its preview, and dropped, not put back,
// once no product records that file; a file of the user's with a second
// name that the installer wrote through the first; and a file of the
// user's that two products' installers changed.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class TrackPutBack : public CliTrack {
 protected:
  // demo makes share/first; a second product in the same root, "other",
  // is tracked deleting it (and making share/second).
  void other_deletes_first() {
    RunResult first =
        track({"--", "sh", "-ec", "mkdir \"$ROOT/share\"\necho one >\"$ROOT/share/first\"\n"});
    ASSERT_EQ(first.status, 0) << first.err;
    RunResult made = run_shell_script(
        "quarvel create other \"$ROOT\" 2>/dev/null\n"
        "quarvel component add other base 1.0\n"
        "quarvel option add other base files\n"
        "quarvel track other base files -- sh -ec "
        "'rm \"$ROOT/share/first\"; echo two >\"$ROOT/share/second\"'\n",
        env());
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_FALSE(exists(root_ + "/share/first"));
  }
};

// The product made share/, the user put a file there, and an upgrade's run
// deleted it: the file comes back into share/, which then stays, where the
// removal took share/ away first and could put nothing back.
TEST_F(TrackPutBack, TheUsersFileComesBackIntoTheProductsDirectory) {
  RunResult first = track({"--", "sh", "-ec", "mkdir \"$ROOT/share\"\necho a >\"$ROOT/share/a\"\n"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string share = root_ + "/share", mine = share + "/user.txt";
  write_file(mine, "mine\n");
  RunResult upgrade = track({"--", "sh", "-ec", "rm \"$ROOT/share/user.txt\"\n"});
  ASSERT_EQ(upgrade.status, 0) << upgrade.err;
  ASSERT_FALSE(exists(mine));

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"}, env());
  EXPECT_EQ(preview.status, 0) << preview.err;
  size_t restore = preview.out.find("restore " + mine + "\n");
  size_t keep = preview.out.find("keep    " + share + " (1 item in it is not the product's to remove)\n");
  EXPECT_NE(restore, std::string::npos) << preview.out;
  EXPECT_NE(keep, std::string::npos) << preview.out;
  EXPECT_LT(restore, keep) << preview.out;
  EXPECT_EQ(preview.out.find("rmdir   " + share + "\n"), std::string::npos) << preview.out;

  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("Restored " + mine + ": "), std::string::npos) << removed.out;
  EXPECT_NE(removed.out.find("Kept " + share + ": 1 item in it is not the product's to remove.\n"),
            std::string::npos)
      << removed.out;
  EXPECT_EQ(read_file(mine), "mine\n");
  EXPECT_EQ(list_tree(root_), (std::vector<std::string>{"share", "share/user.txt"}));
}

// A second product's installer deleted a file of the first's. Nothing is
// in its place when the second goes first: the file comes back where it
// was, not beside as a stray .quarvel-orig, and the first is whole again,
// so that its own removal then leaves nothing.
TEST_F(TrackPutBack, AnotherProductsDeletedFileComesBackInPlace) {
  ASSERT_NO_FATAL_FAILURE(other_deletes_first());
  const std::string file = root_ + "/share/first";

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "other"}, env());
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("restore " + file + "\n"), std::string::npos) << preview.out;

  RunResult removed = run_uninstaller({"other"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("Restored " + file + ": "), std::string::npos) << removed.out;
  EXPECT_EQ(read_file(file), "one\n");
  EXPECT_FALSE(exists(file + ".quarvel-orig"));
  RunResult whole = run_quarvel({"verify", "demo"}, env());
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;

  RunResult last = run_uninstaller({"demo"});
  EXPECT_EQ(last.status, 0) << last.out << last.err;
  EXPECT_FALSE(exists(root_));
}

// A second product's installer deleted a file of the first's, and the
// first goes first: nothing is there, so nothing is kept for the second
// and nothing is said of it, where the removal said "Kept" of a path with
// nothing there and its preview showed a "keep" of it beside the
// directory's "rmdir".
TEST_F(TrackPutBack, AFileAnotherProductDeletedIsNotSaidToBeKept) {
  RunResult first =
      track({"--", "sh", "-ec", "mkdir \"$ROOT/share\"\necho one >\"$ROOT/share/first\"\n"});
  ASSERT_EQ(first.status, 0) << first.err;
  RunResult made = run_shell_script(
      "quarvel create other \"$ROOT/../other root\"\n"
      "quarvel component add other base 1.0\n"
      "quarvel option add other base files\n"
      "quarvel track --watch \"$ROOT\" other base files -- rm \"$ROOT/share/first\"\n",
      env());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string file = root_ + "/share/first";

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"}, env());
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.out.find("keep    " + file), std::string::npos) << preview.out;
  EXPECT_NE(preview.out.find("rmdir   " + root_ + "/share\n"), std::string::npos) << preview.out;

  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(removed.out.find("Kept"), std::string::npos) << removed.out;
  EXPECT_EQ(removed.err, "");
  EXPECT_FALSE(exists(root_ + "/share"));
}

// The same, but the first product lets go of its file before the second
// goes: removed (its removal keeps the path, which the second records as
// gone) or made to forget the file. The copy was the first product's item,
// which no product records any more: it is dropped and named, where it
// came back as a file that nobody owns.
struct LetGo {
  const char *name;
  const char *script;  // what the first product does before the second goes
};

class TrackPutBackLetGo : public TrackPutBack, public ::testing::WithParamInterface<LetGo> {};

TEST_P(TrackPutBackLetGo, AnotherProductsDeletedFileStaysGoneOnceNoProductRecordsIt) {
  ASSERT_NO_FATAL_FAILURE(other_deletes_first());
  const std::string file = root_ + "/share/first";
  RunResult let_go = run_shell_script(GetParam().script, env());
  ASSERT_EQ(let_go.status, 0) << let_go.out << let_go.err;
  ASSERT_FALSE(exists(file));

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "other"}, env());
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("drop    " + file +
                             " (its original was an item of product demo, which no longer "
                             "records it)\n"),
            std::string::npos)
      << preview.out;
  EXPECT_EQ(preview.out.find("restore "), std::string::npos) << preview.out;

  RunResult removed = run_uninstaller({"other"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("Did not restore " + file +
                             ": it was an item of product demo, which no longer records it.\n"),
            std::string::npos)
      << removed.out;
  EXPECT_EQ(removed.err, "");
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(root_ + "/.manifest/originals"));
}

// A file of the user's, which no product recorded, that the second
// product deleted comes back whoever records what: only a product's item
// is dropped with it.
TEST_F(TrackPutBack, TheUsersDeletedFileComesBackThoughNoProductRecordsIt) {
  RunResult first = track({"--", "sh", "-ec", "echo one >\"$ROOT/first\"\n"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string mine = root_ + "/user.txt";
  write_file(mine, "mine\n");
  RunResult made = run_shell_script(
      "quarvel create other \"$ROOT\" 2>/dev/null\n"
      "quarvel component add other base 1.0\n"
      "quarvel option add other base files\n"
      "quarvel track other base files -- rm \"$ROOT/user.txt\"\n",
      env());
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_FALSE(exists(mine));

  RunResult removed = run_uninstaller({"other"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("Restored " + mine + ": "), std::string::npos) << removed.out;
  EXPECT_EQ(read_file(mine), "mine\n");
}

INSTANTIATE_TEST_SUITE_P(
    FirstProduct, TrackPutBackLetGo,
    ::testing::Values(LetGo{"removed", "zubo_uninstall demo\n"},
                      LetGo{"forgot the file",
                            "quarvel forget demo base files \"$ROOT/share/first\"\n"}),
    [](const ::testing::TestParamInfo<LetGo> &one) {
      return case_name(one.index, one.param.name);
    });

// The user keeps one file under two names (a hard link outside the watched
// directory) and the installer writes through the watched one, as cp does:
// the removal writes the original into that file again, so that both names
// have the user's contents and are still one file, where a rename of the
// copy over one name left the other with the installer's.
TEST_F(TrackPutBack, AFileWithAnotherNameGetsItsContentsBackUnderBoth) {
  make_dirs(watched_);
  make_dirs(dir() + "/scripts");
  const std::string other = dir() + "/scripts/tool", tool = watched_ + "/tool";
  write_file(other, "mine\n", 0750);
  ASSERT_EQ(link(other.c_str(), tool.c_str()), 0);
  RunResult tracked =
      track({"--watch", watched_, "--", "sh", "-ec", "echo vendor >\"$APPS/tool\"\nchmod 755 \"$APPS/tool\"\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  ASSERT_EQ(read_file(other), "vendor\n");

  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("Restored " + tool + ": "), std::string::npos) << removed.out;
  EXPECT_EQ(read_file(tool), "mine\n");
  EXPECT_EQ(read_file(other), "mine\n");
  struct stat a {}, b {};
  ASSERT_EQ(lstat(tool.c_str(), &a), 0);
  ASSERT_EQ(lstat(other.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_mode & 07777, 0750u);
  EXPECT_EQ(list_dir(watched_), std::vector<std::string>{"tool"});
}

// Two installers append to the user's profile. The second run finds the
// file recorded by the first as the user's, so it is the user's for the
// second too, with the first's line kept as its original: whichever
// product goes first, the user's file is still there once both are gone,
// where the second took it for the first's item and deleted it.
class TrackPutBackShared : public TrackPutBack, public ::testing::WithParamInterface<bool> {};

TEST_P(TrackPutBackShared, TheUsersFileTwoInstallersChangedOutlivesBoth) {
  const bool demo_first = GetParam();
  make_dirs(watched_);
  const std::string profile = watched_ + "/profile";
  write_file(profile, "mine\n");
  ASSERT_NO_FATAL_FAILURE(two_installers_append(profile));
  RunResult files = run_quarvel({"files", "other"}, env());
  EXPECT_NE(files.out.find("file\t" + profile + "\tpreexisting,original\n"), std::string::npos)
      << files.out;

  for (const char *product : demo_first ? std::vector<const char *>{"demo", "other"}
                                        : std::vector<const char *>{"other", "demo"}) {
    RunResult removed = run_uninstaller({product});
    EXPECT_EQ(removed.status, 0) << product << removed.out << removed.err;
  }
  ASSERT_TRUE(exists(profile));
  EXPECT_EQ(read_file(profile).substr(0, 5), "mine\n") << read_file(profile);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, TrackPutBackShared, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return param_info.param ? std::string("FirstInstalledGoesFirst")
                                             : std::string("LastInstalledGoesFirst");
                         });

}  // namespace
