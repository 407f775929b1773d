// quarvel uninstall --dry-run through the real binary: its exact output, that
// it changes nothing, and that the real uninstall then does what it said
// (every step it listed, in the same order for the scripts, and nothing
// else), for a whole product and for one component.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

// Components "addon" and "main" (the default). Every script appends its name
// to the log; "data" holds a file the registry does not know, so it stays,
// and so does the root that holds it;
// "missing" is recorded but already gone. A directory above the root and the
// root itself are recorded too.
const char *kGame = R"(  <component name="main" version="1" default="yes">
    <option name="core">
      <directory>ABOVE</directory>
      <directory>ROOT</directory>
      <directory>lib</directory>
      <directory>lib/sub</directory>
      <file>lib/sub/a.so</file>
      <symlink>lib/link</symlink>
      <fifo>run.fifo</fifo>
      <directory>data</directory>
      <rpm version="1" revision="1" autoremove="no">libgame</rpm>
      <script type="pre-uninstall">core-pre</script>
      <script type="post-uninstall">core-post</script>
    </option>
    <script type="pre-uninstall">main-pre</script>
    <script type="post-uninstall">main-post</script>
  </component>
  <component name="addon" version="1">
    <option name="levels">
      <directory>levels</directory>
      <file>levels/one</file>
      <file>missing</file>
    </option>
  </component>
)";

struct Step {
  std::string action, path, why;  // `why`: what stands in parentheses after the path
};

std::vector<Step> parse_steps(const std::string &text) {
  std::vector<Step> steps;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_GE(line.size(), 9u) << line;
    if (line.size() < 9) continue;
    std::string action = line.substr(0, 8);
    action.erase(action.find_last_not_of(' ') + 1);
    std::string path = line.substr(8), why;
    if ((action == "keep" || action == "refuse") && path.back() == ')') {
      size_t open = path.rfind(" (");
      why = path.substr(open + 2, path.size() - open - 3);
      path.erase(open);
    }
    steps.push_back({action, path, why});
  }
  return steps;
}

// "/./" steps taken out, as a walk of the tree names the same path.
std::string plain(std::string path) { return replace_all(path, "/./", "/"); }

std::set<std::string> keys(const std::map<std::string, std::string> &tree) {
  std::set<std::string> out;
  for (const auto &[path, state] : tree) out.insert(path);
  return out;
}

class CliPreview : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    above_ = dir() + "/opt";
    root_ = above_ + "/game";
    log_ = dir() + "/scripts.log";
    std::string xml = replace_all(replace_all(kGame, "ABOVE", above_), ">ROOT<", ">" + root_ + "<");
    manifest_ = install_manifest("game", root_, product_xml("game", root_, xml, "The Game"));
    make_dirs(root_ + "/lib/sub");
    make_dirs(root_ + "/levels");
    make_dirs(root_ + "/data");
    write_file(root_ + "/lib/sub/a.so", "so");
    ASSERT_EQ(symlink("sub/a.so", (root_ + "/lib/link").c_str()), 0);
    ASSERT_EQ(mkfifo((root_ + "/run.fifo").c_str(), 0644), 0);
    write_file(root_ + "/data/keep", "not recorded");
    write_file(root_ + "/levels/one", "1");
    write_file(root_ + "/uninstall", deployed_uninstall_script(manifest_), 0755);
    for (const char *name : {"core-pre", "core-post", "main-pre", "main-post"})
      write_file(script_file(name), "#! /bin/sh\necho " + std::string(name) + " >> '" + log_ + "'\n",
                 0755);
  }
  std::string script_file(const std::string &name) const {
    return root_ + "/.manifest/scripts/" + name + ".sh";
  }

  // Runs the preview (text and JSON), checks that it changed nothing, then
  // runs the real uninstall and checks that it did what the preview said.
  void compare_with_real_uninstall(const std::vector<std::string> &component) {
    auto before = snapshot_tree(dir());
    std::vector<std::string> args = {"uninstall", "--dry-run", "game"};
    args.insert(args.end(), component.begin(), component.end());
    RunResult preview = run_quarvel(args);
    ASSERT_EQ(preview.status, 0) << preview.err;
    args.push_back("--json");
    RunResult preview_json = run_quarvel(args);
    ASSERT_EQ(preview_json.status, 0) << preview_json.err;
    EXPECT_EQ(snapshot_tree(dir()), before) << "the preview changed something";
    EXPECT_FALSE(exists(log_)) << "the preview ran a script";

    std::vector<Step> steps = parse_steps(preview.out);
    json steps_json = json::parse(preview_json.out)["steps"];
    ASSERT_EQ(steps_json.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps_json[i]["action"], steps[i].action) << i;
      EXPECT_EQ(steps_json[i]["path"], steps[i].path) << i;
    }

    std::vector<std::string> real_args = {"game"};
    real_args.insert(real_args.end(), component.begin(), component.end());
    RunResult real = run_uninstaller(real_args);
    ASSERT_EQ(real.status, 0) << real.err;
    auto after = snapshot_tree(dir());

    // The scripts ran in the order listed.
    std::string ran;
    for (const Step &s : steps)
      if (s.action == "run")
        ran += s.path.substr(s.path.rfind('/') + 1, s.path.size() - s.path.rfind('/') - 4) + "\n";
    EXPECT_EQ(read_file(log_), ran);

    // The removals that failed are the ones the real run reported.
    std::set<std::string> reported;
    std::istringstream err(real.err);
    for (std::string line; std::getline(err, line);)
      if (size_t colon = line.find(" : "); colon != std::string::npos)
        reported.insert(line.substr(0, colon));

    std::set<std::string> planned, left;
    for (const Step &s : steps) {
      if (s.action == "delete" || s.action == "rmdir" || s.action == "purge" ||
          s.action == "prune")
        planned.insert(plain(s.path));
      if (s.action == "leave") left.insert(s.path);
      if (s.action == "package") {
        EXPECT_NE(real.out.find("Notice: the " + s.path + " RPM was installed"),
                  std::string::npos);
      }
    }
    std::set<std::string> removed;
    for (const std::string &p : keys(before))
      if (after.count(p) == 0) removed.insert(p);
    std::set<std::string> expected;
    for (const std::string &p : planned)
      if (before.count(p) != 0 && reported.count(p) == 0) expected.insert(p);
    EXPECT_EQ(removed, expected);
    // A directory the preview keeps stays, and the removal says so with the
    // same count; it is no failure.
    for (const Step &s : steps) {
      if (s.action != "keep") continue;
      EXPECT_TRUE(exists(s.path)) << s.path;
      EXPECT_NE(real.out.find("Kept " + s.path + ": " + s.why + ".\n"), std::string::npos)
          << s.path << "\n"
          << real.out;
    }
    EXPECT_FALSE(exists(root_ + "/uninstall.log"));
    for (const std::string &p : left) EXPECT_TRUE(exists(p)) << p;
    for (const std::string &p : reported) EXPECT_TRUE(planned.count(p) != 0) << p;
  }

  std::string above_, root_, log_, manifest_;
};

TEST_F(CliPreview, ProductPreviewListsEveryStepInOrder) {
  RunResult r = run_quarvel({"uninstall", "--dry-run", "game"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string R = root_, S = root_ + "/.manifest/scripts/";
  EXPECT_EQ(r.out, "delete  " + R + "/levels/one\n"
                   "delete  " + R + "/missing\n"
                   "rmdir   " + R + "/levels\n"
                   "run     " + S + "main-pre.sh\n"
                   "run     " + S + "core-pre.sh\n"
                   "leave   " + above_ + "\n"
                   "leave   " + R + "\n"
                   "delete  " + R + "/lib/sub/a.so\n"
                   "delete  " + R + "/lib/link\n"
                   "delete  " + R + "/run.fifo\n"
                   "package libgame\n"
                   "rmdir   " + R + "/lib/sub\n"
                   "rmdir   " + R + "/lib\n"
                   "keep    " + R + "/data (1 item in it is not the product's to remove)\n"
                   "run     " + S + "main-post.sh\n"
                   "run     " + S + "core-post.sh\n"
                   "purge   " + S + "core-pre.sh\n"
                   "purge   " + S + "core-post.sh\n"
                   "purge   " + S + "main-post.sh\n"
                   "purge   " + S + "main-pre.sh\n"
                   "delete  " + R + "/uninstall\n"
                   "purge   " + manifest_ + "\n"
                   "prune   " + R + "/.manifest/scripts\n"
                   "prune   " + R + "/.manifest\n"
                   "keep    " + R + " (1 item in it is not the product's to remove)\n"
                   // The registry link's path as the user would write it, without the
                   // "/./" that the registry base "." leaves in it.
                   "purge   " + home() + "/.zubo/installed/game.xml\n");

  RunResult j = run_quarvel({"uninstall", "--dry-run", "--json", "game"});
  ASSERT_EQ(j.status, 0);
  json preview = json::parse(j.out);
  EXPECT_EQ(preview["product"], "game");
  EXPECT_TRUE(preview["component"].is_null());
  EXPECT_EQ(preview["steps"][3], json({{"action", "run"},
                                       {"path", S + "main-pre.sh"},
                                       {"phase", "pre-uninstall"}}));
  EXPECT_EQ(preview["steps"][14]["phase"], "post-uninstall");
}

TEST_F(CliPreview, ComponentPreviewEndsWithItsScriptFiles) {
  RunResult r = run_quarvel({"uninstall", "--dry-run", "game", "addon"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "delete  " + root_ + "/levels/one\n"
                   "delete  " + root_ + "/missing\n"
                   "rmdir   " + root_ + "/levels\n");
  r = run_quarvel({"uninstall", "--dry-run", "game", "main"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Step> steps = parse_steps(r.out);
  ASSERT_EQ(steps.size(), 17u) << r.out;
  EXPECT_EQ(steps.back().action, "purge");
  EXPECT_EQ(steps.back().path, script_file("main-pre"));
}

TEST_F(CliPreview, WholeProductPreviewIsWhatTheRealUninstallDoes) {
  compare_with_real_uninstall({});
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
}

TEST_F(CliPreview, ComponentPreviewIsWhatTheRealUninstallDoes) {
  compare_with_real_uninstall({"main"});
  // The manifest stays, without the component.
  std::string xml = read_file(manifest_);
  EXPECT_EQ(xml.find("\"main\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("\"addon\""), std::string::npos) << xml;
}

TEST_F(CliPreview, AComponentThatIsNotThereIsAnError) {
  RunResult r = run_quarvel({"uninstall", "--dry-run", "game", "Main"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarvel: product game has no component Main\n");
  r = run_quarvel({"uninstall", "--dry-run", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel: cannot open product nothing\n");
}

// Root passes every permission check, so this runs as the user 65534.
TEST_F(CliPreview, WithoutWriteAccessItStopsAsTheUninstallWould) {
  RunOptions options;
  if (geteuid() == 0) {
    options.wrapper = as_account(65534);
    RunResult probe = run("true", {}, options);
    if (probe.status != 0)
      GTEST_SKIP() << "cannot run as an unprivileged user (setpriv failed: " << probe.err << ")";
  }
  // The unprivileged user may read the tree, not write to it.
  nftw(dir().c_str(),
       [](const char *p, const struct stat *st, int type, struct FTW *) {
         if (type == FTW_D) chmod(p, (st->st_mode & 07777) | 0755);
         return 0;
       },
       16, FTW_PHYS);
  auto before = snapshot_tree(dir());
  RunResult r = run_quarvel({"uninstall", "--dry-run", manifest_}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No write access to the installation directory.\nAborting.\n");
  EXPECT_EQ(snapshot_tree(dir()), before);
}

}  // namespace

namespace {

// A link in place of a directory refuses every file recorded below it,
// each with the same reason, also when steps of other directories and
// other refusals come between them.
TEST_F(CliPreview, ALinkOnTheWayRefusesEveryFileBelowIt) {
  std::string root = dir() + "/linked";
  const char *xml = R"(  <component name="main" version="1" default="yes">
    <option name="o">
      <file>way/a</file>
      <file>way/b</file>
      <file>real/c</file>
      <file>way/d</file>
      <file>real/../f</file>
      <file>way/e</file>
      <file>real/g</file>
    </option>
  </component>
)";
  install_manifest("linked", root, product_xml("linked", root, xml, "Linked"));
  make_dirs(root + "/real");
  make_dirs(dir() + "/elsewhere");
  for (const char *name : {"a", "b", "d", "e"}) write_file(dir() + "/elsewhere/" + name, "x");
  for (const char *name : {"c", "g"}) write_file(root + "/real/" + name, "x");
  ASSERT_EQ(symlink((dir() + "/elsewhere").c_str(), (root + "/way").c_str()), 0);
  RunResult r = run_quarvel({"uninstall", "--dry-run", "linked"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Step> steps = parse_steps(r.out);
  ASSERT_GE(steps.size(), 7u) << r.out;
  const std::string link_reason = steps[0].why;
  EXPECT_NE(link_reason.find(root + "/way is a symbolic link"), std::string::npos) << r.out;
  std::vector<std::pair<std::string, std::string>> expected = {
      {"refuse", root + "/way/a"}, {"refuse", root + "/way/b"}, {"delete", root + "/real/c"},
      {"refuse", root + "/way/d"}, {"refuse", root + "/real/../f"},
      {"refuse", root + "/way/e"}, {"delete", root + "/real/g"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(steps[i].action, expected[i].first) << i << "\n" << r.out;
    EXPECT_EQ(steps[i].path, expected[i].second) << i;
    if (steps[i].path.find("/way/") != std::string::npos) {
      EXPECT_EQ(steps[i].why, link_reason) << i;
    }
  }
  EXPECT_NE(steps[4].why, link_reason);
}

}  // namespace
