// What the registry's own bookkeeping leaves behind, through the real
// binaries: the staging directory of a track that was killed.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class BookkeepingLeftovers : public CliTrack {
 protected:
  void SetUp() override {
    CliTrack::SetUp();
    make_dirs(watched_);
    write_file(watched_ + "/user.conf", "mine\n");
    write_file(watched_ + "/other.conf", "also mine\n");
  }
  std::string originals() const { return root_ + "/.manifest/originals"; }
  // The names in the directory of originals that begin with "staged.".
  std::vector<std::string> staging() const {
    std::vector<std::string> found;
    for (const std::string &name : list_dir(originals()))
      if (name.rfind("staged.", 0) == 0) found.push_back(name);
    return found;
  }
  // Tracks a command that appends to the user's `file` in the watched
  // directory into `option` (made here), so that its original is kept.
  void track_change(const std::string &option, const std::string &file) {
    if (option != "files") {
      ASSERT_EQ(run_quarvel({"option", "add", "demo", "base", option}).status, 0);
    }
    RunResult r = run_quarvel({"track", "--watch", watched_, "demo", "base", option, "--", "sh",
                               "-c", "echo installed >>\"$0\"", watched_ + "/" + file},
                              env());
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

// A track killed with SIGKILL leaves its staging directory, with the copy
// it had made; the next track clears it, but never the one of a track that
// still runs beside it, and the removal then leaves nothing of the root.
TEST_F(BookkeepingLeftovers, TheStagingOfAKilledTrackIsClearedAndALiveOneStays) {
  std::string copied = dir() + "/copied", go = dir() + "/go";
  auto killed = spawn(quarvel_path(),
                      {"track", "--watch", watched_, "demo", "base", "files", "--", "sh", "-c",
                       "echo more >>\"$0\"; touch \"$1\"; exec sleep 600",
                       watched_ + "/user.conf", copied},
                      env());
  ASSERT_TRUE(wait_until([&] { return exists(copied); }, 60));
  ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
  EXPECT_EQ(killed->finish().status, 128 + SIGKILL);
  std::vector<std::string> left = staging();
  ASSERT_EQ(left.size(), 1u);

  unlink(copied.c_str());
  auto live = spawn(quarvel_path(),
                    {"track", "--watch", watched_, "demo", "base", "files", "--", "sh", "-c",
                     "echo more >>\"$0\"; touch \"$1\"; while [ ! -e \"$2\" ]; do sleep 0.05; done",
                     watched_ + "/other.conf", copied, go},
                    env());
  ASSERT_TRUE(wait_until([&] { return exists(copied); }, 60));
  std::vector<std::string> now = staging();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], left[0]) << "the killed run's staging stayed";

  // A third run beside the live one leaves the live one's alone.
  RunResult r = track({"--", "true"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(staging(), now);
  EXPECT_EQ(list_dir(originals() + "/" + now[0]).size(), 1u) << "the live run's copy went";

  write_file(go, "");
  RunResult second = live->finish();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("Cleared " + originals() + "/" + left[0]), std::string::npos)
      << second.err;
  EXPECT_EQ(staging(), std::vector<std::string>{});
  RunResult removal = run_uninstaller({"demo"}, env());
  ASSERT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(read_file(watched_ + "/other.conf"), "also mine\n");
  EXPECT_FALSE(exists(root_)) << removal.out << removal.err;
}

// Nor does a removal leave one behind: it clears it before it takes the
// directory of originals away.
TEST_F(BookkeepingLeftovers, TheRemovalClearsTheStagingOfAKilledTrack) {
  track_change("files", "user.conf");
  std::string copied = dir() + "/copied";
  auto killed = spawn(quarvel_path(),
                      {"track", "--watch", watched_, "demo", "base", "files", "--", "sh", "-c",
                       "echo more >>\"$0\"; touch \"$1\"; exec sleep 600",
                       watched_ + "/other.conf", copied},
                      env());
  ASSERT_TRUE(wait_until([&] { return exists(copied); }, 60));
  ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
  killed->finish();
  ASSERT_EQ(staging().size(), 1u);
  RunResult removal = run_uninstaller({"demo"}, env());
  ASSERT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(read_file(watched_ + "/user.conf"), "mine\n");
  EXPECT_FALSE(exists(root_)) << removal.out << removal.err;
}

}  // namespace
