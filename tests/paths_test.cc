// Taking paths apart and putting them together, and reading links whole.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/paths.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

struct PathCase {
  const char *path;
  const char *directory;
  const char *base;
};

class PathParts : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathParts, DirectoryAndBaseName) {
  const PathCase &c = GetParam();
  EXPECT_EQ(quarvel::directory_of(c.path), c.directory);
  EXPECT_EQ(quarvel::base_name(c.path), c.base);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathParts,
    ::testing::Values(PathCase{"/opt/app/.manifest/app.xml", "/opt/app/.manifest", "app.xml"},
                      PathCase{"/top", "/", "top"},       // the root keeps its slash
                      PathCase{"name.xml", ".", "name.xml"},  // no directory part
                      PathCase{"dir/", "dir", ""},
                      PathCase{"a b/c d", "a b", "c d"}),
    [](const ::testing::TestParamInfo<PathCase> &param_info) {
      return case_name(param_info.index, param_info.param.path);
    });

struct BesideCase {
  const char *path;
  const char *name;
  const char *expected;
};

class Beside : public ::testing::TestWithParam<BesideCase> {};

TEST_P(Beside, ResolvesAsARelativeLinkText) {
  const BesideCase &c = GetParam();
  EXPECT_EQ(quarvel::beside(c.path, c.name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Links, Beside,
    ::testing::Values(BesideCase{"/home/u/.zubo/installed/./p.xml", "../../../p/m.xml",
                                 "/home/u/.zubo/installed/./../../../p/m.xml"},
                      BesideCase{"/home/u/link", "/abs/target", "/abs/target"},
                      BesideCase{"/link", "target", "/target"},
                      BesideCase{"link", "target", "target"}),
    [](const ::testing::TestParamInfo<BesideCase> &param_info) {
      return case_name(param_info.index, std::string(param_info.param.path) + " " + param_info.param.name);
    });

TEST(JoinPath, AddsOneSlashOnly) {
  EXPECT_EQ(quarvel::join_path("/a", "b"), "/a/b");
  EXPECT_EQ(quarvel::join_path("/", "b"), "/b");
  EXPECT_EQ(quarvel::join_path("/a/", "b"), "/a/b");
}

class ReadLink : public TempHome {};

// Texts around the first buffer's size and up to the longest a link can
// hold (4095 bytes) come back whole: none is taken as cut, none is cut.
TEST_F(ReadLink, GivesTheWholeTextHoweverLong) {
  for (size_t length : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{1500},
                        size_t{4095}}) {
    std::string target(length, 'x');
    for (size_t i = 50; i < length; i += 51) target[i] = '/';
    std::string link = dir() + "/link" + std::to_string(length);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << length;
    std::string read = "stale";
    ASSERT_TRUE(quarvel::read_link(link, read)) << length;
    EXPECT_EQ(read, target) << length;
  }
}

TEST_F(ReadLink, FailsWithErrnoForAnythingButALink) {
  std::string file = dir() + "/file";
  write_file(file, "x");
  std::string read = "kept";
  errno = 0;
  EXPECT_FALSE(quarvel::read_link(file, read));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(quarvel::read_link(dir() + "/none", read));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read, "kept");
}

}  // namespace
