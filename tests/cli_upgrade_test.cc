// A product through its upgrades, run for real in a temporary HOME: a
// component's new version, items that the user's earlier install left and
// the product takes over, and what a removal deletes that had changed.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

class CliUpgrade : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app";
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    return options;
  }
  RunResult sh(const std::string &script) const { return run_shell_script(script, env()); }
  std::string root_;
};

// The default component's version is the one that list prints; show prints
// every component's. A component that does not exist is said to be missing
// and nothing is written.
TEST_F(CliUpgrade, SetVersionChangesWhatListAndShowPrint) {
  RunResult r = sh(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel component add demo docs 1.0
quarvel component set-version demo base 2.0.1
)sh");
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult list = run_quarvel({"list"});
  EXPECT_EQ(list.out, "PRODUCT  VERSION  ITEMS  ROOT\ndemo     2.0.1        0  " + root_ + "\n");
  json shown = json::parse(run_quarvel({"show", "demo", "--json"}).out);
  ASSERT_EQ(shown["components"].size(), 2u) << shown.dump();
  for (const json &c : shown["components"])
    EXPECT_EQ(c["version"], c["name"] == "base" ? "2.0.1" : "1.0") << c.dump();
  RunResult text = run_quarvel({"show", "demo"});
  EXPECT_NE(text.out.find("2.0.1"), std::string::npos) << text.out;

  std::string before = read_file(root_ + "/.manifest/demo.xml");
  RunResult missing = run_quarvel({"component", "set-version", "demo", "nothing", "3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nothing"), std::string::npos) << missing.err;
  EXPECT_EQ(read_file(root_ + "/.manifest/demo.xml"), before);
}

// Version 1 was unpacked by hand; version 2, tracked over it, finds its
// files there and records them as the user's, which the removal would put
// back as they were. Registering them again makes them the product's, each said once,
// and the removal then takes everything of the product; --preexisting
// still marks an item as the user's.
TEST_F(CliUpgrade, RegisterAdoptsWhatAnUntrackedInstallLeft) {
  RunResult r = sh(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
mkdir -p "$ROOT/share/doc"
echo v1 >"$ROOT/share/doc/a"
echo mine >"$ROOT/profile"
quarvel track demo base files -- sh -c 'echo v2 >"$ROOT/share/doc/a"; echo v2 >"$ROOT/share/doc/b"'
)sh");
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult files = run_quarvel({"files", "demo"});
  // Its original (version 1) is kept, as it was there before the run.
  ASSERT_NE(files.out.find(root_ + "/share/doc/a\tpreexisting,original\n"), std::string::npos)
      << files.out;

  RunOptions in_root = env();
  in_root.input = root_ + "/share\n" + root_ + "/share/doc\n" + root_ + "/share/doc/a\n" +
                  root_ + "/share/doc/b\n" + root_ + "/share/doc/a\n";
  RunResult adopt = run_quarvel({"register", "demo", "base", "files"}, in_root);
  EXPECT_EQ(adopt.status, 0) << adopt.err;
  EXPECT_EQ(adopt.err, "quarvel: " + root_ +
                           "/share/doc/a was recorded as the user's: it is the product's now, and "
                           "its removal deletes it\n");
  RunResult mine = run_quarvel({"register", "--preexisting", "demo", "base", "files",
                                root_ + "/profile"});
  EXPECT_EQ(mine.status, 0) << mine.err;
  EXPECT_EQ(mine.err, "");
  files = run_quarvel({"files", "demo"});
  EXPECT_NE(files.out.find(root_ + "/share/doc/a\n"), std::string::npos) << files.out;
  EXPECT_NE(files.out.find(root_ + "/profile\tpreexisting\n"), std::string::npos) << files.out;

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(list_tree(root_), std::vector<std::string>({"profile"}));
  EXPECT_EQ(read_file(root_ + "/profile"), "mine\n");
}

}  // namespace
