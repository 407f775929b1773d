// What the registry's own bookkeeping leaves behind, through the real
// binaries: the copies of the user's items once their records are
// forgotten, the staging directory of a track that was killed, and the
// directories that creating a product made above its root.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

struct ForgetCase {
  const char *label;
  std::vector<std::string> args;  // after "forget demo"; "$FILE" is user.conf's path
  bool product_goes;
  friend void PrintTo(const ForgetCase &c, std::ostream *os) { *os << c.label; }
};

class ForgetDropsCopies : public BookkeepingLeftovers, public ::testing::WithParamInterface<ForgetCase> {};

// Whatever forget takes, the copy kept for a record it forgets goes with
// it, named on standard output, while the user's item stays as the
// installer left it; a copy that a record that stays names stays.
TEST_P(ForgetDropsCopies, TheCopyGoesWithItsRecord) {
  track_change("files", "user.conf");
  track_change("more", "other.conf");
  std::vector<std::string> copies = list_dir(originals());
  ASSERT_EQ(copies.size(), 2u);

  std::vector<std::string> args{"forget", "demo"};
  for (const std::string &a : GetParam().args)
    args.push_back(a == "$FILE" ? watched_ + "/user.conf" : a);
  RunResult r = run_quarvel(args, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(watched_ + "/user.conf"), "mine\ninstalled\n");

  if (GetParam().product_goes) {
    for (const std::string &copy : copies)
      EXPECT_NE(r.out.find(originals() + "/" + copy + "\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(root_ + "/.manifest")) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return;
  }
  // The copy of other.conf, whose record stays, stays; user.conf's went.
  std::vector<std::string> left = list_dir(originals());
  ASSERT_EQ(left.size(), 1u);
  std::string gone = left[0] == copies[0] ? copies[1] : copies[0];
  EXPECT_EQ(r.out, originals() + "/" + gone + "\n");
  RunResult removal = run_uninstaller({"demo"}, env());
  ASSERT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(read_file(watched_ + "/other.conf"), "also mine\n");
  EXPECT_FALSE(exists(root_)) << removal.out << removal.err;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ForgetDropsCopies,
    ::testing::Values(ForgetCase{"product", {}, true},
                      ForgetCase{"option", {"base", "files"}, false},
                      ForgetCase{"path", {"base", "files", "$FILE"}, false}),
    PrintedName());

// Forgetting the whole component takes both options, and both copies.
TEST_F(BookkeepingLeftovers, ForgettingAComponentDropsTheCopiesOfAllItsOptions) {
  track_change("files", "user.conf");
  track_change("more", "other.conf");
  RunResult r = run_quarvel({"forget", "demo", "base"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(originals()), std::vector<std::string>{});
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

// A second product in the same root whose manifest names the same copy
// (one copied by hand) keeps it when the first is forgotten; forgetting
// that one too takes it.
TEST_F(BookkeepingLeftovers, ACopyThatAnotherProductNamesStays) {
  track_change("files", "user.conf");
  std::vector<std::string> copies = list_dir(originals());
  ASSERT_EQ(copies.size(), 1u);
  std::string twin = root_ + "/.manifest/twin.xml";
  write_file(twin, replace_all(read_file(manifest()), "name=\"demo\"", "name=\"twin\""));
  ASSERT_EQ(symlink(twin.c_str(), (home() + "/.zubo/installed/twin.xml").c_str()), 0);

  RunResult r = run_quarvel({"forget", "demo"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string copy = originals() + "/" + copies[0];
  EXPECT_TRUE(exists(copy));
  EXPECT_NE(r.err.find("Keeping the kept original " + copy), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(copy), std::string::npos) << r.out;

  r = run_quarvel({"forget", "twin"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(copy + "\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(root_ + "/.manifest")) << r.out << r.err;
}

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
// directory of originals away, as its preview shows.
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
  std::vector<std::string> left = staging();
  ASSERT_EQ(left.size(), 1u);
  // The preview says as much, and changes nothing.
  RunResult shown = preview({"demo"}, env());
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("purge   " + originals() + "/" + left[0] + "\nprune   " + originals() +
                           "\n"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(staging(), left);
  RunResult removal = run_uninstaller({"demo"}, env());
  ASSERT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(read_file(watched_ + "/user.conf"), "mine\n");
  EXPECT_FALSE(exists(root_)) << removal.out << removal.err;
}

}  // namespace

namespace {

struct CreateCase {
  const char *label;
  const char *existing;  // below the home: there before the creation, the user's
  const char *root;      // below the home
  const char *added;     // below the home: a file the user puts there after it, or none
  std::vector<std::string> left;  // what stays below the home, ".zubo" aside
  friend void PrintTo(const CreateCase &c, std::ostream *os) { *os << c.label; }
};

// "a/b" for "a/b/c"; empty for a single name.
std::string directory_of_root(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class CreatedParents : public TempHome, public ::testing::WithParamInterface<CreateCase> {};

// The directories that create made for the root go with the product, when
// empty; those that were there before are the user's and stay, and so does
// one that the user has put something in since.
TEST_P(CreatedParents, GoWithTheProductUnlessTheyAreTheUsers) {
  const CreateCase &c = GetParam();
  if (c.existing[0] != '\0') make_dirs(home() + "/" + c.existing);
  std::string root = home() + "/" + c.root;
  ASSERT_EQ(run_quarvel({"create", "tool", root}).status, 0);
  ASSERT_EQ(run_quarvel({"component", "add", "tool", "base", "1.0"}).status, 0);
  ASSERT_EQ(run_quarvel({"option", "add", "tool", "base", "files"}).status, 0);
  make_dirs(root + "/bin");
  write_file(root + "/bin/tool", "#!/bin/sh\n", 0755);
  ASSERT_EQ(run_quarvel({"register", "tool", "base", "files", root + "/bin", root + "/bin/tool"})
                .status,
            0);
  if (c.added != nullptr) write_file(home() + "/" + c.added, "the user's\n");

  RunResult shown = preview({"tool"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  RunResult removal = run_uninstaller({"tool"});
  ASSERT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(removal.err, "");
  EXPECT_EQ(list_tree(home(), {".zubo"}), c.left) << shown.out;
  // The preview said so, directory by directory.
  for (std::string dir = directory_of_root(c.root); !dir.empty(); dir = directory_of_root(dir)) {
    bool stays = std::find(c.left.begin(), c.left.end(), dir) != c.left.end();
    EXPECT_EQ(shown.out.find("prune   " + home() + "/" + dir + "\n") != std::string::npos, !stays)
        << dir << "\n" << shown.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CreatedParents,
    ::testing::Values(CreateCase{"all made", "", "apps/tools/tool", nullptr, {}},
                      CreateCase{"one was there", "apps", "apps/tools/tool", nullptr, {"apps"}},
                      CreateCase{"the user's since",
                                 "",
                                 "apps/tools/tool",
                                 "apps/notes.txt",
                                 {"apps", "apps/notes.txt"}}),
    PrintedName());

}  // namespace
