// Taking paths apart and putting them together, cleaning them up by text,
// the directories they are taken against, and reading links whole.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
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

// The clean-ups by text of one path each: normal_path keeps ".." parts
// (it resolves nothing), clean_path takes them out with the part before.
struct CleanupCase {
  const char *path;
  const char *normal;
  const char *clean;  // none: clean_path takes absolute paths only
  bool dot_dot;
};

class Cleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(Cleanup, AsTextAlone) {
  const CleanupCase &c = GetParam();
  EXPECT_EQ(quarvel::normal_path(c.path), c.normal);
  EXPECT_EQ(quarvel::is_normal(c.path), std::string(c.path) == c.normal);
  EXPECT_EQ(quarvel::path_has_dot_dot(c.path), c.dot_dot);
  if (c.clean != nullptr) {
    EXPECT_EQ(quarvel::clean_path(c.path), c.clean);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Cleanup,
    ::testing::Values(CleanupCase{"/opt/app/bin", "/opt/app/bin", "/opt/app/bin", false},
                      CleanupCase{"/", "/", "/", false},
                      CleanupCase{"//opt///app/", "/opt/app", "/opt/app", false},
                      CleanupCase{"/opt/./app/.", "/opt/app", "/opt/app", false},
                      CleanupCase{"/opt/app/../lib", "/opt/app/../lib", "/opt/lib", true},
                      CleanupCase{"/..", "/..", "/", true},  // ".." of the root is the root
                      CleanupCase{"/a/../../b/..", "/a/../../b/..", "/", true},
                      // Parts that only begin or end with dots are names.
                      CleanupCase{"/a/..b/c../.d", "/a/..b/c../.d", "/a/..b/c../.d", false},
                      CleanupCase{"./rel//x/", "rel/x", nullptr, false},
                      CleanupCase{"rel/..", "rel/..", nullptr, true},
                      CleanupCase{".", "", nullptr, false}),
    [](const ::testing::TestParamInfo<CleanupCase> &param_info) {
      return case_name(param_info.index, param_info.param.path);
    });

// Sets a variable for one test and puts back what it was.
class ScopedVariable {
 public:
  ScopedVariable(const char *name, const std::string &value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
};

class CurrentDirectory : public TempHome {
 protected:
  // A directory `real` and a link `via` to it, and the current directory
  // entered through the link, as a shell's cd would leave $PWD.
  void enter_through_link() {
    real_ = dir() + "/real";
    via_ = dir() + "/via";
    ASSERT_EQ(mkdir(real_.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real_.c_str(), via_.c_str()), 0);
    ASSERT_EQ(chdir(via_.c_str()), 0);
    physical_ = quarvel::current_directory();
  }
  std::string real_, via_, physical_;
};

TEST_F(CurrentDirectory, AsTypedFollowsPwdOnlyWhileItNamesTheSameDirectory) {
  enter_through_link();
  ASSERT_FALSE(physical_.empty());
  EXPECT_EQ(quarvel::base_name(physical_), "real");
  {
    ScopedVariable pwd("PWD", via_);
    EXPECT_EQ(quarvel::current_directory(quarvel::CurrentDirectory::kAsTyped), via_);
    EXPECT_EQ(quarvel::current_directory(), physical_);
    EXPECT_EQ(quarvel::absolute_path("x/../y"), via_ + "/y");
    EXPECT_EQ(quarvel::absolute_path("/abs/./z"), "/abs/z");
  }
  {
    // A $PWD left over from another directory is not believed.
    ScopedVariable pwd("PWD", dir());
    EXPECT_EQ(quarvel::current_directory(quarvel::CurrentDirectory::kAsTyped), physical_);
    EXPECT_EQ(quarvel::absolute_path("y"), physical_ + "/y");
  }
  {
    ScopedVariable pwd("PWD", "relative");
    EXPECT_EQ(quarvel::current_directory(quarvel::CurrentDirectory::kAsTyped), physical_);
  }
}

// A directory that was removed has no name: none is made up, and a
// relative path is then taken below "/".
TEST_F(CurrentDirectory, IsEmptyOnceTheDirectoryIsGone) {
  std::string gone = dir() + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  ScopedVariable pwd("PWD", gone);
  EXPECT_EQ(quarvel::current_directory(), "");
  EXPECT_EQ(quarvel::current_directory(quarvel::CurrentDirectory::kAsTyped), "");
  EXPECT_EQ(quarvel::absolute_path("a/b"), "/a/b");
}

class HomeDirectory : public TempHome {};

TEST_F(HomeDirectory, IsHomeWhenSetAndElseThePasswordEntry) {
  EXPECT_EQ(std::string(quarvel::home_directory()), home());
  // An empty HOME is no home: the password database's entry stands in,
  // when it names one.
  ScopedVariable empty("HOME", "");
  const struct passwd *entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] != '\0') {
    EXPECT_STREQ(quarvel::home_directory(), entry->pw_dir);
  } else {
    EXPECT_EQ(quarvel::home_directory(), nullptr);
  }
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
