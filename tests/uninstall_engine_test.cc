// The uninstall engine: its pieces in-process, and whole removals through
// the real zubo_uninstall binary on real files.
#include <errno.h>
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
#include "uninstaller/disk.h"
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

// ---- Through the binary -------------------------------------------------------------

// A product "game" installed in `root_` (dir()/game), with its files on disk.
class Uninstall : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    make_dirs(root_);
  }
  // Creates the file root_/rel (and its directories) with a little content.
  void file(const std::string &rel, const std::string &content = "data\n") {
    std::string path = root_ + "/" + rel;
    make_dirs(path.substr(0, path.rfind('/')));
    write_file(path, content);
  }
  void script(const std::string &name, const std::string &body) {
    write_file(root_ + "/.manifest/scripts/" + name + ".sh", "#! /bin/sh\n" + body, 0755);
  }
  // A script body that appends `tag` and its working directory to dir()/log.
  std::string log_line(const std::string &tag) const {
    return "echo \"" + tag + " $(pwd)\" >> '" + dir() + "/log'\n";
  }
  void install(const std::string &children, const std::string &desc = "The Game") {
    manifest_ = install_manifest("game", root_, product_xml("game", root_, children, desc));
  }
  std::string header() const { return "Product: The Game\nInstalled in " + root_ + "\n"; }
  // "component:stored path" of every entry left in the manifest, in list
  // order, component scripts included.
  std::vector<std::string> manifest_entries() const {
    std::vector<std::string> out;
    registry_product *product = registry_open_product(manifest_.c_str());
    EXPECT_NE(product, nullptr) << manifest_;
    if (product == nullptr) return out;
    for (registry_component *c = product_first_component(product); c; c = component_next(c)) {
      for (registry_entry *e = c->scripts; e; e = e->next)
        out.push_back(std::string(component_name(c)) + ":" + e->path.str());
      for (registry_option *o = component_first_option(c); o; o = option_next(o))
        for (registry_entry *e = option_first_entry(o); e; e = entry_next(e))
          out.push_back(std::string(component_name(c)) + ":" + e->path.str());
    }
    registry_close_product(product);
    return out;
  }

  std::string root_, manifest_;
};

// Components in the file: R, Q (default), P; so listed P, Q, R.
std::string three_components(const std::string &extra = "") {
  std::string xml;
  for (const char *name : {"R", "Q", "P"}) {
    std::string n = name;
    xml += "  <component name=\"" + n + "\" version=\"1\"" +
           (n == "Q" ? " default=\"yes\"" : "") + ">\n" +
           "    <option name=\"" + n + "-opt\">\n" +
           "      <directory>" + n + "</directory>\n" +
           "      <file>" + n + "/one</file>\n" +
           "      <file>" + n + "/two</file>\n" +
           "    </option>\n" +
           "    <script type=\"pre-uninstall\">" + n + "-pre</script>\n" +
           "  </component>\n";
  }
  return xml + extra;
}

TEST_F(Uninstall, WholeProductRemovesEveryComponentTheDefaultLast) {
  install(three_components());
  for (const char *n : {"P", "Q", "R"}) {
    file(std::string(n) + "/one");
    file(std::string(n) + "/two");
    script(std::string(n) + "-pre", log_line(n));
  }
  file("uninstall", deployed_uninstall_script(manifest_));

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "Component P has been successfully uninstalled.\n"
                              "Component R has been successfully uninstalled.\n"
                              "The Game has been successfully uninstalled.\n");
  EXPECT_EQ(read_file(dir() + "/log"), "P " + root_ + "\nR " + root_ + "\nQ " + root_ + "\n");
  EXPECT_FALSE(exists(root_));
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
  EXPECT_EQ(run_uninstaller({"-l"}).out, "Installed products:\n");
}

TEST_F(Uninstall, OneComponentLeavesTheOthersAndTheirScripts) {
  install(three_components());
  for (const char *n : {"P", "Q", "R"}) {
    file(std::string(n) + "/one");
    file(std::string(n) + "/two");
    script(std::string(n) + "-pre", log_line(n));
  }
  RunResult r = run_uninstaller({"game", "R"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "Component R has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_ + "/R"));
  EXPECT_FALSE(exists(root_ + "/.manifest/scripts/R-pre.sh"));
  EXPECT_TRUE(exists(root_ + "/P/one"));
  EXPECT_TRUE(exists(root_ + "/.manifest/scripts/Q-pre.sh"));
  EXPECT_EQ(manifest_entries(),
            (std::vector<std::string>{"P:P-pre", "P:P", "P:P/one", "P:P/two", "Q:Q-pre", "Q:Q",
                                      "Q:Q/one", "Q:Q/two"}));

  // The default component alone: no line of its own.
  r = run_uninstaller({"game", "Q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header());
  EXPECT_FALSE(exists(root_ + "/Q"));
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"P:P-pre", "P:P", "P:P/one", "P:P/two"}));
  EXPECT_EQ(read_file(dir() + "/log"), "R " + root_ + "\nQ " + root_ + "\n");
}

TEST_F(Uninstall, NestedDirectoriesSpreadOverOptionsGoDeepestFirst) {
  install("  <component name=\"c\" version=\"1\" default=\"yes\">\n"
          "    <option name=\"o1\"><directory>a/b</directory><file>a/b/f</file></option>\n"
          "    <option name=\"o2\"><directory>a</directory><file>a/f</file></option>\n"
          "    <option name=\"o3\"><file>a/b/c/f</file><directory>" + root_ + "/a/b/c</directory>"
          "<directory>a/b/c/d</directory></option>\n"
          "  </component>\n"
          "  <component name=\"keep\" version=\"1\"><option name=\"k\"><file>k</file></option>"
          "</component>\n");
  for (const char *f : {"a/f", "a/b/f", "a/b/c/f", "k"}) file(f);
  make_dirs(root_ + "/a/b/c/d");
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(root_ + "/a"));
  EXPECT_FALSE(exists(root_ + "/uninstall.log"));
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

// A recorded directory that still holds what the product did not record
// stays: said once on standard output, deepest first, with how many items
// keep it (a kept directory keeps its parent too). It is no failure: no
// log, nothing on standard error, status 0.
TEST_F(Uninstall, DirectoriesThatStayAreKeptDeepestFirstThenInTheOrderMet) {
  // Options listed o2, o1: met z/deep, z, m. z and m share a depth.
  install("  <component name=\"c\" version=\"1\" default=\"yes\">\n"
          "    <option name=\"o1\"><directory>m</directory></option>\n"
          "    <option name=\"o2\"><directory>z/deep</directory><directory>z</directory></option>\n"
          "  </component>\n"
          "  <component name=\"keep\" version=\"1\"><option name=\"k\"><file>k</file></option>"
          "</component>\n");
  for (const char *f : {"m/stray", "m/other", "z/deep/stray", "k"}) file(f);
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Kept " + root_ + "/z/deep: 1 item in it is not the product's to remove.\n"
                       "Kept " + root_ + "/z: 1 item in it is not the product's to remove.\n"
                       "Kept " + root_ + "/m: 2 items in it are not the product's to remove.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(exists(root_ + "/uninstall.log"));
  EXPECT_TRUE(exists(root_ + "/z/deep/stray"));
  EXPECT_TRUE(exists(root_ + "/m/stray"));
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

// An item already gone counts as removed: nothing is logged, and the root
// goes with the rest.
TEST_F(Uninstall, MissingItemsCountAsRemovedAndTheRootGoes) {
  std::string outside = dir() + "/target";
  write_file(outside, "keep me");
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/link").c_str()), 0);
  install("  <component name=\"c\" version=\"1\" default=\"yes\">\n"
          "    <option name=\"o\"><file>gone</file><symlink>link</symlink><fifo>pipe</fifo>"
          "<socket>odd</socket></option>\n"
          "  </component>\n");
  ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0644), 0);
  file("odd");
  file("uninstall", deployed_uninstall_script(manifest_));
  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "The Game has been successfully uninstalled.\n");
  // The link went, not what it points to; nothing was logged, so the root
  // went too.
  EXPECT_TRUE(exists(outside));
  EXPECT_FALSE(exists(root_));
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
}

TEST_F(Uninstall, TheRootAndDirectoriesAboveItAreLeftSilently) {
  root_ = dir() + "/games";
  make_dirs(root_);
  make_dirs(dir() + "/ga");  // above /…/games when compared as text
  install("  <component name=\"c\" version=\"1\" default=\"yes\">\n"
          "    <option name=\"o\"><directory>" + root_ + "</directory><directory>" + dir() +
          "</directory><directory>" + dir() + "/ga</directory><directory>/</directory>"
          "<file>f</file></option>\n"
          "  </component>\n"
          "  <component name=\"keep\" version=\"1\"><option name=\"k\"><file>k</file></option>"
          "</component>\n");
  file("f");
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(dir() + "/ga"));
  EXPECT_TRUE(exists(root_ + "/.manifest"));
  EXPECT_FALSE(exists(root_ + "/f"));
  EXPECT_FALSE(exists(root_ + "/uninstall.log"));
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

TEST_F(Uninstall, PackagesAreOnlyAnnounced) {
  install("  <component name=\"c\" version=\"1\" default=\"yes\">\n"
          "    <option name=\"o1\"><rpm version=\"1\" revision=\"2\" autoremove=\"yes\">libfoo</rpm>"
          "</option>\n"
          "    <option name=\"o2\"><rpm>bar-utils</rpm><file>f</file></option>\n"
          "  </component>\n"
          "  <component name=\"keep\" version=\"1\"><option name=\"k\"><file>k</file></option>"
          "</component>\n");
  file("f");
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "Notice: the bar-utils RPM was installed for this product.\n"
                              "Notice: the libfoo RPM was installed for this product.\n");
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

TEST_F(Uninstall, SpeaksTheUsersLanguage) {
  install("  <component name=\"c\" version=\"1\">\n"
          "    <option name=\"o\"><rpm>libfoo</rpm></option>\n"
          "  </component>\n"
          "  <component name=\"keep\" version=\"1\" default=\"yes\"/>\n");
  install_german_catalog(home());
  RunOptions german;
  german.env = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}};
  RunResult r = run_uninstaller({"game", "c"}, german);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Produkt: The Game\nInstalliert in " + root_ +
                       "\nHinweis: Das RPM libfoo wurde für dieses Produkt installiert.\n"
                       "Komponente c wurde erfolgreich deinstalliert.\n");
}

TEST_F(Uninstall, ScriptsRunInTheRootAroundTheRemovalAndTheirFilesGo) {
  // Options listed o2, o1. Pre scripts see the files, post scripts see the
  // directories gone.
  install("  <component name=\"c\" version=\"1\">\n"
          "    <option name=\"o1\"><script type=\"post-uninstall\">o1-post</script>"
          "<directory>d</directory><file>d/f</file>"
          "<script type=\"pre-uninstall\">o1-pre</script></option>\n"
          "    <option name=\"o2\"><script type=\"pre-uninstall\">o2-pre</script></option>\n"
          "    <script type=\"post-uninstall\">c-post</script>\n"
          "    <script type=\"pre-uninstall\">c-pre</script>\n"
          "  </component>\n"
          "  <component name=\"keep\" version=\"1\" default=\"yes\">"
          "<option name=\"k\"><file>k</file></option></component>\n");
  file("d/f");
  file("k");
  auto body = [&](const std::string &tag) {
    return "if [ -e d/f ]; then s=files; elif [ -e d ]; then s=dir; else s=gone; fi\n"
           "echo \"" + tag + " $(pwd) $s\" >> '" + dir() + "/log'\n";
  };
  for (const char *n : {"c-pre", "c-post", "o1-pre", "o1-post", "o2-pre"}) script(n, body(n));
  RunOptions options;
  options.cwd = dir();
  RunResult r = run_uninstaller({"game", "c"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "Component c has been successfully uninstalled.\n");
  const std::string &R = root_;
  EXPECT_EQ(read_file(dir() + "/log"), "c-pre " + R + " files\no2-pre " + R + " files\no1-pre " +
                                           R + " files\nc-post " + R + " gone\no1-post " + R +
                                           " gone\n");
  EXPECT_EQ(list_dir(root_ + "/.manifest/scripts"), std::vector<std::string>{});
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

// No component and no uninstall script: a missing script is no failure, so
// nothing is logged where the command started.
TEST_F(Uninstall, AProductWithoutComponentsOrUninstallScriptLogsNothing) {
  install("");
  std::string cwd = dir() + "/cwd";
  make_dirs(cwd);
  RunOptions options;
  options.cwd = cwd;
  RunResult r = run_uninstaller({"game"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(cwd + "/uninstall.log"));
  EXPECT_FALSE(exists(root_));
}

// A second component flagged default is removed like the others: its files
// must not outlive the registry that knew them.
TEST_F(Uninstall, EveryComponentFlaggedDefaultIsRemoved) {
  install("  <component name=\"A\" version=\"1\" default=\"yes\"><option name=\"a\">"
          "<file>a</file></option></component>\n"
          "  <component name=\"B\" version=\"1\" default=\"yes\"><option name=\"b\">"
          "<file>b</file></option></component>\n");
  file("a");
  file("b");
  file("uninstall", deployed_uninstall_script(manifest_));
  RunResult r = run_uninstaller({"game", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "The Game has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_));
}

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
    nftw(dir().c_str(),
         [](const char *p, const struct stat *st, int type, struct FTW *) {
           if (type == FTW_D) chmod(p, (st->st_mode & 07777) | 0755);
           return 0;
         },
         16, FTW_PHYS);
  }
  std::vector<std::string> wrapper_;
};

TEST_F(UninstallUnprivileged, WithoutWriteAccessNothingIsTouched) {
  install("  <component name=\"c\" version=\"1\" default=\"yes\">\n"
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
  install("  <component name=\"c\" version=\"1\"><option name=\"o\"><file>f</file></option>"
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
  install("  <component name=\"c\" version=\"1\"><option name=\"o\"><file>f</file></option>"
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

// ---- Interruption -----------------------------------------------------------------------

// Relative paths of everything below `root`, the registry's own files aside.
std::set<std::string> on_disk(const std::string &root) {
  static std::set<std::string> *found;
  static size_t prefix;
  std::set<std::string> result;
  found = &result;
  prefix = root.size() + 1;
  nftw(root.c_str(),
       [](const char *p, const struct stat *, int, struct FTW *) {
         std::string path = p;
         if (path.size() < prefix) return 0;
         std::string rel = path.substr(prefix);
         if (rel.rfind(".manifest", 0) == 0 || rel == "uninstall") return 0;
         found->insert(rel);
         return 0;
       },
       16, FTW_PHYS);
  return result;
}

class UninstallInterrupted : public Uninstall, public ::testing::WithParamInterface<int> {};

// The signal is sent by a watcher that the default component's pre-uninstall
// script starts: it waits until the first file of that component is gone,
// so the signal lands while the removal is in full swing.
TEST_P(UninstallInterrupted, ManifestListsExactlyWhatIsStillOnDisk) {
  const int signal_number = GetParam();
  const int kDirs = 200, kFiles = 100;
  std::string main_entries, extra_entries;
  for (int d = 0; d < kDirs; ++d) {
    char dir_name[32];
    snprintf(dir_name, sizeof dir_name, "big/d%03d", d);
    make_dirs(root_ + "/" + dir_name);
    main_entries += std::string("<directory>") + dir_name + "</directory>\n";
    for (int f = 0; f < kFiles; ++f) {
      std::string rel = std::string(dir_name) + "/f" + std::to_string(f);
      write_file(root_ + "/" + rel, "x");
      main_entries += "<file>" + rel + "</file>\n";
    }
  }
  for (int f = 0; f < 20; ++f) {
    file("extra/e" + std::to_string(f));
    extra_entries += "<file>extra/e" + std::to_string(f) + "</file>\n";
  }
  install("<component name=\"extra\" version=\"1\"><option name=\"x\">" + extra_entries +
          "<directory>extra</directory></option>"
          "<script type=\"pre-uninstall\">extra-pre</script></component>\n"
          "<component name=\"main\" version=\"1\" default=\"yes\">"
          "<option name=\"m\"><directory>big</directory>" + main_entries + "</option>"
          "<script type=\"pre-uninstall\">watch</script></component>\n");
  script("extra-pre", "");
  std::string first = root_ + "/big/d000/f0";
  script("watch",
         "p=$PPID\n"
         "while [ \"$(cat /proc/$p/comm 2>/dev/null)\" != zubo_uninstall ]; do\n"
         "  p=$(sed 's/.*) . //' /proc/$p/stat | cut -d' ' -f1)\n"
         "  [ \"${p:-0}\" -gt 1 ] || exit 1\n"
         "done\n"
         "( while [ -e '" + first + "' ] && kill -0 $p; do :; done\n"
         "  kill -" + std::to_string(signal_number) + " $p ) >/dev/null 2>&1 &\n");

  RunResult r = run_uninstaller({"game"});
  ASSERT_EQ(r.status, 128 + signal_number) << r.err;
  EXPECT_EQ(r.err, "Signal " + std::to_string(signal_number) + " caught. Aborting.\n");
  EXPECT_FALSE(exists(first));

  // The manifest is whole, names the product's remaining entries only, and
  // those are exactly the items still on disk.
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  registry_component *main_component = product_first_component(product);
  ASSERT_NE(main_component, nullptr);
  EXPECT_STREQ(component_name(main_component), "main");
  EXPECT_EQ(component_next(main_component), nullptr);  // extra was done
  std::set<std::string> listed;
  for (registry_entry *e = option_first_entry(component_first_option(main_component)); e;
       e = entry_next(e))
    listed.insert(e->path.str());
  registry_close_product(product);
  EXPECT_EQ(listed, on_disk(root_));
  EXPECT_FALSE(exists(root_ + "/.manifest/scripts/extra-pre.sh"));
  EXPECT_TRUE(exists(root_ + "/.manifest/scripts/watch.sh"));
}

INSTANTIATE_TEST_SUITE_P(Signals, UninstallInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &param_info) {
                           return param_info.param == SIGINT ? std::string("SIGINT")
                                                       : std::string("SIGTERM");
                         });

}  // namespace
