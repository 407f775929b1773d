// quarvel deploy through the real binary: a deployment that cannot write
// the uninstaller or a catalog ends with status 1 and says why, and a bare
// uninstaller name is found on PATH.
#include <unistd.h>

#include <string>

#include "cli_build_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// The deployment's own result decides the status; its last reason is said
// once, as the command's complaint, and what could be written still is.
TEST_F(CliBuild, DeployThatCannotWriteTheUninstallerEndsWithStatusOne) {
  make_demo();
  std::string installed = home() + "/.zubo/installed";
  write_file(installed + "/bin", "not a directory");
  RunResult r = run_quarvel({"deploy", "demo", uninstaller_path()});
  EXPECT_EQ(r.status, 1);
  std::string deployed =
      installed + "/bin/" + platform_os_name() + "/" + platform_arch_name() + "/uninstall";
  EXPECT_EQ(r.err, "quarvel: the deployment is incomplete: Couldn't write to " + deployed + "!\n");
  EXPECT_TRUE(exists(root_ + "/uninstall"));

  unlink((installed + "/bin").c_str());
  r = run_quarvel({"deploy", "demo", uninstaller_path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(deployed));
}

// A bare program name is found on PATH, as the shell would find it; the
// same name beside the current directory is not taken when PATH does not
// name that directory.
TEST_F(CliBuild, DeployFindsABareUninstallerNameOnPath) {
  make_demo();
  std::string deployed = home() + "/.zubo/installed/bin/" + platform_os_name() + "/" +
                         platform_arch_name() + "/uninstall";
  write_file(dir() + "/zubo_uninstall", "#!/bin/sh\necho not this one\n", 0755);
  RunOptions options = env();
  options.cwd = dir();
  RunResult r = run_shell_script("quarvel deploy demo zubo_uninstall", options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(deployed), read_file(uninstaller_path()));
  EXPECT_TRUE(exists(root_ + "/uninstall"));
}

TEST_F(CliBuild, DeployWhoseCatalogCannotBeWrittenSaysSo) {
  make_demo();
  std::string locale = dir() + "/locale";
  make_dirs(locale + "/de/LC_MESSAGES");
  write_file(locale + "/de/LC_MESSAGES/zubo-uninstall.mo", "catalog");
  write_file(home() + "/.zubo/installed/locale", "not a directory");
  RunResult r = run_quarvel({"deploy", "demo", uninstaller_path(), locale});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quarvel: the deployment is incomplete: a message catalog could not be written\n");
}

}  // namespace
