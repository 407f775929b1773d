// A user's file that comes back at removal comes back with the times the
// user had: its modification time to the nanosecond, whichever way the
// installer changed it, whether track or the installer itself kept the
// original, and when the file has another name that the installer wrote
// through. Tools that go by that time (make, backups, sync) then see the
// user's file, not one that looks new.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// A modification time that no run of these tests makes by chance.
constexpr struct timespec kOld = {978307200, 123456789};  // 2001-01-01

void make_old(const std::string &path) {
  const struct timespec times[2] = {kOld, kOld};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// "SECONDS.NANOSECONDS" of the file's modification time, or "none".
std::string modified(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "none";
  return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

const std::string kOldText = std::to_string(kOld.tv_sec) + "." + std::to_string(kOld.tv_nsec);

struct TimesCase {
  const char *label;
  const char *script;  // what the installer does to $APPS/profile
};

const TimesCase kTimes[] = {
    {"Appended", "echo installer >>\"$APPS/profile\"\n"},
    {"ReplacedByRename",
     "echo new >\"$APPS/profile.new\"\nmv \"$APPS/profile.new\" \"$APPS/profile\"\n"},
    {"Deleted", "rm \"$APPS/profile\"\n"},
    {"Chmodded", "chmod 600 \"$APPS/profile\"\n"},
};

class TrackedTimes : public CliTrack, public ::testing::WithParamInterface<TimesCase> {};

TEST_P(TrackedTimes, TheUsersFileComesBackWithItsModificationTime) {
  make_dirs(watched_);
  const std::string profile = watched_ + "/profile";
  write_file(profile, "mine\n");
  make_old(profile);
  ASSERT_EQ(modified(profile), kOldText);
  RunResult tracked = track({"--watch", watched_, "--", "sh", "-ec", GetParam().script});
  ASSERT_EQ(tracked.status, 0) << tracked.err;

  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_NE(removed.out.find("Restored " + profile + ": "), std::string::npos) << removed.out;
  EXPECT_EQ(read_file(profile), "mine\n");
  EXPECT_EQ(modified(profile), kOldText);
}

INSTANTIATE_TEST_SUITE_P(Ways, TrackedTimes, ::testing::ValuesIn(kTimes),
                         [](const ::testing::TestParamInfo<TimesCase> &param_info) {
                           return std::string(param_info.param.label);
                         });

// The installer wrote through a name of the user's file that has another:
// the original's contents go back into the file itself, and its time too.
TEST_F(CliTrack, AFileWithAnotherNameGetsItsTimeBackUnderBoth) {
  make_dirs(watched_);
  make_dirs(dir() + "/scripts");
  const std::string other = dir() + "/scripts/tool", tool = watched_ + "/tool";
  write_file(other, "mine\n", 0750);
  ASSERT_EQ(link(other.c_str(), tool.c_str()), 0);
  make_old(other);
  RunResult tracked =
      track({"--watch", watched_, "--", "sh", "-ec", "echo vendor >\"$APPS/tool\"\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  ASSERT_NE(modified(other), kOldText);

  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(read_file(other), "mine\n");
  EXPECT_EQ(modified(other), kOldText);
  EXPECT_EQ(modified(tool), kOldText);
}

// An installer that keeps the original through the C interface, the
// library making the copy.
TEST_F(TempHome, AnOriginalTheLibraryCopiedComesBackWithItsTime) {
  const std::string root = dir() + "/app", user = dir() + "/user", item = user + "/.profile";
  make_dirs(user);
  write_file(item, "mine\n");
  make_old(item);
  RunResult installed = run(KEEP_ORIGINAL_INSTALLER_PATH, {root, "base", "append", item});
  ASSERT_EQ(installed.status, 0) << installed.err;
  ASSERT_NE(read_file(item), "mine\n");

  RunResult removed = run_uninstaller({"app"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(read_file(item), "mine\n");
  EXPECT_EQ(modified(item), kOldText);
}

}  // namespace
