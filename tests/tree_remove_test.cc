// Removing below a trusted directory without following links
// (support/tree_remove.h), in process against real files.
#include "support/tree_remove.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using quarvel::TreeRemover;

namespace {

class TreeRemove : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    top_ = dir() + "/top";
    make_dirs(top_);
  }
  std::string top_;
};

// Far deeper than the directories kept open: the walk reopens what it let
// go of, whichever order the paths come in.
TEST_F(TreeRemove, DeepPathsInAnyOrder) {
  const int kDepth = 150;
  std::vector<std::string> dirs;
  std::string path = top_;
  for (int i = 0; i < kDepth; ++i) {
    path += "/d" + std::to_string(i);
    dirs.push_back(path);
  }
  make_dirs(dirs.back());
  for (int depth : {149, 80, 120, 10, 70, 149, 0})
    write_file(dirs[static_cast<size_t>(depth)] + "/f", "x");
  // A sibling branch at depth 100, reached after the deep one.
  make_dirs(dirs[99] + "/other");
  write_file(dirs[99] + "/other/g", "x");

  TreeRemover remover(top_ + "/");  // a slash at the end changes nothing
  for (int depth : {149, 80, 120, 10, 70, 0}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(remover.check((dirs[static_cast<size_t>(depth)] + "/f").c_str(), false),
              TreeRemover::kRemoved);
    EXPECT_EQ(remover.remove((dirs[static_cast<size_t>(depth)] + "/f").c_str(), false),
              TreeRemover::kRemoved)
        << remover.reason();
    EXPECT_FALSE(exists(dirs[static_cast<size_t>(depth)] + "/f"));
  }
  EXPECT_EQ(remover.remove((dirs[99] + "//other/./g").c_str(), false), TreeRemover::kRemoved);
  EXPECT_EQ(remover.remove((dirs[99] + "/other").c_str(), true), TreeRemover::kRemoved);
  // Already gone, on the way or at the end.
  EXPECT_EQ(remover.remove((dirs[149] + "/f").c_str(), false), TreeRemover::kGone);
  EXPECT_EQ(remover.remove((dirs[99] + "/other/g").c_str(), false), TreeRemover::kGone);
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
    ASSERT_EQ(remover.remove(d->c_str(), true), TreeRemover::kRemoved) << *d;
  EXPECT_EQ(list_dir(top_), std::vector<std::string>{});
}

// A link where a directory was is never entered nor removed as that
// directory; a link that is the item itself is removed, not its target.
TEST_F(TreeRemove, LinksOnTheWayAreRefusedAndALastLinkIsTheItem) {
  std::string elsewhere = dir() + "/elsewhere";
  make_dirs(elsewhere + "/sub");
  write_file(elsewhere + "/sub/f", "theirs");
  make_dirs(top_ + "/a");
  ASSERT_EQ(symlink(elsewhere.c_str(), (top_ + "/a/moved").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere + "/sub/f").c_str(), (top_ + "/a/item").c_str()), 0);

  TreeRemover remover(top_);
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "check" : "remove");
    auto act = [&](const std::string &path, bool directory) {
      return dry ? remover.check(path.c_str(), directory)
                 : remover.remove(path.c_str(), directory);
    };
    EXPECT_EQ(act(top_ + "/a/moved/sub/f", false), TreeRemover::kFailed);
    EXPECT_EQ(remover.reason(),
              "Not removed: " + top_ + "/a/moved is a symbolic link; it is not followed");
    EXPECT_EQ(remover.error(), 0);
    EXPECT_EQ(act(top_ + "/a/moved", true), TreeRemover::kFailed);
    EXPECT_EQ(remover.reason(),
              "Not removed: a symbolic link stands in place of the directory; it is not "
              "followed");
    EXPECT_EQ(act(top_ + "/a/../../elsewhere/sub/f", false), TreeRemover::kFailed);
    EXPECT_EQ(remover.reason(),
              "Not removed: the path has a \"..\" part, which could lead anywhere");
  }
  EXPECT_EQ(remover.remove((top_ + "/a/item").c_str(), false), TreeRemover::kRemoved);
  EXPECT_EQ(read_file(elsewhere + "/sub/f"), "theirs");
  EXPECT_TRUE(exists(top_ + "/a/moved"));
  // The system's reasons come through with their number.
  EXPECT_EQ(remover.remove((top_ + "/a").c_str(), true), TreeRemover::kFailed);
  EXPECT_EQ(remover.error(), ENOTEMPTY);
  EXPECT_EQ(remover.reason(), strerror(ENOTEMPTY));
}

// Made for the registry's own files (the default), a path outside the top
// has the user's layout for its parents, which may be links; the last part
// is still never followed.
TEST_F(TreeRemove, OutsideTheTopOnlyTheLastPartIsNotFollowed) {
  std::string real_bin = dir() + "/dotfiles/bin";
  make_dirs(real_bin);
  write_file(real_bin + "/tool", "x");
  write_file(dir() + "/target", "kept");
  ASSERT_EQ(symlink(real_bin.c_str(), (dir() + "/bin").c_str()), 0);
  ASSERT_EQ(symlink((dir() + "/target").c_str(), (real_bin + "/link").c_str()), 0);
  TreeRemover remover(top_);
  EXPECT_EQ(remover.remove((dir() + "/bin/tool").c_str(), false), TreeRemover::kRemoved);
  EXPECT_EQ(remover.remove((dir() + "/bin/link").c_str(), false), TreeRemover::kRemoved);
  EXPECT_EQ(remover.remove((dir() + "/bin/tool").c_str(), false), TreeRemover::kGone);
  EXPECT_EQ(list_dir(real_bin), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir() + "/target"), "kept");
  EXPECT_EQ(remover.remove((dir() + "/bin/../target").c_str(), false), TreeRemover::kFailed);
  EXPECT_TRUE(exists(dir() + "/target"));
}

// Made for recorded items, a remover walks a path outside its top from "/"
// as it walks below the top: a link on the way is refused and named, and a
// directory is opened for reading the same way; the top itself is the one
// held from the start.
TEST_F(TreeRemove, FromSlashOutsideTheTopNoLinkIsFollowed) {
  std::string real_bin = dir() + "/dotfiles/bin";
  make_dirs(real_bin);
  write_file(real_bin + "/tool", "x");
  make_dirs(dir() + "/plain");
  write_file(dir() + "/plain/tool", "x");
  ASSERT_EQ(symlink(real_bin.c_str(), (dir() + "/bin").c_str()), 0);
  TreeRemover remover(top_, TreeRemover::kFromSlash);
  const std::string refused = "Not removed: " + dir() + "/bin is a symbolic link; it is not followed";
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "check" : "remove");
    std::string path = dir() + "/bin/tool";
    EXPECT_EQ(dry ? remover.check(path.c_str(), false) : remover.remove(path.c_str(), false),
              TreeRemover::kFailed);
    EXPECT_EQ(remover.reason(), refused);
    EXPECT_EQ(remover.error(), 0);
  }
  EXPECT_EQ(remover.open_directory((dir() + "/bin").c_str()), -1);
  EXPECT_EQ(remover.open_directory((dir() + "/bin/").c_str()), -1);
  EXPECT_TRUE(exists(real_bin + "/tool"));

  int fd = remover.open_directory((dir() + "/plain").c_str());
  ASSERT_GE(fd, 0);
  struct stat by_fd, by_path;
  ASSERT_EQ(fstat(fd, &by_fd), 0);
  close(fd);
  ASSERT_EQ(stat((dir() + "/plain").c_str(), &by_path), 0);
  EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
  EXPECT_EQ(remover.remove((dir() + "/plain/tool").c_str(), false), TreeRemover::kRemoved);
  EXPECT_EQ(remover.remove((dir() + "/plain").c_str(), true), TreeRemover::kRemoved);
  EXPECT_EQ(remover.open_directory((dir() + "/plain").c_str()), -1);
  EXPECT_EQ(remover.error(), ENOENT);

  fd = remover.open_directory(top_.c_str());
  ASSERT_GE(fd, 0);
  close(fd);
}

}  // namespace
