// The uninstall engine's pieces in-process: the depth of a path, the
// failure log, and the check of write access. Whole removals run through
// the real binary (uninstall_removal_test.cc and its neighbours).
#include <unistd.h>

#include <string>

#include "support/text.h"
#include "test_support.h"
#include "uninstaller/disk.h"
#include "uninstaller/engine.h"

using namespace quarvel_test;

namespace {

struct DepthCase {
  const char *path;
  int depth;
};

class PathDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(PathDepth, CountsEverySlash) {
  EXPECT_EQ(path_depth(GetParam().path), GetParam().depth);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathDepth,
                         ::testing::Values(DepthCase{"", 1}, DepthCase{"/", 2},
                                           DepthCase{"a//b/", 4}, DepthCase{"/opt/game/a", 4}),
    [](const ::testing::TestParamInfo<DepthCase> &param_info) {
      return case_name(param_info.index, param_info.param.path);
    });

class EnginePieces : public OpenedProduct {};

TEST_F(EnginePieces, LogFailureAppendsToStandardErrorAndTheLog) {
  ASSERT_EQ(chdir(dir().c_str()), 0);
  Console console;
  UninstallRun run(console);
  testing::internal::CaptureStderr();
  run.log_failure("/opt/game/a", "No such file or directory");
  run.log_failure("uninstall", "Permission denied");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "/opt/game/a : No such file or directory\nuninstall : Permission denied\n");
  EXPECT_EQ(read_file(dir() + "/uninstall.log"),
            "/opt/game/a : No such file or directory\nuninstall : Permission denied\n");
  // A log that cannot be opened costs only the file line.
  ASSERT_EQ(unlink((dir() + "/uninstall.log").c_str()), 0);
  make_dirs(dir() + "/uninstall.log");
  testing::internal::CaptureStderr();
  run.log_failure("x", "y");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "x : y\n");
}

// Told by the disk itself; the check prints nothing, and the refusal is
// the text the commands print.
TEST_F(EnginePieces, WriteAccessNamesWhatIsMissing) {
  product_details details{};
  std::string root = dir() + "/root";
  make_dirs(root);
  quarvel::copy_cut(details.root, sizeof details.root, (dir() + "/absent").c_str());
  quarvel::copy_cut(details.manifest_file, sizeof details.manifest_file,
                    (root + "/m.xml").c_str());
  DiskAnswers disk;
  testing::internal::CaptureStderr();
  WriteAccess access = check_write_access(details, disk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(access, WriteAccess::kNoRoot);
  EXPECT_EQ(write_access_refusal(access, details),
            "No write access to the installation directory.\nAborting.\n");

  quarvel::copy_cut(details.root, sizeof details.root, root.c_str());
  testing::internal::CaptureStderr();
  access = check_write_access(details, disk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(access, WriteAccess::kNoRegistryFile);
  EXPECT_EQ(write_access_refusal(access, details),
            "No write access to the registry file: " + root + "/m.xml.\nAborting.\n");

  write_file(root + "/m.xml", "");
  EXPECT_EQ(check_write_access(details, disk), WriteAccess::kGranted);
  EXPECT_EQ(write_access_refusal(WriteAccess::kGranted, details), "");
}

}  // namespace
