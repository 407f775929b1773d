// Removal that can be trusted, through the real binaries on real files:
// nothing is removed through a link that stands where a recorded directory
// was, nor by a ".." path, nor by a script name with a '/'; what was
// already gone counts as removed; what stays makes the run fail, plainly.
// Each case also runs the preview (quarvel uninstall --dry-run), which must
// show the same decisions and change nothing. What stays for another
// product is in uninstall_shared_test.cc, what registration refuses in the
// first place in registration_trust_test.cc.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"
#include "trust_fixture.h"

using namespace quarvel_test;

namespace {

// Both reports must use these exact words: the dotted-path test looks for them in parentheses
// after the path in the preview, and after " : " in standard error and in the log. A change of
// wording in the uninstaller therefore has to be made here too.
const char kDotDot[] = "Not removed: the recorded path has a \"..\" part, which could lead anywhere";

// ---- Never through a link, never out by ".." -------------------------------------------

// The user moved "share" to another disk and left a link in its place: the
// file of the same name behind the link is the user's, not the product's.
TEST_F(Trust, ALinkInPlaceOfARecordedDirectoryIsNeverFollowed) {
  // The directory is recorded before its files, yet the expected report further down has it after
  // them. The file in "deeper" is two levels below the link, and "keep" is an ordinary item that
  // must still go while the others are refused.
  install(R"(  <component name="c" version="1" default="yes">
    <option name="o">
      <directory>share</directory>
      <file>share/data.txt</file>
      <file>share/deeper/more.txt</file>
      <file>keep</file>
    </option>
  </component>
)");
  // Nothing is created at root_/share, since the link takes that name. The two files behind it
  // have the same relative names as the recorded ones, so a removal that followed the link would
  // find both and delete them.
  file(root_ + "/keep");
  file(outside_ + "/share/data.txt", "the user's data");
  file(outside_ + "/share/deeper/more.txt", "more of it");
  ASSERT_EQ(symlink((outside_ + "/share").c_str(), (root_ + "/share").c_str()), 0);
  // For an item below the link the message names the link, share, even when the item is in
  // share/deeper. For the directory itself the item's own path is already the link, so the second
  // text does not repeat it.
  const std::string link_refused =
      "Not removed: " + root_ + "/share is a symbolic link; it is not followed";
  const std::string dir_refused =
      "Not removed: a symbolic link stands in place of the directory; it is not followed";

  // A refusal does not make the preview fail: it reports the plan with status 0, whereas the
  // removal of the same product ends with status 1.
  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(contains(p.out, "refuse  " + root_ + "/share/data.txt (" + link_refused + ")\n"))
      << p.out;
  EXPECT_TRUE(contains(p.out, "refuse  " + root_ + "/share/deeper/more.txt (" + link_refused +
                                  ")\n"));
  EXPECT_TRUE(contains(p.out, "delete  " + root_ + "/keep\n"));
  EXPECT_TRUE(contains(p.out, "refuse  " + root_ + "/share (" + dir_refused + ")\n"));

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  // The two files come in recorded order and the directory last. This same string is expected at
  // the start of standard error and as the complete log, so the two must agree byte for byte.
  std::string lines = root_ + "/share/data.txt : " + link_refused + "\n" + root_ +
                      "/share/deeper/more.txt : " + link_refused + "\n" + root_ + "/share : " +
                      dir_refused + "\n";
  EXPECT_EQ(r.err, lines + "Component c was not completely uninstalled; what stayed is listed in " +
                       log() + "\n" + "The Game was not completely uninstalled; what " +
                       "stayed is listed in " + log() + "\n");
  EXPECT_EQ(read_file(log()), lines);
  EXPECT_EQ(read_file(outside_ + "/share/data.txt"), "the user's data");
  EXPECT_EQ(read_file(outside_ + "/share/deeper/more.txt"), "more of it");
  EXPECT_FALSE(exists(root_ + "/keep"));
  EXPECT_TRUE(exists(root_ + "/share"));  // the user's link stays too
  // The product leaves the registry although the run failed. What stayed behind is from then on
  // known from the log and not from the registry.
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
}

// Items in many directories are deleted on two threads, each directory on
// one of them: the refusals are still reported and logged in the order of
// the entries, and everything else is deleted.
TEST_F(Trust, RefusalsAmongManyDirectoriesAreReportedInEntryOrder) {
  // Each round adds three entries in two directories, so the manifest ends up with 120 items in 80
  // directories, 40 of them refused.
  std::string xml = "  <component name=\"c\" version=\"1\" default=\"yes\">\n    <option name=\"o\">\n";
  const std::string link_refused_tail = " is a symbolic link; it is not followed";
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    // A real directory whose files go, and one the user replaced by a link.
    xml += "      <file>real" + n + "/a</file>\n      <file>real" + n + "/b</file>\n";
    xml += "      <file>moved" + n + "/data</file>\n";
    file(root_ + "/real" + n + "/a");
    file(root_ + "/real" + n + "/b");
    file(outside_ + "/moved" + n + "/data", "the user's " + n);
    ASSERT_EQ(symlink((outside_ + "/moved" + n).c_str(), (root_ + "/moved" + n).c_str()), 0);
    // The expected text grows in the same loop as the manifest, so it is in recorded order by
    // construction. That is not alphabetical order: moved10 comes after moved9, and a report
    // sorted by name would fail.
    lines += root_ + "/moved" + n + "/data : Not removed: " + root_ + "/moved" + n +
             link_refused_tail + "\n";
  }
  xml += "    </option>\n  </component>\n";
  install(xml);

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 1);
  // The whole log is compared as one string, so two refusals that changed places between the
  // threads fail the test just as a missing one does.
  EXPECT_EQ(read_file(log()), lines);
  EXPECT_EQ(r.err, lines + "Component c was not completely uninstalled; what stayed is listed in " +
                       log() + "\n" + "The Game was not completely uninstalled; what " +
                       "stayed is listed in " + log() + "\n");
  // The other half of the check: refusing 40 items must not stop the 80 ordinary files from going,
  // and each user's file still holds its own number, so no content was lost or mixed up.
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    EXPECT_FALSE(exists(root_ + "/real" + n + "/a")) << n;
    EXPECT_FALSE(exists(root_ + "/real" + n + "/b")) << n;
    EXPECT_EQ(read_file(outside_ + "/moved" + n + "/data"), "the user's " + n);
  }
}

// The root's own path may pass through links (the user's layout); below
// it, and from "/" to an absolute item outside it, nothing is followed but
// the last part of a path is the item itself: a link there is deleted, not
// what it points to.
TEST_F(Trust, LinksAboveTheRootAreTheUsersLayoutAndALastLinkIsTheItem) {
  std::string real_root = dir() + "/real-game";
  make_dirs(real_root);
  // rmdir() succeeds only while the root is empty, so the swap for a link has to come before
  // install() and file() put anything there. From here on root_ is a link to real_root.
  ASSERT_EQ(rmdir(root_.c_str()), 0);
  ASSERT_EQ(symlink(real_root.c_str(), root_.c_str()), 0);
  file(outside_ + "/bin/tool");
  file(outside_ + "/target", "pointed at");
  ASSERT_EQ(symlink((outside_ + "/target").c_str(), (outside_ + "/bin/link-to-target").c_str()),
            0);
  // The second, default component has no items. It is there so that removing "c" leaves the
  // product installed, and the output ends with the component's line and not with one for the
  // product.
  install("  <component name=\"c\" version=\"1\"><option name=\"o\">"
          "<directory>lib</directory><file>lib/a.so</file>"
          "<file>" + outside_ + "/bin/tool</file>"
          "<symlink>" + outside_ + "/bin/link-to-target</symlink>"
          "</option></component>\n"
          "  <component name=\"keep\" version=\"1\" default=\"yes\"/>\n");
  // Written through the real path, while the removal works with the path through the link. Both
  // name one file, so the check on real_root below shows that the link above the root was passed
  // through.
  file(real_root + "/lib/a.so");

  RunResult p = preview({"game", "c"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_FALSE(contains(p.out, "refuse")) << p.out;

  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, header() + "Component c has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(real_root + "/lib"));
  // An empty listing means that both the file and the link were deleted. The next check shows that
  // deleting the link did not touch the file it points to.
  EXPECT_EQ(list_dir(outside_ + "/bin"), std::vector<std::string>{});
  EXPECT_EQ(read_file(outside_ + "/target"), "pointed at");
}

// An item outside the root (in a directory that track watched, say) is
// reached from "/" one directory at a time: a recorded parent that was
// replaced by a link (here to the user's own directory, which holds a file
// of the same name) refuses the item, in the preview and in the removal,
// and nothing behind the link is deleted. So does a link higher up, which
// the removal cannot tell from one put there later.
struct OutsideLink {
  const char *name;
  const char *linked;  // the directory below outside_ that becomes a link
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter, and so shows
  // the short name instead of a dump of the struct's bytes.
  friend void PrintTo(const OutsideLink &c, std::ostream *os) { *os << c.name; }
};

class OutsideTheRoot : public Trust, public ::testing::WithParamInterface<OutsideLink> {};

TEST_P(OutsideTheRoot, ALinkInPlaceOfARecordedParentIsNeverFollowed) {
  // The linked directory is either the one that holds the recorded item or one level above it. The
  // recorded path is the same in both cases; what changes is where on the way from "/" the link
  // stands.
  const std::string linked = outside_ + "/" + GetParam().linked;
  const std::string apps = outside_ + "/share/applications";
  const std::string users = dir() + "/users-own";
  install("  <component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
          "<file>own</file><file>" + apps + "/demo.desktop</file>"
          "</option></component>\n");
  file(root_ + "/own");
  // What the link leads to mirrors the recorded layout below it.
  std::string below = apps.substr(linked.size());
  // With "share/applications" linked, `below` is empty and the file is users-own/demo.desktop.
  // With "share" linked it is "/applications", giving users-own/applications/demo.desktop. In both
  // cases the recorded path leads through the link to an existing file, so the refusal cannot come
  // from a missing one.
  file(users + below + "/demo.desktop", "the user's own");
  // Makes the parents alone, because the last name has to stay free for the link: symlink() fails
  // with EEXIST where something already stands.
  make_dirs(linked.substr(0, linked.rfind('/')));
  ASSERT_EQ(symlink(users.c_str(), linked.c_str()), 0);
  // The message names the link that was met, not the item and not its directory. In the higher
  // case that is outside/share, although the item is in outside/share/applications.
  const std::string refused = "Not removed: " + linked + " is a symbolic link; it is not followed";

  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(contains(p.out, "refuse  " + apps + "/demo.desktop (" + refused + ")\n")) << p.out;
  EXPECT_TRUE(contains(p.out, "delete  " + root_ + "/own\n")) << p.out;

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  std::string line = apps + "/demo.desktop : " + refused + "\n";
  EXPECT_EQ(r.err, line + "Component c was not completely uninstalled; what stayed is listed in " +
                       log() + "\nThe Game was not completely uninstalled; what stayed is " +
                       "listed in " + log() + "\n");
  EXPECT_EQ(read_file(log()), line);
  EXPECT_EQ(read_file(users + below + "/demo.desktop"), "the user's own");
  // The ordinary item in the root still goes, so one refused item does not stop the rest of the
  // component.
  EXPECT_FALSE(exists(root_ + "/own"));
}

// "share/applications" is the item's own directory and "share" the one above it. The paths are
// relative to outside_, without a slash at either end, since the test adds the one in front and
// cuts the recorded path by the resulting length.
INSTANTIATE_TEST_SUITE_P(
    Links, OutsideTheRoot,
    ::testing::Values(OutsideLink{"TheItemsDirectory", "share/applications"},
                      OutsideLink{"AHigherOne", "share"}),
    PrintedName());

TEST_F(Trust, PathsWithDotDotAreNeverActedOn) {
  // Three files and one directory show the ".." at the start of a relative path, in its middle,
  // and inside an absolute one. "mine" has no such part and must go, and the default component
  // "base" is not asked for and must keep its file.
  install("  <component name=\"c\" version=\"1\"><option name=\"o\">"
          "<file>../outside/recorded</file>"
          "<file>a/../../outside/through-a</file>"
          "<file>" + root_ + "/../outside/absolute</file>"
          "<directory>../outside/dir</directory>"
          "<file>mine</file>"
          "</option></component>\n"
          "  <component name=\"base\" version=\"1\" default=\"yes\"><option name=\"o\">"
          "<file>base-file</file></option></component>\n");
  // "a" has to exist: the kernel resolves "a/.." only through a real directory. Without it the
  // second path would lead nowhere, and its file would survive whether or not the path was
  // refused.
  make_dirs(root_ + "/a");
  for (const char *name : {"recorded", "through-a", "absolute"}) file(outside_ + "/" + name);
  make_dirs(outside_ + "/dir");
  file(root_ + "/mine");
  file(root_ + "/base-file");
  // The reports show the recorded path joined to the root as it stands, without resolving the
  // "..". "../outside/recorded" is thus shown as root_/../outside/recorded, and the path that was
  // recorded as absolute is shown unchanged.
  std::vector<std::string> refused = {root_ + "/../outside/recorded",
                                      root_ + "/a/../../outside/through-a",
                                      root_ + "/../outside/absolute", root_ + "/../outside/dir"};

  RunResult p = preview({"game", "c"});
  EXPECT_EQ(p.status, 0) << p.err;
  for (const std::string &path : refused)
    EXPECT_TRUE(contains(p.out, "refuse  " + path + " (" + kDotDot + ")\n")) << p.out;
  EXPECT_TRUE(contains(p.out, "delete  " + root_ + "/mine\n"));

  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  std::string lines;
  for (const std::string &path : refused) lines += path + " : " + kDotDot + "\n";
  // There is a line for the component but none for the product, because a single component was to
  // be removed and the product stays installed.
  EXPECT_EQ(r.err, lines + "Component c was not completely uninstalled; what stayed is listed in " +
                       log() + "\n");
  EXPECT_EQ(read_file(log()), lines);
  // All four targets exist and are still there, so it was the form of the path that decided and
  // not the absence of the item.
  EXPECT_EQ(list_dir(outside_),
            (std::vector<std::string>{"absolute", "dir", "recorded", "through-a"}));
  EXPECT_FALSE(exists(root_ + "/mine"));
  EXPECT_TRUE(exists(root_ + "/base-file"));
}

// A script is found by its name in the scripts directory; a name with a '/'
// would run and delete a file elsewhere.
TEST_F(Trust, ScriptNamesWithASlashNeverRunAndAreNeverDeleted) {
  // A file that the script would create if it ran. It is the evidence for "never run", as the
  // script would otherwise leave no trace.
  std::string marker = dir() + "/ran";
  make_dirs(dir() + "/v");
  write_file(dir() + "/v/evil.sh", "#! /bin/sh\ntouch '" + marker + "'\n", 0755);
  // Three steps up from root_/.manifest/scripts lead to .manifest, to the root and then to dir(),
  // so the name with ".sh" added is exactly the executable dir()/v/evil.sh written above. If the
  // name were accepted, there would be something to run and to delete.
  std::string name = "../../../v/evil";
  // The name is recorded twice, once in the option for after the removal and once in the component
  // for before it. That covers both places a script can have, and it is why the log holds the same
  // line twice.
  install("  <component name=\"c\" version=\"1\" default=\"yes\">"
          "<option name=\"o\"><file>f</file>"
          "<script type=\"post-uninstall\">" + name + "</script></option>"
          "<script type=\"pre-uninstall\">" + name + "</script></component>\n");
  file(root_ + "/f");
  std::string shown = root_ + "/.manifest/scripts/" + name + ".sh";
  std::string reason = "Not run and not deleted: a script name must not hold \"/\"";

  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(contains(p.out, "refuse  " + shown + " (" + reason + ")\n")) << p.out;
  // The newline put in front lets one search cover the first line of the output too: without it, a
  // "run " at the very beginning would be missed.
  EXPECT_FALSE(contains("\n" + p.out, "\nrun ")) << p.out;
  // A refusal ends with its reason in parentheses, so a line that ends directly in the script's
  // path would be an action planned for it.
  EXPECT_FALSE(contains(p.out, "evil.sh\n")) << p.out;

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(log()), shown + " : " + reason + "\n" + shown + " : " + reason + "\n");
  EXPECT_FALSE(exists(marker)) << "a script outside the product ran";
  EXPECT_TRUE(exists(dir() + "/v/evil.sh"));
  EXPECT_FALSE(exists(root_ + "/f"));
  EXPECT_TRUE(contains(r.err, "The Game was not completely uninstalled; what stayed is listed in " +
                                  log() + "\n"))
      << r.err;
}

// ---- What is already gone counts as removed ------------------------------------------

TEST_F(Trust, ItemsAlreadyGoneAndNoUninstallScriptStillRemoveEverything) {
  // No file() call follows, so not one recorded item exists when the removal runs. Directory,
  // file, link and FIFO are all recorded, because each kind must count as removed when it is
  // missing.
  install(R"(  <component name="extra" version="1">
    <option name="o">
      <directory>gone-dir</directory>
      <file>gone-dir/file</file>
      <symlink>gone-link</symlink>
      <fifo>gone.fifo</fifo>
    </option>
  </component>
  <component name="base" version="1" default="yes">
    <option name="o"><directory>share</directory><file>share/gone</file></option>
  </component>
)");

  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_FALSE(contains(p.out, "refuse")) << p.out;
  EXPECT_FALSE(contains(p.out, root_ + "/uninstall")) << p.out;
  // The preview still lists a missing item as one to delete. The script "uninstall", which is not
  // recorded here, is not mentioned when it does not exist.
  EXPECT_TRUE(contains(p.out, "delete  " + root_ + "/gone-dir/file\n")) << p.out;

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The component "extra" gets a line of its own, while the default component "base" does not: its
  // removal is covered by the product's line.
  EXPECT_EQ(r.out, header() + "Component extra has been successfully uninstalled.\n"
                              "The Game has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_));
  EXPECT_EQ(list_dir(registry_dir()), std::vector<std::string>{});
}

// ---- No false success ---------------------------------------------------------------

RunOptions as_nobody(const std::string &home) {
  RunOptions options;
  options.env["HOME"] = home;
  options.wrapper = as_account(65534);
  return options;
}

// Cases that need a real permission error. The test process itself stays root and sets up the
// tree; the commands under test run through as_nobody().
class TrustAsUser : public Trust {
 protected:
  void SetUp() override {
    Trust::SetUp();
    // Changing the owner of files and switching users both need root, so the test body is skipped
    // otherwise. A skip in SetUp() keeps GoogleTest from running the body.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as an unprivileged user";
  }
  // Hands the whole scratch tree to the unprivileged user.
  void give_away() {
    // This has to come after the test has made its files: anything written later would belong to
    // root, and the unprivileged run could then fail for a different reason than the one being
    // tested.
    RunResult r = run("chown", {"-R", "65534:65534", dir()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(TrustAsUser, AnItemThatCannotBeDeletedFailsTheRunAndTheOtherComponentIsClean) {
  // "locked" has one item that cannot go and one that can, and "free" has nothing in its way.
  // "base" is never asked for and keeps the product installed through both removals.
  install(R"(  <component name="locked" version="1">
    <option name="o"><directory>ro</directory><file>ro/stuck</file><file>loose</file></option>
  </component>
  <component name="free" version="1">
    <option name="o"><directory>free</directory><file>free/a</file></option>
  </component>
  <component name="base" version="1" default="yes"/>
)");
  file(root_ + "/ro/stuck");
  file(root_ + "/loose");
  file(root_ + "/free/a");
  give_away();
  // Without the write bit the owner can still list and enter the directory but cannot unlink an
  // entry in it. The file's own mode plays no part, because deleting a name changes the directory.
  ASSERT_EQ(chmod((root_ + "/ro").c_str(), 0555), 0);
  RunOptions nobody = as_nobody(home());

  RunResult p = preview({"game", "locked"}, nobody);
  EXPECT_EQ(p.status, 0) << p.err;
  // The preview does not foresee the permission error: it shows the file as one to delete and
  // succeeds. The real run is where the failure comes out.
  EXPECT_TRUE(contains(p.out, "delete  " + root_ + "/ro/stuck\n")) << p.out;

  RunResult r = run_uninstaller({"game", "locked"}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  // Two lines from one cause: the file cannot be unlinked, and its directory is then not empty
  // when its turn comes. strerror() supplies the texts so that they match those of the C library
  // in use.
  std::string lines = root_ + "/ro/stuck : " + strerror(EACCES) + "\n" + root_ + "/ro : " +
                      strerror(ENOTEMPTY) + "\n";
  EXPECT_EQ(r.err, lines + "Component locked was not completely uninstalled; what stayed is "
                           "listed in " + log() + "\n");
  EXPECT_EQ(read_file(log()), lines);
  EXPECT_TRUE(exists(root_ + "/ro/stuck"));
  EXPECT_FALSE(exists(root_ + "/loose"));

  RunResult p2 = preview({"game", "free"}, nobody);
  EXPECT_EQ(p2.status, 0) << p2.err;
  // Compared as a whole: the file comes before its directory, and nothing that the failed run left
  // in the same root appears in this plan.
  EXPECT_EQ(p2.out, "delete  " + root_ + "/free/a\nrmdir   " + root_ + "/free\n");
  RunResult clean = run_uninstaller({"game", "free"}, nobody);
  EXPECT_EQ(clean.status, 0) << clean.err;
  // The failure of the other component does not carry over: this run has an empty standard error,
  // status 0 and its success line.
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.out, header() + "Component free has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_ + "/free"));
}

TEST_F(TrustAsUser, ARegistryLinkThatCannotBeDeletedFailsTheRun) {
  install("  <component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
          "<file>f</file></option></component>\n");
  file(root_ + "/f");
  give_away();
  // The registry link is an entry of this directory, so taking away its write bit makes the link
  // impossible to unlink while everything in the root can still go.
  ASSERT_EQ(chmod(registry_dir().c_str(), 0555), 0);
  RunOptions nobody = as_nobody(home());

  RunResult p = preview({"game"}, nobody);
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(contains(p.out, "purge   " + home() + "/.zubo/installed/game.xml\n")) << p.out;

  RunResult r = run_uninstaller({"game"}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  // These two lines are the whole of standard error, with none about items. By the time the link
  // fails the root is already gone, which the next check confirms, so the message tells the user
  // to look above and names no log.
  EXPECT_EQ(r.err, "Could not delete " + registry_dir() + "/game.xml: " + strerror(EACCES) +
                       "\nThe Game could not be removed from the registry completely; see the "
                       "messages above.\n");
  EXPECT_FALSE(exists(root_));
  EXPECT_TRUE(exists(registry_dir() + "/game.xml"));
}

TEST_F(Trust, AnUnknownComponentFails) {
  // The uninstaller prints its header before it looks for the component, so standard output is not
  // empty on this failure. The preview fails with status 1 as well, unlike for a refused item,
  // because there is nothing to make a plan from.
  install("  <component name=\"c\" version=\"1\" default=\"yes\"/>\n");
  RunResult r = run_uninstaller({"game", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  EXPECT_EQ(r.err, "Unable to find component nosuch\n");
  RunResult p = preview({"game", "nosuch"});
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err, "quarvel: product game has no component nosuch\n");
}

// ---- The root's "uninstall" -------------------------------------------------------------

struct UninstallFileCase {
  const char *name;
  bool deployed;  // written by the deployment (its header lines)
  bool recorded;  // recorded as an item of the product
  // The expected outcome. It is true for one combination alone, a file that is neither deployed
  // nor recorded; either fact by itself is enough for the file to go.
  bool stays;
};

// Ties the table of cases to the Trust fixture, so each combination runs on a tree of its own.
class RootUninstallFile : public Trust, public ::testing::WithParamInterface<UninstallFileCase> {};

TEST_P(RootUninstallFile, GoesOnlyWhenItIsTheDeploymentsScriptOrRecorded) {
  const UninstallFileCase &c = GetParam();
  install(std::string("  <component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                      "<file>f</file>") +
          (c.recorded ? "<file>uninstall</file>" : "") + "</option></component>\n");
  file(root_ + "/f");
  if (c.deployed) {
    // The script is written by the real command and not by the test, so its header lines are the
    // ones that the removal looks for. The product has to be installed first, as the command finds
    // it by name.
    RunResult d = run_quarvel({"deploy", "game", uninstaller_path()});
    ASSERT_EQ(d.status, 0) << d.err;
  } else {
    write_file(root_ + "/uninstall", "#!/bin/sh\necho the user's own tool\n", 0755);
  }

  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 0) << p.err;
  const std::string script = root_ + "/uninstall";
  if (c.stays)
    EXPECT_TRUE(contains(p.out, "keep    " + script +
                                    " (not the script that the deployment wrote for this "
                                    "product)\n"))
        << p.out;
  else
    EXPECT_TRUE(contains(p.out, "delete  " + script + "\n")) << p.out;

  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(exists(script), c.stays);
  // Keeping the file keeps the root too, so the run has to say so and still succeed. In the other
  // cases the root itself must be gone, which shows that nothing else was left in it.
  if (c.stays) {
    // The user's file keeps the root, which is said, and is no failure.
    EXPECT_EQ(read_file(script), "#!/bin/sh\necho the user's own tool\n");
    EXPECT_EQ(r.out, header() + "Kept " + root_ +
                         ": 1 item in it is not the product's to remove.\n"
                         "The Game has been successfully uninstalled.\n");
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.out, header() + "The Game has been successfully uninstalled.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(root_));
  }
}

// The order of the flags is deployed, recorded, stays. The third case is the user's own file
// listed in the manifest: once it is recorded, it is removed although the deployment did not write
// it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RootUninstallFile,
    ::testing::Values(UninstallFileCase{"Deployed", true, false, false},
                      UninstallFileCase{"UsersOwn", false, false, true},
                      UninstallFileCase{"UsersOwnButRecorded", false, true, false},
                      UninstallFileCase{"DeployedAndRecorded", true, true, false}),
    [](const ::testing::TestParamInfo<UninstallFileCase> &param_info) {
      return std::string(param_info.param.name);
    });

// A pre-uninstall script moves the root away and leaves a link to the
// user's own directory in its place: the removal goes on in the directory
// it started with and never reaches through the link.
TEST_F(Trust, ARootReplacedByALinkDuringTheRemovalIsNotFollowed) {
  install(R"(  <component name="c" version="1" default="yes">
    <script type="pre-uninstall">swap</script>
    <option name="o"><directory>share</directory><file>share/data.txt</file></option>
  </component>
)");
  file(root_ + "/share/data.txt", "the product's");
  // The file has the same path below outside_ as the product's file has below the root. After the
  // swap, root_/share/data.txt names this one, and a removal that resolved the path again from "/"
  // would delete it.
  file(outside_ + "/share/data.txt", "the user's data");
  file(root_ + "/.manifest/scripts/swap.sh",
       "mv '" + root_ + "' '" + root_ + ".moved' && ln -s '" + outside_ + "' '" + root_ + "'\n");
  // Status and output are not compared, only printed on a failure. What the case settles is which
  // of the two files the removal reached.
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(read_file(outside_ + "/share/data.txt"), "the user's data") << r.out << r.err;
  // The product's file is gone from the directory's new place. This matters as much as the check
  // before it: a removal that just stopped after the swap would leave the user's file alone too,
  // but would leave this one as well.
  EXPECT_FALSE(exists(root_ + ".moved/share/data.txt")) << r.out << r.err;
}

// ---- What stands at uninstall.log -------------------------------------------------------

// Something else in the root under the log's name: a link is never written
// through and a FIFO never waited on (the run's time limit ends a hang);
// the failure lines still reach standard error.
struct LogStandIn {
  const char *label;
  std::function<void(const std::string &log, const std::string &home)> make;
  // One of the S_IF constants. It is compared with the type bits of lstat(), so a link counts as a
  // link and not as what it leads to.
  mode_t type;  // what stays at the log's path
};

// In each case something other than a regular file stands at the log's path before the removal
// starts.
class LogStandIns : public Trust, public ::testing::WithParamInterface<LogStandIn> {};

TEST_P(LogStandIns, AreNeitherFollowedNorWaitedOn) {
  // A recorded path with a ".." part is refused: a failure that is logged.
  install("  <component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
          "<file>d/../x</file></option></component>\n");
  write_file(home() + "/notes.txt", "mine\n");
  // Comes after install() so that the root is complete, and before the run so that the uninstaller
  // meets the object when it wants to write its first failure line.
  GetParam().make(log(), home());

  RunOptions options;
  options.time_limit = 60;
  RunResult r = run_uninstaller({"game"}, options);
  // The refusal makes the status 1, not the 137 of a run that hung until
  // the time limit.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, root_ + "/d/../x : Not removed: ")) << r.err;
  EXPECT_EQ(read_file(home() + "/notes.txt"), "mine\n");
  // The dangling link points to this name. Opening the log through the link with O_CREAT would
  // create the file, so its absence shows that the link was not followed.
  EXPECT_FALSE(exists(home() + "/new.txt"));
  struct stat st;
  ASSERT_EQ(lstat(log().c_str(), &st), 0);
  // S_IFMT masks out the permission bits and leaves the type. If the object had been replaced by a
  // new log, the type would be that of a regular file.
  EXPECT_EQ(st.st_mode & S_IFMT, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LogStandIns,
    ::testing::Values(LogStandIn{"LinkToTheUsersFile",
                                 [](const std::string &log, const std::string &home) {
                                   ASSERT_EQ(symlink((home + "/notes.txt").c_str(), log.c_str()),
                                             0);
                                 },
                                 S_IFLNK},
                      LogStandIn{"DanglingLink",
                                 [](const std::string &log, const std::string &home) {
                                   ASSERT_EQ(symlink((home + "/new.txt").c_str(), log.c_str()), 0);
                                 },
                                 S_IFLNK},
                      LogStandIn{"Fifo",
                                 [](const std::string &log, const std::string &) {
                                   ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
                                 },
                                 S_IFIFO}),
    [](const ::testing::TestParamInfo<LogStandIn> &param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
