// Deploying the uninstaller when something fails: a missing or cut-short
// uninstaller, an unwritable target, root, registry directory or catalog,
// a query that cannot run or a deployed uninstaller that cannot answer,
// and an overlong HOME. Each is reported, and what can still be written
// is.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "deploy_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

TEST_F(Deploy, MissingUninstallerIsReportedAndTheRestGoesOn) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(locale_.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't open " + new_ + " to be copied!\n");
  EXPECT_EQ(list_dir(arch_dir()), std::vector<std::string>{});
  EXPECT_EQ(read_file(catalog("de")), "catalog de");
  EXPECT_TRUE(exists(script()));
}

TEST_F(Deploy, UnwritableTargetIsReportedAndTheRestGoesOn) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  put_new("1.5.8");
  // The architecture directory cannot be made: a file has its name.
  setenv("TARVO_ARCH", "blocked", 1);
  make_dirs(installed() + "/bin/" + platform_os_name());
  write_file(arch_dir(), "not a directory");
  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(locale_.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't write to " + deployed() + "!\n");
  EXPECT_EQ(read_file(catalog("de")), "catalog de");
  EXPECT_TRUE(exists(script()));
}

// A copy cut short (here by a file-size limit, as by a full disk) must not
// replace the uninstaller that every product relies on.
TEST_F(Deploy, CopyCutShortKeepsTheDeployedUninstaller) {
  put_deployed("1.0.0");
  put_new("9.9.9", 0755, "# " + std::string(256 * 1024, 'p') + "\n");
  const std::string old = read_file(deployed());
  std::set<std::string> before = temp_copies();

  RunResult r = run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    return deploy(nullptr) == -1 ? 3 : 4;
  });

  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "Couldn't write to " + deployed() + "!\n")) << r.err;
  EXPECT_EQ(read_file(deployed()), old);
  EXPECT_EQ(list_dir(arch_dir()), std::vector<std::string>{"uninstall"});
  EXPECT_TRUE(exists(script()));
  // The temporary copy could not be made either; the new uninstaller was
  // asked at its own path.
  EXPECT_TRUE(contains(r.err, "write: File too large\n")) << r.err;
  EXPECT_EQ(queried(), (std::vector<std::string>{deployed(), new_}));
  expect_no_new_temp_copies(before);
}

TEST_F(Deploy, FailedQueryOfTheDeployedUninstallerIsReported) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  put_deployed("1.0.0");
  put_new("9.9.9");
  const std::string old = read_file(deployed());

  // With one descriptor to spare, popen cannot make its pipe but the
  // script can still be opened.
  RunResult r = run_in_child([&] {
    closefrom(3);
    struct rlimit limit = {4, 4};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    return deploy(locale_.c_str());
  });

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "popen: Too many open files\n");
  EXPECT_EQ(read_file(deployed()), old);
  EXPECT_EQ(list_dir(catalog_root()), std::vector<std::string>{});
  EXPECT_EQ(read_file(script()).rfind("#! /bin/sh\n", 0), 0u);
}

// A deployed uninstaller that cannot answer --version counts as older and
// is replaced. With a handler set, what it says on standard error, or why it
// could not run, reaches the handler and nothing reaches standard error;
// neither is the deployment's error, which succeeded.
struct BrokenDeployedCase {
  const char *label;
  const char *content;
  int mode;
  int kind;
  const char *message;  // "%s" stands for the deployed path
};

class BrokenDeployed : public Deploy, public ::testing::WithParamInterface<BrokenDeployedCase> {};

TEST_P(BrokenDeployed, WhatItSaysReachesTheHandler) {
  const BrokenDeployedCase &c = GetParam();
  make_dirs(arch_dir());
  write_file(deployed(), c.content, c.mode);
  put_new("1.5.8");
  std::vector<std::pair<int, std::string>> heard;
  hear_reports(&heard);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int result = deploy(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  const char *last = quarvel_last_error();
  quarvel_set_report_handler(nullptr, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  EXPECT_EQ(heard, (std::vector<std::pair<int, std::string>>{
                       {c.kind, replace_all(c.message, "%s", deployed())}}));
  EXPECT_EQ(read_file(deployed()), read_file(new_));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BrokenDeployed,
    ::testing::Values(BrokenDeployedCase{"Complains",
                                         "#!/bin/sh\necho 'uninstall: a library is missing' >&2\n"
                                         "exit 127\n",
                                         0755, QUARVEL_MESSAGE_OUTPUT,
                                         "uninstall: a library is missing"},
                      BrokenDeployedCase{"NotExecutable", "#!/bin/sh\necho 1.0.0\n", 0644,
                                         QUARVEL_MESSAGE_WARNING,
                                         "Could not run %s to ask its version: Permission denied"}),
    [](const ::testing::TestParamInfo<BrokenDeployedCase> &param_info) {
      return std::string(param_info.param.label);
    });

// A failure of any part is the result -1; what could be written still is.
TEST_F(Deploy, UnwritableRootIsReportedWithResultMinusOne) {
  put_new("1.5.8");
  chmod(dir().c_str(), 0755);
  chmod(root_.c_str(), 0555);
  RunResult r = run_in_child([&] {
    if (!drop_to_unprivileged_user()) return 77;
    return deploy(nullptr) == -1 ? 3 : 4;
  });
  if (r.status == 77) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(
      r.err, "Could not write uninstall script: " + script() + ": " + strerror(EACCES) + "\n"))
      << r.err;
  EXPECT_FALSE(exists(script()));
}

TEST_F(Deploy, UnwritableRegistryDirectoryIsResultMinusOne) {
  put_new("1.5.8");
  make_dirs(installed());
  chmod(dir().c_str(), 0755);
  chmod(home().c_str(), 0755);
  chmod((home() + "/.zubo").c_str(), 0755);
  chmod(installed().c_str(), 0555);
  chmod(root_.c_str(), 0777);
  RunResult r = run_in_child([&] {
    if (!drop_to_unprivileged_user()) return 77;
    return deploy(nullptr) == -1 ? 3 : 4;
  });
  if (r.status == 77) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Couldn't write to " + deployed() + "!\n");
  EXPECT_FALSE(exists(deployed()));
  EXPECT_TRUE(exists(script()));
}

// A catalog is deployed silently, but one that cannot be written still
// makes the deployment fail.
TEST_F(Deploy, UnwritableCatalogIsResultMinusOneWithoutAMessage) {
  put_new("1.5.8");
  put_catalog("fr");
  make_dirs(installed());
  write_file(catalog_root(), "not a directory");
  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(locale_.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(exists(deployed()));
  EXPECT_TRUE(exists(script()));
  // Once the catalog can be written, a deployment succeeds.
  unlink(catalog_root().c_str());
  put_new("9.9.9");
  EXPECT_EQ(deploy(locale_.c_str()), 0);
  EXPECT_EQ(read_file(catalog("fr")), "catalog fr");
}

TEST_F(Deploy, OverlongHomeSkipsTheUninstallerButWritesTheScript) {
  std::string long_home = dir() + "/" + std::string(4100, 'h');
  setenv("HOME", long_home.c_str(), 1);
  put_new("1.5.8");
  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Couldn't write to " + long_home + "/.zubo/installed/bin/" + platform_os_name() +
                     "/x86/uninstall!\n");
  EXPECT_TRUE(exists(script()));
}

}  // namespace
