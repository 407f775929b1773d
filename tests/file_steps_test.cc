// File-system steps shared by the registry and the deployment: the file
// mode creation mask and the atomic replacement of a file.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class FileSteps : public TempHome {};

// Read without being changed: the mask stays what it was, whatever it is.
TEST_F(FileSteps, UmaskIsReadAsItIs) {
  mode_t saved = umask(0);
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{0027}}) {
    umask(mask);
    EXPECT_EQ(quarvel::current_umask(), mask);
    EXPECT_EQ(umask(mask), mask);  // still set
  }
  umask(saved);
}

TEST_F(FileSteps, ReplaceWritesTheWholeFileWithItsModeAndLeavesNothingBeside) {
  std::string sub = dir() + "/sub";
  make_dirs(sub);
  std::string target = sub + "/target";
  write_file(target, "old contents", 0600);
  ASSERT_TRUE(quarvel::replace_file(target, 0640, [](int fd) {
    return write(fd, "new", 3) == 3;
  }));
  EXPECT_EQ(read_file(target), "new");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(list_dir(sub), std::vector<std::string>{"target"});
}

// A writer that fails leaves the old file as it was, no temporary file
// beside it, and its errno.
TEST_F(FileSteps, FailedWriterLeavesTheTargetAndNoTemporary) {
  std::string sub = dir() + "/sub";
  make_dirs(sub);
  std::string target = sub + "/target";
  write_file(target, "old contents");
  errno = 0;
  EXPECT_FALSE(quarvel::replace_file(target, 0644, [](int) {
    errno = ENOSPC;
    return false;
  }));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(read_file(target), "old contents");
  EXPECT_EQ(list_dir(sub), std::vector<std::string>{"target"});
}

TEST_F(FileSteps, MissingDirectoryFailsWithItsErrno) {
  errno = 0;
  EXPECT_FALSE(quarvel::replace_file(dir() + "/none/target", 0644, [](int) { return true; }));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
