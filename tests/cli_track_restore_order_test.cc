// Where a kept original goes back when the directory that held it is the
// product's, through the real binaries: the user's file that a later run
// deleted from the product's directory, and another product's file that an
// installer deleted, each followed by the removal and its preview.
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class TrackRestoreOrder : public CliTrack {};

// The product made share/, the user put a file there, and an upgrade's run
// deleted it: the file comes back into share/, which then stays, where the
// removal took share/ away first and could put nothing back.
TEST_F(TrackRestoreOrder, TheUsersFileComesBackIntoTheProductsDirectory) {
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
TEST_F(TrackRestoreOrder, AnotherProductsDeletedFileComesBackInPlace) {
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
  const std::string file = root_ + "/share/first";
  ASSERT_FALSE(exists(file));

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

}  // namespace
