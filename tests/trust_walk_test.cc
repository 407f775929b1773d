// The walk that judges whether a path is the user's alone to act on
// (support/trust.h), case by case on real files: links followed through
// every directory they pass, sticky directories, missing entries, loops.
// The user judged for is 65534; files made here belong to root (which
// counts as safe) unless a case gives them to the user 1.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/paths.h"
#include "support/trust.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

constexpr uid_t kUser = 65534;
constexpr uid_t kOther = 1;

struct Expected {
  quarvel::TrustFault::Kind kind;
  std::string path;  // relative to the case's base directory; "" for none
  uid_t owner;
  int error;
  bool found;
};

struct WalkCase {
  const char *name;
  // Builds the case below `base` and returns the path to walk, relative to it.
  std::function<std::string(const std::string &base)> build;
  Expected expected;
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

void directory(const std::string &path, mode_t mode = 0755) {
  make_dirs(path);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}
void link(const std::string &target, const std::string &path) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}
void give(const std::string &path, uid_t uid, gid_t gid) {
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
}

using K = quarvel::TrustFault;

const WalkCase kWalkCases[] = {
    {"FileOfRoot",
     [](const std::string &b) {
       directory(b + "/a");
       write_file(b + "/a/f", "x");
       return "a/f";
     },
     {K::kNone, "", 0, 0, true}},
    {"FileOfTheUser",
     [](const std::string &b) {
       directory(b + "/a");
       write_file(b + "/a/f", "x");
       give(b + "/a/f", kUser, kUser);
       return "a/f";
     },
     {K::kNone, "", 0, 0, true}},
    {"MissingWhereOnlyRootWrites",
     [](const std::string &b) {
       directory(b + "/a");
       return "a/missing/deeper";
     },
     {K::kNone, "", 0, 0, false}},
    {"MissingWhereOthersMayCreateIt",
     [](const std::string &b) {
       directory(b + "/s", 01777);
       return "s/missing";
     },
     {K::kUnprotected, "s/missing", 0, 0, false}},
    {"EntryOfAnotherUserInAStickyDirectory",
     [](const std::string &b) {
       directory(b + "/s", 01777);
       write_file(b + "/s/f", "x");
       give(b + "/s/f", kOther, kOther);
       return "s/f";
     },
     {K::kOwner, "s/f", kOther, 0, false}},
    {"EntryOfTheUserInAStickyDirectory",
     [](const std::string &b) {
       directory(b + "/s", 01777);
       directory(b + "/s/mine");
       give(b + "/s/mine", kUser, kUser);
       return "s/mine";
     },
     {K::kNone, "", 0, 0, true}},
    // The second link lies in a directory that anyone may write: it could
    // be pointed anywhere, though neither the path given nor where it ends
    // passes there.
    {"LinkThatPassesThroughAnOpenDirectory",
     [](const std::string &b) {
       directory(b + "/a");
       directory(b + "/open", 0777);
       write_file(b + "/a/f", "x");
       link(b + "/open/l2", b + "/a/l1");
       link(b + "/a/f", b + "/open/l2");
       return "a/l1";
     },
     {K::kWritable, "open", 0, 0, false}},
    {"RelativeLinkUpAndOver",
     [](const std::string &b) {
       directory(b + "/a");
       directory(b + "/c");
       write_file(b + "/c/f", "x");
       link("../c/f", b + "/a/l");
       return "a/l";
     },
     {K::kNone, "", 0, 0, true}},
    {"RelativeLinkIntoADirectoryOfAnotherUser",
     [](const std::string &b) {
       directory(b + "/a");
       directory(b + "/c");
       write_file(b + "/c/f", "x");
       give(b + "/c", kOther, kOther);
       link("../c/f", b + "/a/l");
       return "a/l";
     },
     {K::kOwner, "c", kOther, 0, false}},
    {"LinkOfAnotherUser",
     [](const std::string &b) {
       directory(b + "/a");
       write_file(b + "/a/f", "x");
       link("f", b + "/a/l");
       give(b + "/a/l", kOther, kOther);
       return "a/l";
     },
     {K::kOwner, "a/l", kOther, 0, false}},
    {"LinksInALoop",
     [](const std::string &b) {
       directory(b + "/a");
       link("l2", b + "/a/l1");
       link("l1", b + "/a/l2");
       return "a/l1";
     },
     {K::kUnexamined, "a/l1", 0, ELOOP, false}},
    {"AFileOnTheWay",
     [](const std::string &b) {
       directory(b + "/a");
       write_file(b + "/a/f", "x");
       return "a/f/x";
     },
     {K::kNone, "", 0, 0, false}},
    {"WritableForAGroupWithOthersInIt",
     [](const std::string &b) {
       directory(b + "/a");
       write_file(b + "/a/f", "x", 0664);
       give(b + "/a/f", kUser, kOther);
       return "a/f";
     },
     {K::kWritable, "a/f", kUser, 0, false}},
    {"DirectoryWritableByOthersAtTheEnd",
     [](const std::string &b) {
       directory(b + "/open", 0777);
       return "open";
     },
     {K::kWritable, "open", 0, 0, false}},
};

class TrustWalkCases : public TempHome, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(TrustWalkCases, JudgeWhatThePathLeadsThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  std::string base = dir() + "/t";
  directory(base);
  std::string path = base + "/" + GetParam().build(base);
  quarvel::TrustWalk walk(kUser);
  quarvel::TrustFault fault = walk.walk(path);
  const Expected &e = GetParam().expected;
  EXPECT_EQ(fault.kind, e.kind);
  EXPECT_EQ(fault.path, e.path.empty() ? std::string() : base + "/" + e.path);
  EXPECT_EQ(fault.owner, e.owner);
  EXPECT_EQ(fault.error, e.error);
  if (fault.kind == K::kUnprotected) {
    EXPECT_EQ(fault.directory, quarvel::directory_of(fault.path));
  }
  if (!fault) {
    EXPECT_EQ(walk.found(), e.found);
  }
}

INSTANTIATE_TEST_SUITE_P(, TrustWalkCases, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase> &param_info) {
                           return std::string(param_info.param.name);
                         });

// A path far longer than the system names whole: each directory on the way
// is judged all the same, and a fault deep down is found and named.
TEST_F(TempHome, APathTooLongToNameWholeIsWalkedAndJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to walk as another user";
  const std::string name(60, 'd');
  constexpr int kLevels = 150, kOpen = 120;  // about 9,000 bytes of path
  std::string base = dir() + "/deep";
  directory(base);
  std::string path = base, open_path;
  int fd = open(base.c_str(), O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 1; level <= kLevels; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    path += "/" + name;
    if (level == kOpen) open_path = path;
  }
  int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
  path += "/f";
  ASSERT_GT(path.size(), 2u * PATH_MAX);

  quarvel::TrustWalk walk(kUser);
  quarvel::TrustFault fault = walk.walk(path);
  EXPECT_EQ(fault.kind, K::kNone) << fault.path.size() << " " << strerror(fault.error);
  EXPECT_TRUE(walk.found());

  // One directory far down is opened to everyone.
  fd = open(base.c_str(), O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= kOpen; ++level) {
    int next = openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  ASSERT_EQ(fchmod(fd, 0777), 0);
  close(fd);
  quarvel::TrustWalk again(kUser);
  fault = again.walk(path);
  EXPECT_EQ(fault.kind, K::kWritable);
  EXPECT_EQ(fault.path, open_path);

  remove_deep_chain(base, name.c_str(), "f");
}

}  // namespace
