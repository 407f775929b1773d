// Putting the user's originals back, through the real binaries: an
// installer in C (tests/keep_original_installer.c) changes the user's items
// the ways installers do and keeps each original through the C interface;
// zubo_uninstall then puts them back, or beside the user's own edit, and
// refuses a copy that is not what was kept.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

struct ItemState {
  mode_t type = 0;  // S_IFREG, S_IFLNK, S_IFDIR; 0 for nothing there
  mode_t mode = 0;
  std::string content;  // a file's contents, a link's target
};

ItemState state_of(const std::string &path) {
  ItemState s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.type = st.st_mode & S_IFMT;
  s.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) s.content = read_file(path);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    s.content.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  s.mode = S_ISLNK(st.st_mode) ? 0 : s.mode;
  return s;
}

std::string describe(const ItemState &s) {
  if (s.type == 0) return "nothing";
  const char *type = s.type == S_IFREG ? "file" : s.type == S_IFLNK ? "link" : "other";
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", s.mode);
  return std::string(type) + " " + mode + " \"" + s.content + "\"";
}

class Originals : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app";
    user_ = dir() + "/user";
    make_dirs(user_);
  }
  // Runs the installer for `component` with its HOW PATH pairs.
  void install(const std::string &component, const std::vector<std::string> &changes) {
    std::vector<std::string> args{root_, component};
    args.insert(args.end(), changes.begin(), changes.end());
    RunResult r = run(KEEP_ORIGINAL_INSTALLER_PATH, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string originals() const { return root_ + "/.manifest/originals"; }
  std::string restored(const std::string &path) const {
    return "Restored " + path + ": it is as it was before the product was installed.\n";
  }

  std::string root_, user_;
};

struct RestoreCase {
  const char *how;
  const char *name;
  bool link;  // the user's item is a symbolic link to "mine" rather than a file
  mode_t mode;
  // What is left beside it after the removal: the installer's backup.
  const char *backup;
};

void PrintTo(const RestoreCase &c, std::ostream *out) { *out << c.how << " " << c.name; }

class RestoredAfterRemoval : public Originals, public ::testing::WithParamInterface<RestoreCase> {};

// Each way an installer changes the user's item; the removal puts back the
// item as it was: its type, its mode, its contents or target.
TEST_P(RestoredAfterRemoval, TheOriginalReturnsToItsPlace) {
  const RestoreCase &c = GetParam();
  std::string item = user_ + "/" + c.name;
  if (c.link)
    ASSERT_EQ(symlink("mine", item.c_str()), 0);
  else
    write_file(item, "mine\n", static_cast<int>(c.mode));
  ItemState before = state_of(item);
  install("base", {c.how, item});
  ASSERT_NE(describe(state_of(item)), describe(before)) << "the installer changed nothing";

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "app"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("restore " + item + "\n"), std::string::npos) << preview.out;

  RunResult r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(restored(item)), std::string::npos) << r.out;
  EXPECT_EQ(describe(state_of(item)), describe(before));
  EXPECT_FALSE(exists(item + ".quarvel-orig"));
  if (c.backup != nullptr) {
    EXPECT_EQ(read_file(item + c.backup), "mine\n");
  }
  EXPECT_FALSE(exists(root_)) << "nothing of the product stays, its originals included";
  EXPECT_EQ(list_dir(user_).size(), c.backup != nullptr ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RestoredAfterRemoval,
    ::testing::Values(RestoreCase{"append", ".profile", false, 0644, nullptr},
                      RestoreCase{"replace", "settings.ini", false, 0640, nullptr},
                      RestoreCase{"replace", "current", true, 0, nullptr},
                      RestoreCase{"chmod", "notes", false, 0644, nullptr},
                      RestoreCase{"delete", "data.db", false, 0604, nullptr},
                      RestoreCase{"aside", "app.conf", false, 0644, ".bak"},
                      RestoreCase{"staged", "rc", false, 0755, nullptr}),
    PrintedName());

// The user edited the item after the install: the edit stays, the original
// goes beside it, and the removal names both.
TEST_F(Originals, AnItemTheUserChangedSinceStaysAndItsOriginalGoesBeside) {
  std::string item = user_ + "/.profile";
  write_file(item, "mine\n");
  install("base", {"append", item});
  write_file(item, "edited by the user\n");

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "app"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("restore " + item +
                             " (changed since it was installed: the original goes beside it as " +
                             item + ".quarvel-orig)\n"),
            std::string::npos)
      << preview.out;

  RunResult r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Kept " + item +
                       ": changed since the product was installed; its original is beside it as " +
                       item + ".quarvel-orig.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(item), "edited by the user\n");
  EXPECT_EQ(read_file(item + ".quarvel-orig"), "mine\n");
  EXPECT_FALSE(exists(root_));
}

// Where the product left a directory that now holds the user's file, the
// original cannot take its place: it goes beside it, and neither is lost.
TEST_F(Originals, AnOriginalThatCannotTakeItsPlaceGoesBeside) {
  std::string item = user_ + "/cache";
  write_file(item, "mine\n");
  install("base", {"dir", item});
  write_file(item + "/made later", "the user's\n");

  RunResult r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Kept " + item + ": its original could not be put back (could not remove "
                       "the directory " + item + ": Directory not empty); it is beside it as " +
                       item + ".quarvel-orig.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(item + "/made later"), "the user's\n");
  EXPECT_EQ(read_file(item + ".quarvel-orig"), "mine\n");
  EXPECT_FALSE(exists(root_));
}

// Removing one component puts back what its run changed, and only that.
TEST_F(Originals, RemovingAComponentPutsBackWhatItsRunChanged) {
  std::string profile = user_ + "/.profile", rc = user_ + "/.bashrc";
  write_file(profile, "mine\n");
  write_file(rc, "mine too\n");
  install("base", {"append", profile});
  install("extra", {"replace", rc});
  std::string profile_changed = read_file(profile);

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "app", "extra"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("restore " + rc + "\n"), std::string::npos) << preview.out;
  EXPECT_EQ(preview.out.find("restore " + profile), std::string::npos) << preview.out;

  RunResult r = run_uninstaller({"app", "extra"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(restored(rc)), std::string::npos) << r.out;
  EXPECT_EQ(read_file(rc), "mine too\n");
  EXPECT_EQ(read_file(profile), profile_changed);
  EXPECT_EQ(list_dir(originals()).size(), 1u);

  r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(profile), "mine\n");
  EXPECT_FALSE(exists(root_));
}

// What the registry shows of kept originals: `quarvel files` marks each
// such entry, `quarvel show` names them under their option, and `quarvel
// verify` finds a deleted item as recorded when it is still gone.
TEST_F(Originals, ListingsMarkWhatARemovalPutsBack) {
  std::string profile = user_ + "/.profile", data = user_ + "/data.db";
  write_file(profile, "mine\n");
  write_file(data, "mine too\n");
  install("base", {"append", profile, "delete", data});

  RunResult files = run_quarvel({"files", "app"});
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_NE(files.out.find("base\tfiles\tfile\t" + profile + "\tpreexisting,original\n"),
            std::string::npos)
      << files.out;
  EXPECT_NE(files.out.find("base\tfiles\tgone\t" + data + "\tpreexisting,original\n"),
            std::string::npos)
      << files.out;
  EXPECT_NE(files.out.find("base\tfiles\tfile\t" + root_ + "/bin/base\n"), std::string::npos)
      << files.out;

  RunResult json = run_quarvel({"files", "--json", "app"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"original\": true"), std::string::npos) << json.out;

  RunResult show = run_quarvel({"show", "app"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("    original of " + profile + " kept: the removal puts it back\n"),
            std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("    original of " + data + " kept: the removal puts it back\n"),
            std::string::npos)
      << show.out;

  RunResult verify = run_quarvel({"verify", "app"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  write_file(data, "made again\n");
  verify = run_quarvel({"verify", "app"});
  EXPECT_EQ(verify.status, 1) << verify.out << verify.err;
  EXPECT_NE(verify.out.find(data), std::string::npos) << verify.out;
}

struct TamperCase {
  const char *name;
  const char *command;  // run with the copy as $0
  const char *reason;   // part of why it is not restored
};

void PrintTo(const TamperCase &c, std::ostream *out) { *out << c.name; }

class TamperedCopy : public Originals, public ::testing::WithParamInterface<TamperCase> {};

// A copy that others could have changed, or that no longer holds what was
// kept, is never put back; the removal says why, naming both paths.
TEST_P(TamperedCopy, IsNotRestoredAndTheRemovalSaysWhy) {
  const TamperCase &c = GetParam();
  if (strstr(c.command, "chown") != nullptr && geteuid() != 0)
    GTEST_SKIP() << "only root gives a file away";
  std::string item = user_ + "/settings.ini";
  write_file(item, "mine\n");
  install("base", {"replace", item});
  std::vector<std::string> copies = list_dir(originals());
  ASSERT_EQ(copies.size(), 1u);
  std::string copy = originals() + "/" + copies[0];
  RunResult tamper = run("sh", {"-c", c.command, copy});
  ASSERT_EQ(tamper.status, 0) << tamper.err;

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "app"});
  EXPECT_NE(preview.out.find("refuse  " + item + " (not restored: "), std::string::npos)
      << preview.out;

  RunResult r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(item + " : Not restored: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(copy), std::string::npos) << r.err;
  EXPECT_EQ(read_file(item), "defaults\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TamperedCopy,
    ::testing::Values(TamperCase{"contents", "echo planted >\"$0\"", "no longer holds what was kept"},
                      TamperCase{"others may write", "chmod 0666 \"$0\"",
                                 "can be written by other users"},
                      TamperCase{"another owner", "chown 65534 \"$0\"", "not to you or root"}),
    PrintedName());

// The directory of originals is judged as the scripts directory is: one
// that others could change stops the whole removal before anything is
// touched.
TEST_F(Originals, ADirectoryOfOriginalsThatOthersCanWriteStopsTheRemoval) {
  std::string item = user_ + "/settings.ini";
  write_file(item, "mine\n");
  install("base", {"replace", item});
  ASSERT_EQ(chmod(originals().c_str(), 0777), 0);
  std::string manifest = read_file(root_ + "/.manifest/app.xml");

  RunResult r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(originals() + " (owner "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Nothing was removed and no script was run."), std::string::npos) << r.err;
  EXPECT_EQ(read_file(item), "defaults\n");
  EXPECT_EQ(read_file(root_ + "/.manifest/app.xml"), manifest);
  EXPECT_EQ(list_dir(originals()).size(), 1u);
  EXPECT_TRUE(exists(root_ + "/bin/base"));
}

// An item on another file system than the root (a watched directory
// elsewhere) gets its original back by a copy where a rename cannot go:
// in place, and beside the user's own edit.
TEST_F(Originals, AnItemOnAnotherFileSystemGetsItsOriginalBackToo) {
  OtherFileSystemDir other(dir());
  if (other.path().empty()) GTEST_SKIP() << other.why_not();
  const std::string &elsewhere = other.path();
  std::string conf = elsewhere + "/app.conf", rc = elsewhere + "/rc";
  write_file(conf, "mine\n", 0640);
  write_file(rc, "mine too\n");
  install("base", {"replace", conf, "append", rc});
  write_file(rc, "edited by the user\n");

  RunResult r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(restored(conf)), std::string::npos) << r.out;
  EXPECT_EQ(describe(state_of(conf)), "file 0640 \"mine\n\"");
  EXPECT_EQ(read_file(rc), "edited by the user\n");
  EXPECT_EQ(read_file(rc + ".quarvel-orig"), "mine too\n");
  EXPECT_FALSE(exists(root_));
  EXPECT_EQ(list_dir(elsewhere).size(), 3u);
}

}  // namespace
