// quarvel uninstall without --dry-run is zubo_uninstall's removal: the same
// product, installed twice in the same place, is removed once by each
// command, and the two runs must print the same lines on the same streams,
// end with the same status and leave the same files behind.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

// "main" (the default) runs a script before and after; "addon" is removed
// on its own. The root also holds a file that the registry does not know,
// so it stays and the removal says so.
const char *kGame = R"(  <component name="main" version="1" default="yes">
    <option name="core">
      <directory>bin</directory>
      <file>bin/game</file>
    </option>
    <script type="pre-uninstall">before</script>
    <script type="post-uninstall">after</script>
  </component>
  <component name="addon" version="1">
    <option name="levels">
      <directory>levels</directory>
      <file>levels/one</file>
    </option>
  </component>
)";

struct Case {
  const char *name;
  // Arguments after the product (after "uninstall" for quarvel).
  std::vector<std::string> args;
  // Changes the freshly installed product before each command runs.
  std::function<void(const std::string &root, const std::string &manifest)> change;
  int status;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const auto kUnchanged = [](const std::string &, const std::string &) {};

const Case kCases[] = {
    {"WholeProduct", {"game"}, kUnchanged, 0},
    {"Component", {"game", "addon"}, kUnchanged, 0},
    {"DefaultComponent", {"game", "main"}, kUnchanged, 0},
    {"EmptyComponentMeansTheWholeProduct", {"game", ""}, kUnchanged, 0},
    {"ByTheManifestsPath", {"MANIFEST"}, kUnchanged, 0},
    {"UnknownComponent", {"game", "nope"}, kUnchanged, 1},
    {"UnknownProduct", {"nothing"}, kUnchanged, 1},
    {"ManifestGone",
     {"game"},
     [](const std::string &, const std::string &manifest) { unlink(manifest.c_str()); },
     1},
    {"RootThatOthersCanWrite",
     {"game"},
     [](const std::string &root, const std::string &) { chmod(root.c_str(), 0777); },
     1},
    {"AnItemThatCannotBeRemoved",
     {"game", "addon"},
     [](const std::string &root, const std::string &) {
       // A directory in place of the recorded file: not the product's to
       // take, and the run fails.
       unlink((root + "/levels/one").c_str());
       make_dirs(root + "/levels/one/inside");
     },
     1},
};

class CliUninstall : public TempHome, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/opt/game";
    manifest_ = root_ + "/.manifest/game.xml";
    log_ = dir() + "/scripts.log";
  }

  // Installs the product afresh, always at the same paths.
  void install() {
    remove_tree(dir() + "/opt");
    remove_tree(home() + "/.zubo");
    unlink(log_.c_str());
    install_manifest("game", root_, product_xml("game", root_, kGame, "The Game"));
    make_dirs(root_ + "/bin");
    make_dirs(root_ + "/levels");
    write_file(root_ + "/bin/game", "game");
    write_file(root_ + "/levels/one", "1");
    write_file(root_ + "/notes", "the user's own");
    for (const char *name : {"before", "after"})
      write_file(root_ + "/.manifest/scripts/" + name + ".sh",
                 "#! /bin/sh\necho " + std::string(name) + " >> '" + log_ + "'\n", 0755);
    GetParam().change(root_, manifest_);
  }

  std::vector<std::string> arguments() const {
    std::vector<std::string> args = GetParam().args;
    if (args[0] == "MANIFEST") args[0] = manifest_;
    return args;
  }

  // What a run left: every path below the scratch directory but the log,
  // and what the scripts wrote to it.
  struct Left {
    std::set<std::string> paths;
    std::string log;
  };
  Left left() const {
    Left l;
    for (const auto &[path, state] : snapshot_tree(dir()))
      if (path != log_) l.paths.insert(path);
    l.log = read_file(log_);
    return l;
  }

  std::string root_, manifest_, log_;
};

TEST_P(CliUninstall, RemovesAsZuboUninstallDoes) {
  install();
  RunResult zubo = run_uninstaller(arguments());
  Left after_zubo = left();

  install();
  std::vector<std::string> args = {"uninstall"};
  for (const std::string &a : arguments()) args.push_back(a);
  RunResult quarvel = run_quarvel(args);
  Left after_quarvel = left();

  EXPECT_EQ(zubo.status, GetParam().status) << zubo.err;
  EXPECT_NE(zubo.out + zubo.err, "");
  EXPECT_EQ(quarvel.status, zubo.status);
  EXPECT_EQ(quarvel.out, zubo.out);
  EXPECT_EQ(quarvel.err, zubo.err);
  EXPECT_EQ(after_quarvel.paths, after_zubo.paths);
  EXPECT_EQ(after_quarvel.log, after_zubo.log);
}

INSTANTIATE_TEST_SUITE_P(, CliUninstall, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param_info) {
                           return std::string(param_info.param.name);
                         });

// What each command left is what a removal must leave: the product's
// items, scripts and registry link gone for the whole product; for one
// component, its items alone, with the product still registered without
// it.
class CliUninstallDone : public CliUninstall {};

TEST_P(CliUninstallDone, TakesTheItemsAndTheRegistryRecords) {
  install();
  std::vector<std::string> args = {"uninstall"};
  for (const std::string &a : arguments()) args.push_back(a);
  RunResult r = run_quarvel(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string link = home() + "/.zubo/installed/game.xml";
  if (GetParam().args.size() == 2 && GetParam().args[1] == "addon") {
    EXPECT_EQ(r.out, "Product: The Game\nInstalled in " + root_ +
                         "\nComponent addon has been successfully uninstalled.\n");
    EXPECT_FALSE(exists(root_ + "/levels"));
    EXPECT_TRUE(exists(root_ + "/bin/game"));
    EXPECT_TRUE(exists(link));
    std::string xml = read_file(manifest_);
    EXPECT_EQ(xml.find("\"addon\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("\"main\""), std::string::npos) << xml;
    EXPECT_EQ(read_file(log_), "");
    return;
  }
  // Every component goes, the default one last.
  EXPECT_EQ(r.out, "Product: The Game\nInstalled in " + root_ +
                       "\nComponent addon has been successfully uninstalled.\nKept " + root_ +
                       ": 1 item in it is not the product's to remove.\n"
                       "The Game has been successfully uninstalled.\n");
  EXPECT_EQ(list_dir(root_), std::vector<std::string>{"notes"});
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(read_file(log_), "before\nafter\n");
}

INSTANTIATE_TEST_SUITE_P(, CliUninstallDone, ::testing::Values(kCases[0], kCases[1]),
                         [](const ::testing::TestParamInfo<Case> &param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
