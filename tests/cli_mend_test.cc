// quarvel forget (of a path, an option, a component) and quarvel show, run
// for real in a temporary HOME: a forgotten record leaves its item on disk,
// and a later removal of the product leaves it too.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;
using namespace std::string_literals;

namespace {

// Drives the real binaries against one small product that SetUp builds through the command line,
// so each test starts from the same records and the same files on disk. Tests run a command, then
// read the records back through shown() or the bytes of manifest(), and check the disk separately,
// because forgetting changes the records and not the items. The parameterized cases go one step
// further and uninstall the product, which shows that the removal follows what is still recorded.
// All paths derive from root_, which has to be set before env() hands it to a shell script.
class CliMend : public TempHome {
 protected:
  // The base class goes first because dir() is needed for root_. The script is a raw string, so
  // $ROOT is expanded by the shell from env() and not by C++.
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app";
    // base (the default) with options program and extra; docs with option
    // html, which holds a script. A file name with a line break in it can
    // only come through -0.
    RunResult r = run_shell_script(R"sh(
mkdir -p "$ROOT/bin" "$ROOT/doc"
echo a >"$ROOT/bin/a"; echo b >"$ROOT/bin/b"; echo c >"$ROOT/bin/c"
echo n >"$ROOT/bin/new
line"
echo d >"$ROOT/doc/d"
quarvel create demo "$ROOT" --desc "Demo & co"
quarvel component add demo base 1.0
quarvel component add demo docs 2.1
quarvel option add demo base program
quarvel option add demo base extra
quarvel option add demo docs html
quarvel register demo base program "$ROOT/bin" "$ROOT/bin/a" "$ROOT/bin/b" "$ROOT/bin/c" \
  "$ROOT/bin/new
line"
quarvel register demo docs html "$ROOT/doc" "$ROOT/doc/d"
echo 'echo html' | quarvel script add demo docs --option html pre-uninstall clean-html -
echo 'echo base' | quarvel script add demo base post-uninstall clean-base -
quarvel package add demo base program libdemo 2.0 4 --autoremove
)sh",
                                   env());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    return options;
  }
  // Uses EXPECT because ASSERT macros return without a value and so cannot stand in a function
  // that returns json. Output that is not JSON makes json::parse throw, which also fails the test.
  json shown() {
    RunResult r = run_quarvel({"show", "demo", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  std::string manifest() const { return root_ + "/.manifest/demo.xml"; }
  std::string root_;
};

TEST_F(CliMend, ShowPrintsComponentsOptionsScriptsAndPackages) {
  RunResult text = run_quarvel({"show", "demo"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // Components and options are listed in reverse of the order in which SetUp added them: docs
  // before base, extra before program. The 5 items of program are the directory bin and its four
  // files; the package has its own line and is not counted. In the same way html has 2, doc and
  // doc/d.
  EXPECT_EQ(text.out, "Product: demo\n"
                      "Description: Demo & co\n"
                      "Root: " + root_ + "\n"
                      "Manifest: " + manifest() + "\n"
                      "component docs 2.1\n"
                      "  option html: 2 items\n"
                      "    script pre-uninstall clean-html\n"
                      "component base 1.0 (default)\n"
                      "  script post-uninstall clean-base\n"
                      "  option extra: 0 items\n"
                      "  option program: 5 items\n"
                      "    package libdemo 2.0, revision 4 (removed with the product)\n");

  json j = shown();
  EXPECT_EQ(j["name"], "demo");
  EXPECT_EQ(j["description"], "Demo & co");
  EXPECT_EQ(j["manifest"], manifest());
  // Stops the test before the fixed indexes below are used on a list that is too short.
  ASSERT_EQ(j["components"].size(), 2u);
  const json &base = j["components"][1];
  EXPECT_EQ(base["name"], "base");
  EXPECT_EQ(base["version"], "1.0");
  EXPECT_EQ(base["default"], true);
  EXPECT_EQ(j["components"][0]["default"], false);
  EXPECT_EQ(base["scripts"], json::parse(R"([{"name":"clean-base","phase":"post-uninstall"}])"));
  EXPECT_EQ(base["options"][1]["name"], "program");
  EXPECT_EQ(base["options"][1]["items"], 5);
  EXPECT_EQ(base["options"][1]["packages"],
            json::parse(R"([{"name":"libdemo","version":"2.0","revision":"4","autoremove":true}])"));
  EXPECT_EQ(j["components"][0]["options"][0]["scripts"],
            json::parse(R"([{"name":"clean-html","phase":"pre-uninstall"}])"));
}

// One forget, what the product still records afterwards, and what it
// printed (the script files that went with the records).
struct Forget {
  // Becomes the last part of the test's name, so it must be unique and hold only characters that
  // GoogleTest accepts there.
  const char *name;
  std::vector<std::string> args;  // after "forget demo"; ROOT is replaced
  std::string input;              // standard input
  std::vector<std::string> forgotten;  // items left on disk, relative to the root
  // Names still recorded afterwards, in the order in which show lists them.
  std::vector<std::string> components, base_options;
  // 0 when the option program is itself forgotten.
  size_t program_items;
  std::string out;  // ROOT is replaced
};

class CliForget : public CliMend, public ::testing::WithParamInterface<Forget> {};

TEST_P(CliForget, LeavesTheItemsOnDiskAndTheRemovalLeavesThemToo) {
  const Forget &c = GetParam();
  std::vector<std::string> args{"forget", "demo"};
  // The cases are built before any fixture exists, so they write ROOT and the real path is filled
  // in here. Relative arguments such as app/bin/b pass unchanged and mean root_/bin/b only from
  // dir().
  for (const std::string &a : c.args) args.push_back(replace_all(a, "ROOT", root_));
  RunOptions options;
  options.input = replace_all(c.input, "ROOT", root_);
  RunResult r = run_quarvel(args, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, replace_all(c.out, "ROOT", root_));

  json j = shown();
  std::vector<std::string> components, base_options;
  size_t program_items = 0;
  for (const json &comp : j["components"]) {
    components.push_back(comp["name"]);
    // Only the options of base are compared, so forgetting docs must leave both option
    // expectations as they were.
    if (comp["name"] != "base") continue;
    for (const json &o : comp["options"]) {
      base_options.push_back(o["name"]);
      if (o["name"] == "program") program_items = o["items"];
    }
  }
  EXPECT_EQ(components, c.components);
  EXPECT_EQ(base_options, c.base_options);
  EXPECT_EQ(program_items, c.program_items);
  // Checked before the removal as well, so that a file deleted by forget itself is told apart from
  // one deleted by the uninstaller.
  for (const std::string &item : c.forgotten) EXPECT_TRUE(exists(root_ + "/" + item)) << item;

  // The removal goes by the records: what was forgotten stays, the rest goes.
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_NE(removal.out.find("has been successfully uninstalled"), std::string::npos)
      << removal.out << removal.err;
  for (const std::string &item : c.forgotten) EXPECT_TRUE(exists(root_ + "/" + item)) << item;
  // Every registered file must exist exactly when the case forgot it. For APath, bin/b stays while
  // bin/a, bin/c, the file with the line break and doc/d must be gone.
  for (const char *item : {"bin/a", "bin/b", "bin/c", "bin/new\nline", "doc/d"}) {
    bool kept = std::find(c.forgotten.begin(), c.forgotten.end(), item) != c.forgotten.end();
    EXPECT_EQ(exists(root_ + "/" + item), kept) << item;
  }
  EXPECT_FALSE(exists(registry_dir() + "/demo.xml"));
}

// The item counts start from 5: one forgotten path leaves 4, two leave 3. The blank line in the
// standard input case counts as no path, so that case also ends at 3. The s suffix on the
// NUL-separated input keeps the whole string; a plain literal would end at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliForget,
    ::testing::Values(
        Forget{"APath", {"base", "program", "ROOT/bin/b"}, "", {"bin/b"}, {"docs", "base"},
               {"extra", "program"}, 4, ""},
        Forget{"PathsRelativeToTheCurrentDirectory", {"base", "program", "app/bin/b", "./app/bin/c"},
               "", {"bin/b", "bin/c"}, {"docs", "base"}, {"extra", "program"}, 3, ""},
        Forget{"PathsFromStandardInput", {"base", "program", "-"}, "ROOT/bin/a\n\nROOT/bin/c\n",
               {"bin/a", "bin/c"}, {"docs", "base"}, {"extra", "program"}, 3, ""},
        Forget{"NulSeparatedPathsFromStandardInput",
               {"-0", "base", "program", "-"},
               "ROOT/bin/new\nline\0ROOT/bin/b\0"s,
               {"bin/new\nline", "bin/b"}, {"docs", "base"}, {"extra", "program"}, 3, ""},
        Forget{"AnOption", {"base", "program"}, "", {"bin/a", "bin/b", "bin/c", "bin/new\nline"},
               {"docs", "base"}, {"extra"}, 0, ""},
        Forget{"AComponentWithItsScriptFile", {"docs"}, "", {"doc/d"}, {"base"},
               {"extra", "program"}, 5, "ROOT/.manifest/scripts/clean-html.sh\n"}),
    [](const ::testing::TestParamInfo<Forget> &param_info) { return std::string(param_info.param.name); });

// Forgetting is all or nothing. In the first case bin/a is recorded by program but doc/d belongs
// to docs, so bin/a must stay recorded too. In the second, libdemo is a package of the option,
// which does not make it a path that can be forgotten.
TEST_F(CliMend, APathThatTheOptionDoesNotRecordForgetsNothing) {
  std::string before = read_file(manifest());
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"forget", "demo", "base", "program", root_ + "/bin/a",
                                 root_ + "/doc/d"},
        std::vector<std::string>{"forget", "demo", "base", "program", "libdemo"}}) {
    RunResult r = run_quarvel(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("quarvel: option program does not record "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quarvel: nothing was forgotten\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(manifest()), before);
  }
  RunResult r = run_quarvel({"forget", "demo", "base", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel: component base has no option nope\n");
  // With -0 the paths must come from standard input, so a path on the command line is a usage
  // error with status 2, unlike the status 1 for records that are not found.
  r = run_quarvel({"forget", "-0", "demo", "base", "program", root_ + "/bin/a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("give \"-\" as the only path"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(manifest()), before);
}

}  // namespace
