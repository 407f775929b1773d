// Whole removals through the real zubo_uninstall binary on real files: a
// product or one component, directories deepest first, what stays and what
// counts as removed, packages announced, the user's language, and the
// scripts around the removal.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "uninstall_fixture.h"

using namespace quarvel_test;

namespace {

// Components in the file: R, Q (default), P; so listed P, Q, R.
std::string three_components(const std::string &extra = "") {
  std::string xml;
  for (const char *name : {"R", "Q", "P"}) {
    std::string n = name;
    // The directory is recorded ahead of the files in it, so a removal that simply followed the
    // manifest's order would meet it while it still holds one and two.
    xml += "  <component name=\"" + n + "\" version=\"1\"" + (n == "Q" ? " default=\"yes\"" : "") +
           ">\n" + "    <option name=\"" + n + "-opt\">\n" + "      <directory>" + n +
           "</directory>\n" + "      <file>" + n + "/one</file>\n" + "      <file>" + n +
           "/two</file>\n" + "    </option>\n" + "    <script type=\"pre-uninstall\">" + n +
           "-pre</script>\n" + "  </component>\n";
  }
  return xml + extra;
}

// The default component goes last even though the listed order is P, Q, R: P and R are removed
// first, then Q. The scripts' log is what shows this, since standard output has no line for Q.
TEST_F(Uninstall, WholeProductRemovesEveryComponentTheDefaultLast) {
  install(three_components());
  for (const char *n : {"P", "Q", "R"}) {
    file(std::string(n) + "/one");
    file(std::string(n) + "/two");
    script(std::string(n) + "-pre", log_line(n));
  }
  // The root can go only if nothing is left in it. The script has to be the one deployed for this
  // manifest, because the removal deletes "uninstall" when it runs the product being removed.
  file("uninstall", deployed_uninstall_script(manifest_));

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Q gets no line of its own. The closing product line covers it.
  EXPECT_EQ(r.out, header() +
                       "Component P has been successfully uninstalled.\n"
                       "Component R has been successfully uninstalled.\n"
                       "The Game has been successfully uninstalled.\n");
  // The log lies in dir(), beside the root and not in it, so it can still be read after the root
  // is gone.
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
  // Entries read as component:item in listed order, not file order: P comes first although the
  // manifest holds it last, and the script comes before the directory and files that are written
  // above it.
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"P:P-pre", "P:P", "P:P/one", "P:P/two",
                                                          "Q:Q-pre", "Q:Q", "Q:Q/one", "Q:Q/two"}));

  // The default component alone: no line of its own.
  r = run_uninstaller({"game", "Q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header());
  EXPECT_FALSE(exists(root_ + "/Q"));
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"P:P-pre", "P:P", "P:P/one", "P:P/two"}));
  // Both runs append to the one log: R from the first, Q from the second. P is absent because its
  // pre-uninstall script must not run while P stays.
  EXPECT_EQ(read_file(dir() + "/log"), "R " + root_ + "\nQ " + root_ + "\n");
}

TEST_F(Uninstall, NestedDirectoriesSpreadOverOptionsGoDeepestFirst) {
  // Options are listed in reverse, so the directories are met as a/b/c, a/b/c/d, a, a/b. Taken in
  // that order, a/b/c would still hold d. By depth they go a/b/c/d, a/b/c, a/b, a. One path is
  // absolute and the rest are relative, so depths compare correctly only once both forms are
  // brought to the same base.
  install(
      "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
      "    <option name=\"o1\"><directory>a/b</directory><file>a/b/f</file></option>\n"
      "    <option name=\"o2\"><directory>a</directory><file>a/f</file></option>\n"
      "    <option name=\"o3\"><file>a/b/c/f</file><directory>" +
      root_ +
      "/a/b/c</directory>"
      "<directory>a/b/c/d</directory></option>\n"
      "  </component>\n"
      "  <component name=\"keep\" version=\"1\"><option name=\"k\"><file>k</file></option>"
      "</component>\n");
  for (const char *f : {"a/f", "a/b/f", "a/b/c/f", "k"}) file(f);
  // No file lies in a/b/c/d, so it has to be made separately. Without it the deepest level would
  // merely count as already gone.
  make_dirs(root_ + "/a/b/c/d");
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // This is the check on the order: a directory tried before its children would be kept, and its
  // parents with it, up to a.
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
  install(
      "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
      "    <option name=\"o1\"><directory>m</directory></option>\n"
      "    <option name=\"o2\"><directory>z/deep</directory><directory>z</directory></option>\n"
      "  </component>\n"
      "  <component name=\"keep\" version=\"1\"><option name=\"k\"><file>k</file></option>"
      "</component>\n");
  for (const char *f : {"m/stray", "m/other", "z/deep/stray", "k"}) file(f);
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // z has no stray of its own: its 1 item is deep, kept just before. m holds stray and other,
  // hence 2 items and the plural wording. By name m would precede z, so this order comes from the
  // options. Searching for the three lines as one string also means that nothing may come between
  // them.
  EXPECT_NE(r.out.find("Kept " + root_ +
                       "/z/deep: 1 item in it is not the product's to remove.\n"
                       "Kept " +
                       root_ +
                       "/z: 1 item in it is not the product's to remove.\n"
                       "Kept " +
                       root_ + "/m: 2 items in it are not the product's to remove.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(exists(root_ + "/uninstall.log"));
  EXPECT_TRUE(exists(root_ + "/z/deep/stray"));
  EXPECT_TRUE(exists(root_ + "/m/stray"));
  // The kept directories stay on disk but leave the registry with their component, so a later
  // removal no longer knows them.
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

// An item already gone counts as removed: nothing is logged, and the root
// goes with the rest.
TEST_F(Uninstall, MissingItemsCountAsRemovedAndTheRootGoes) {
  // The target lies outside the root, so the removal of the root cannot take it along and hide a
  // link that was followed.
  std::string outside = dir() + "/target";
  write_file(outside, "keep me");
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/link").c_str()), 0);
  install(
      "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
      "    <option name=\"o\"><file>gone</file><symlink>link</symlink><fifo>pipe</fifo>"
      "<socket>odd</socket></option>\n"
      "  </component>\n");
  // Creation is asserted because a pipe that was never made would count as already gone, and the
  // test would pass without removing one.
  ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0644), 0);
  // This is a regular file recorded as a socket. The root must still go, so the removal may not
  // insist that an item is of the recorded kind.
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
  // The root is changed before install() so that the manifest, the files and the checks below all
  // use the new one.
  root_ = dir() + "/games";
  make_dirs(root_);
  make_dirs(dir() + "/ga");  // above /…/games when compared as text
  install(
      "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
      "    <option name=\"o\"><directory>" +
      root_ + "</directory><directory>" + dir() + "</directory><directory>" + dir() +
      "/ga</directory><directory>/</directory>"
      "<file>f</file></option>\n"
      "  </component>\n"
      "  <component name=\"keep\" version=\"1\"><option name=\"k\"><file>k</file></option>"
      "</component>\n");
  file("f");
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // ga is empty, so an attempt to remove it would have succeeded. It survives because the removal
  // skips it.
  EXPECT_TRUE(exists(dir() + "/ga"));
  EXPECT_TRUE(exists(root_ + "/.manifest"));
  EXPECT_FALSE(exists(root_ + "/f"));
  EXPECT_FALSE(exists(root_ + "/uninstall.log"));
  // The skipped directories lose their records all the same: none of the four is left in the
  // manifest.
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

TEST_F(Uninstall, PackagesAreOnlyAnnounced) {
  // The attributes of libfoo, autoremove="yes" among them, change nothing: it gets the same notice
  // as the plain bar-utils entry.
  install(
      "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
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
  // The notices follow the listed order of the options, o2 before o1, so bar-utils comes first.
  EXPECT_EQ(r.out, header() +
                       "Notice: the bar-utils RPM was installed for this product.\n"
                       "Notice: the libfoo RPM was installed for this product.\n");
  EXPECT_EQ(manifest_entries(), (std::vector<std::string>{"keep:k"}));
}

TEST_F(Uninstall, SpeaksTheUsersLanguage) {
  // c is deliberately not the default component: a default one gets no success line, and that
  // sentence would then go unchecked in German.
  install(
      "  <component name=\"c\" version=\"1\">\n"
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
  install(
      "  <component name=\"c\" version=\"1\">\n"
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
  // The probe uses relative paths, so it finds d only when the script runs in the root. It tests
  // d/f before d to tell three states apart; "dir" would mean a script ran between the deletion of
  // the file and that of its directory. The log path is absolute to keep the log out of the root.
  auto body = [&](const std::string &tag) {
    return "if [ -e d/f ]; then s=files; elif [ -e d ]; then s=dir; else s=gone; fi\n"
           "echo \"" +
           tag + " $(pwd) $s\" >> '" + dir() + "/log'\n";
  };
  for (const char *n : {"c-pre", "c-post", "o1-pre", "o1-post", "o2-pre"}) script(n, body(n));
  RunOptions options;
  // The command starts outside the root, so the root printed by pwd shows that the uninstaller
  // changed directory for the scripts.
  options.cwd = dir();
  RunResult r = run_uninstaller({"game", "c"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "Component c has been successfully uninstalled.\n");
  const std::string &R = root_;
  // The component's own script comes before those of its options, in both phases. o1-pre runs last
  // of the pre scripts and still sees the files, so no deletion starts until all of them are done.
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
  // A fresh directory as the starting point means that a log found there could come from this run
  // alone.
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
  install(
      "  <component name=\"A\" version=\"1\" default=\"yes\"><option name=\"a\">"
      "<file>a</file></option></component>\n"
      "  <component name=\"B\" version=\"1\" default=\"yes\"><option name=\"b\">"
      "<file>b</file></option></component>\n");
  file("a");
  file("b");
  file("uninstall", deployed_uninstall_script(manifest_));
  RunResult r = run_uninstaller({"game", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Neither A nor B gets a line, since both are flagged default.
  EXPECT_EQ(r.out, header() + "The Game has been successfully uninstalled.\n");
  // A file left behind by either component would keep the root, so this one check covers both a
  // and b.
  EXPECT_FALSE(exists(root_));
}

}  // namespace
