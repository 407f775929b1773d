// Removals that cannot write, through the real zubo_uninstall binary: run
// as an unprivileged user without write access to the root or the
// manifest's directory, nothing is touched; a root that cannot be entered
// skips its component; a write-back that fails as on a full disk keeps the
// old manifest and says how to finish.
#include <errno.h>
#include <ftw.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "uninstall_fixture.h"

using namespace quarvel_test;

namespace {

// ---- Missing write access ------------------------------------------------------------

// Root passes every permission check, so these cases run as the user 65534.
class UninstallUnprivileged : public Uninstall {
 protected:
  void SetUp() override {
    Uninstall::SetUp();
    if (geteuid() == 0) {
      wrapper_ = as_account(65534);
      RunResult probe = run("true", {}, options());
      if (probe.status != 0)
        GTEST_SKIP() << "cannot run as an unprivileged user (setpriv failed: " << probe.err << ")";
    }
  }
  RunOptions options() const {
    RunOptions o;
    o.wrapper = wrapper_;
    return o;
  }
  // Lets the unprivileged user read everything under the scratch directory.
  void open_up() const {
    nftw(
        dir().c_str(),
        [](const char *p, const struct stat *st, int type, struct FTW *) {
          if (type == FTW_D) chmod(p, (st->st_mode & 07777) | 0755);
          return 0;
        },
        16, FTW_PHYS);
  }
  std::vector<std::string> wrapper_;
};

TEST_F(UninstallUnprivileged, WithoutWriteAccessNothingIsTouched) {
  install(
      "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
      "    <option name=\"o\"><directory>d</directory><file>d/f</file></option>\n"
      "    <script type=\"pre-uninstall\">pre</script>\n"
      "  </component>\n");
  file("d/f");
  script("pre", "touch '" + dir() + "/ran'\n");
  open_up();
  std::string before = read_file(manifest_);
  // The root belongs to root and is not writable for 65534; then the root
  // is, but the manifest is not.
  for (bool root_writable : {false, true}) {
    if (root_writable) chmod(root_.c_str(), 0777);
    std::string expected =
        root_writable ? "No write access to the registry file: " + manifest_ + ".\nAborting.\n"
                      : std::string("No write access to the installation directory.\nAborting.\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"game"}, std::vector<std::string>{"game", "c"},
          std::vector<std::string>{manifest_}}) {
      RunResult r = run_uninstaller(args, options());
      EXPECT_EQ(r.status, 1) << args.size() << " " << root_writable;
      EXPECT_EQ(r.err, expected);
      EXPECT_EQ(r.out, header());
      EXPECT_TRUE(exists(root_ + "/d/f"));
      EXPECT_FALSE(exists(dir() + "/ran"));
      EXPECT_FALSE(exists(root_ + "/uninstall.log"));
      EXPECT_EQ(read_file(manifest_), before);
      EXPECT_TRUE(exists(registry_dir() + "/game.xml"));
    }
  }
}

TEST_F(UninstallUnprivileged, ARootThatCannotBeEnteredSkipsTheComponent) {
  // The manifest lies outside the root, which the user may write but not
  // enter: the write-access check passes (the manifest and its directory
  // are the user's), changing into the root fails.
  make_dirs(dir() + "/registry");
  manifest_ = dir() + "/registry/game.xml";
  write_file(manifest_, product_xml("game", root_,
                                    "  <component name=\"c\" version=\"1\">\n"
                                    "    <option name=\"o\"><file>f</file></option>\n"
                                    "    <script type=\"pre-uninstall\">pre</script>\n"
                                    "  </component>\n",
                                    "The Game"));
  make_dirs(root_ + "/.manifest/scripts");
  file("f");
  script("pre", "touch '" + dir() + "/ran'\n");
  open_up();
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(manifest_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir() + "/registry").c_str(), 65534, 65534), 0);
  }
  chmod(root_.c_str(), 0200);
  std::string before = read_file(manifest_);
  RunResult r = run_uninstaller({manifest_, "c"}, options());
  chmod(root_.c_str(), 0755);
  // The component's items stay: no success.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  EXPECT_EQ(r.err, "Could not change to directory: " + root_ + "\n");
  EXPECT_TRUE(exists(root_ + "/f"));
  EXPECT_FALSE(exists(dir() + "/ran"));
  EXPECT_EQ(read_file(manifest_), before);
}

// The manifest is writable, its directory is not: writing the manifest back
// (a new file beside it, renamed into place) would fail after the removal,
// so the check stops before it.
TEST_F(UninstallUnprivileged, AManifestDirectoryWithoutWriteAccessStopsBeforeAnyRemoval) {
  install(
      "  <component name=\"c\" version=\"1\"><option name=\"o\"><file>f</file></option>"
      "</component>\n"
      "  <component name=\"keep\" version=\"1\" default=\"yes\"/>\n");
  file("f");
  open_up();
  if (geteuid() == 0) {
    ASSERT_EQ(chown(root_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(manifest_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((root_ + "/f").c_str(), 65534, 65534), 0);
  }
  chmod((root_ + "/.manifest").c_str(), 0555);
  std::string before = read_file(manifest_);
  RunResult r = run_uninstaller({"game", "c"}, options());
  chmod((root_ + "/.manifest").c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  EXPECT_EQ(r.err, "No write access to the registry file: " + manifest_ + ".\nAborting.\n");
  EXPECT_TRUE(exists(root_ + "/f"));
  EXPECT_EQ(read_file(manifest_), before);
}

// ---- A full disk ----------------------------------------------------------------------------

// With the file-size limit below the manifest's size, writing it back fails
// as on a full disk: the run reports the system's reason and ends with
// status 1, and the old manifest stays whole. It still lists the items that
// were removed, so nothing is stranded.
TEST_F(Uninstall, AWriteBackThatFailsKeepsTheOldManifest) {
  std::string keep_entries;
  for (int i = 0; i < 200; ++i) keep_entries += "<file>keep/" + std::to_string(i) + "</file>";
  install(
      "  <component name=\"c\" version=\"1\"><option name=\"o\"><file>f</file></option>"
      "</component>\n"
      "  <component name=\"keep\" version=\"1\" default=\"yes\"><option name=\"k\">" +
      keep_entries + "</option></component>\n");
  file("f");
  std::string before = read_file(manifest_);
  ASSERT_GT(before.size(), 4096u);
  RunOptions limited;
  limited.wrapper = {"prlimit", "--fsize=4096:4096", "--"};
  RunResult r = run_uninstaller({"game", "c"}, limited);
  EXPECT_EQ(r.status, 1);
  // No success before the registry has followed.
  EXPECT_EQ(r.out, header());
  EXPECT_EQ(r.err, "Could not write the registry file " + manifest_ + ": " + strerror(EFBIG) +
                       "\nThe registry file " + manifest_ +
                       " still lists items that were already removed; run the same removal again "
                       "to finish it.\n");
  EXPECT_EQ(read_file(manifest_), before);
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"game.xml", "scripts"}));
  // As the message says, the same removal again finishes the job.
  RunResult again = run_uninstaller({"game", "c"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, header() + "Component c has been successfully uninstalled.\n");
  EXPECT_EQ(manifest_entries().size(), 200u);
  EXPECT_FALSE(exists(root_ + "/f"));
}

}  // namespace
