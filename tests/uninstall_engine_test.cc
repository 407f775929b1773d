// The uninstall engine: its pieces in-process, and whole removals through
// the real zubo_uninstall binary on real files.
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "support/text.h"
#include "test_support.h"
#include "uninstaller/engine.h"

using namespace quarvel_test;

namespace {

// ---- Pieces ----------------------------------------------------------------------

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
                                           DepthCase{"a//b/", 4}, DepthCase{"/opt/game/a", 4}));

class EnginePieces : public TempHome {
 protected:
  void TearDown() override {
    if (product_ != nullptr) quarvel::product_free(product_);
    TempHome::TearDown();
  }
  registry_product *open_xml(const std::string &children) {
    std::string manifest = dir() + "/p.xml";
    write_file(manifest, product_xml("p", "/opt/game", children));
    product_ = registry_open_product(manifest.c_str());
    return product_;
  }
  registry_product *product_ = nullptr;
};

TEST_F(EnginePieces, QueueKeepsDeepestFirstAndEqualDepthsInOrder) {
  ASSERT_NE(open_xml(R"(  <component name="c" version="1">
    <option name="o">
      <directory>a</directory>
      <directory>x/y</directory>
      <directory>a/b/c</directory>
      <directory>b</directory>
      <directory>/top</directory>
      <directory>a/b</directory>
      <directory>z/w</directory>
    </option>
  </component>
)"),
            nullptr);
  pending_dir *list = nullptr;
  for (registry_entry *e = option_first_entry(component_first_option(product_first_component(product_)));
       e; e = entry_next(e))
    list = queue_directory(e, list);
  std::vector<std::string> order;
  std::vector<int> depths;
  while (list != nullptr) {
    pending_dir *next = list->next;
    order.push_back(list->entry->path);
    depths.push_back(list->depth);
    delete list;
    list = next;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a/b/c", "x/y", "a/b", "z/w", "a", "b", "/top"}));
  EXPECT_EQ(depths, (std::vector<int>{6, 5, 5, 5, 4, 4, 2}));
}

TEST_F(EnginePieces, LogFailureAppendsToStandardErrorAndTheLog) {
  ASSERT_EQ(chdir(dir().c_str()), 0);
  testing::internal::CaptureStderr();
  log_failure("/opt/game/a", "No such file or directory");
  log_failure("uninstall", "Permission denied");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "/opt/game/a : No such file or directory\nuninstall : Permission denied\n");
  EXPECT_EQ(read_file(dir() + "/uninstall.log"),
            "/opt/game/a : No such file or directory\nuninstall : Permission denied\n");
  // A log that cannot be opened costs only the file line.
  ASSERT_EQ(unlink((dir() + "/uninstall.log").c_str()), 0);
  make_dirs(dir() + "/uninstall.log");
  testing::internal::CaptureStderr();
  log_failure("x", "y");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "x : y\n");
}

TEST_F(EnginePieces, WriteAccessNamesWhatIsMissing) {
  product_details details{};
  std::string root = dir() + "/root";
  make_dirs(root);
  quarvel::copy_cut(details.root, sizeof details.root, (dir() + "/absent").c_str());
  quarvel::copy_cut(details.manifest_file, sizeof details.manifest_file,
                    (root + "/m.xml").c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(verify_write_access(&details, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(verify_write_access(&details, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No write access to the installation directory.\nAborting.\n");

  quarvel::copy_cut(details.root, sizeof details.root, root.c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(verify_write_access(&details, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(verify_write_access(&details, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No write access to the registry file: " + root + "/m.xml.\nAborting.\n");

  write_file(root + "/m.xml", "");
  EXPECT_TRUE(verify_write_access(&details, true));
}

}  // namespace
