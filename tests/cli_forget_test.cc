// quarvel forget, run for real in a temporary HOME. Of a path, an option or
// a component: a forgotten record leaves its item on disk, and a later
// removal of the product leaves it too. Of a whole product: it leaves the
// registry and its items stay, also where the uninstaller cannot open it,
// and a link that leads to something else goes alone.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo_product.h"
#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;
using namespace std::string_literals;

namespace {

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class CliForgetRecords : public DemoProduct {};

// One forget, what the product still records afterwards, and what it
// printed (the script files that went with the records).
struct Forget {
  const char *name;
  std::vector<std::string> args;  // after "forget demo"; ROOT is replaced
  std::string input;              // standard input
  std::vector<std::string> forgotten;  // items left on disk, relative to the root
  std::vector<std::string> components, base_options;
  size_t program_items;
  std::string out;  // ROOT is replaced
};

class CliForget : public CliForgetRecords, public ::testing::WithParamInterface<Forget> {};

TEST_P(CliForget, LeavesTheItemsOnDiskAndTheRemovalLeavesThemToo) {
  const Forget &c = GetParam();
  std::vector<std::string> args{"forget", "demo"};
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
    if (comp["name"] != "base") continue;
    for (const json &o : comp["options"]) {
      base_options.push_back(o["name"]);
      if (o["name"] == "program") program_items = o["items"];
    }
  }
  EXPECT_EQ(components, c.components);
  EXPECT_EQ(base_options, c.base_options);
  EXPECT_EQ(program_items, c.program_items);
  for (const std::string &item : c.forgotten) EXPECT_TRUE(exists(root_ + "/" + item)) << item;

  // The removal goes by the records: what was forgotten stays, the rest goes.
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_NE(removal.out.find("has been successfully uninstalled"), std::string::npos)
      << removal.out << removal.err;
  for (const std::string &item : c.forgotten) EXPECT_TRUE(exists(root_ + "/" + item)) << item;
  for (const char *item : {"bin/a", "bin/b", "bin/c", "bin/new\nline", "doc/d"}) {
    bool kept = std::find(c.forgotten.begin(), c.forgotten.end(), item) != c.forgotten.end();
    EXPECT_EQ(exists(root_ + "/" + item), kept) << item;
  }
  EXPECT_FALSE(exists(registry_dir() + "/demo.xml"));
}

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

TEST_F(CliForgetRecords, APathThatTheOptionDoesNotRecordForgetsNothing) {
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
  r = run_quarvel({"forget", "-0", "demo", "base", "program", root_ + "/bin/a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("give \"-\" as the only path"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(manifest()), before);
}

// ---- Forgetting a whole product ----------------------------------------------

// A product "game" ("The Game") in root_, installed by its manifest alone.
class ForgetProduct : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    make_dirs(root_);
  }
  void file(const std::string &path, const std::string &content = "x") {
    make_dirs(path.substr(0, path.rfind('/')));
    write_file(path, content);
  }
  void install(const std::string &xml) {
    manifest_ = install_manifest("game", root_, product_xml("game", root_, xml, "The Game"));
  }

  std::string root_, manifest_;
};

TEST_F(ForgetProduct, TakesAnIntactProductOutOfTheRegistryAndLeavesItsItems) {
  install("  <component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
          "<directory>lib</directory><file>lib/a</file>"
          "<script type=\"pre-uninstall\">pre</script></option></component>\n");
  file(root_ + "/lib/a");
  write_file(root_ + "/.manifest/scripts/pre.sh", "#! /bin/sh\n", 0755);

  RunResult r = run_quarvel({"forget", "GAME"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, root_ + "/.manifest/scripts/pre.sh\n" + manifest_ + "\n" + root_ +
                       "/.manifest/scripts\n" + root_ + "/.manifest\n" + registry_dir() +
                       "/game.xml\n");
  EXPECT_EQ(list_tree(root_), (std::vector<std::string>{"lib", "lib/a"}));
  EXPECT_EQ(list_dir(registry_dir()), std::vector<std::string>{});
  EXPECT_EQ(run_uninstaller({"-l"}).out, "Installed products:\n");

  RunResult again = run_quarvel({"forget", "game"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "quarvel: no installed product is named game\n");
}

struct Broken {
  const char *name;
  bool manifest_left;  // a manifest that does not load, rather than none
};

class ForgetBroken : public ForgetProduct, public ::testing::WithParamInterface<Broken> {};

TEST_P(ForgetBroken, WorksWhereTheUninstallerCannotOpenTheProduct) {
  if (GetParam().manifest_left)
    install("<product name=\"game\" root=\"" + root_ + "\"><component");  // cut short
  else
    manifest_ = install_manifest("game", root_, product_xml("game", root_, ""));
  file(root_ + "/user-file");
  if (!GetParam().manifest_left) remove_tree(root_ + "/.manifest");

  // The listing shows the error line; standard error says what is wrong
  // and how to mend it, and the listing goes on.
  std::string manifest = root_ + "/.manifest/game.xml";
  RunResult l = run_uninstaller({"-l"});
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.out, "Installed products:\n\tgame:  Error while accessing product info\n");
  EXPECT_TRUE(contains(l.err, GetParam().manifest_left
                                  ? "game: its manifest " + manifest + " cannot be read; "
                                  : "game: its registry link leads to " + manifest +
                                        ", which does not exist; "))
      << l.err;

  // Opening it says the same and names the command that takes it out.
  std::string said = GetParam().manifest_left
                         ? "Its manifest " + manifest + " cannot be read.\n"
                         : "Its registry link leads to " + manifest + ", which does not exist.\n";
  RunResult u = run_uninstaller({"game"});
  EXPECT_EQ(u.status, 1);
  EXPECT_TRUE(contains(u.err, "Could not open product information for game\n" + said +
                                  "\"quarvel forget game\" takes it out of the registry.\n"))
      << u.err;
  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 1);
  EXPECT_TRUE(contains(p.err, "quarvel: cannot open product game\nquarvel: " +
                                  std::string(GetParam().manifest_left ? "its manifest "
                                                                       : "its registry link "
                                                                         "leads to ") +
                                  manifest))
      << p.err;
  // Every line that quarvel writes carries its name, the library's included.
  for (size_t at = 0; at < p.err.size(); at = p.err.find('\n', at) + 1)
    EXPECT_EQ(p.err.compare(at, 9, "quarvel: "), 0) << p.err;

  RunResult r = run_quarvel({"forget", "game"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A link that leads nowhere is forgotten without a word of complaint.
  if (!GetParam().manifest_left) {
    EXPECT_EQ(r.err, "");
  }
  for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
    EXPECT_EQ(r.err.compare(at, 9, "quarvel: "), 0) << r.err;
  // Only the link goes: a manifest that does not load is not known to be
  // the product's, so it stays (and is named) with its directories.
  EXPECT_EQ(r.out, registry_dir() + "/game.xml\n");
  EXPECT_EQ(list_dir(registry_dir()), std::vector<std::string>{});
  if (GetParam().manifest_left) {
    EXPECT_TRUE(contains(r.err, "Leaving " + manifest_ + " in place")) << r.err;
    EXPECT_EQ(list_tree(root_), (std::vector<std::string>{".manifest", ".manifest/game.xml",
                                                          ".manifest/scripts", "user-file"}));
  } else {
    EXPECT_FALSE(contains(r.err, "Leaving")) << r.err;
    EXPECT_EQ(list_tree(root_), std::vector<std::string>{"user-file"});
  }
}

INSTANTIATE_TEST_SUITE_P(Products, ForgetBroken,
                         ::testing::Values(Broken{"DanglingLink", false},
                                           Broken{"ManifestThatDoesNotLoad", true}),
                         [](const ::testing::TestParamInfo<Broken> &param_info) {
                           return std::string(param_info.param.name);
                         });

// A registry link that the user pointed at something else by hand: forget
// takes the link and leaves what it leads to, whatever that is. A FIFO
// there must not hang it (the run's time limit ends a hang).
struct ForeignTarget {
  const char *label;
  std::function<void(const std::string &target)> make;
};

class ForgetForeignTarget : public ForgetProduct,
                            public ::testing::WithParamInterface<ForeignTarget> {};

TEST_P(ForgetForeignTarget, DeletesOnlyTheLink) {
  std::string target = home() + "/notes.txt";
  GetParam().make(target);
  make_dirs(registry_dir());
  ASSERT_EQ(symlink(target.c_str(), (registry_dir() + "/x.xml").c_str()), 0);
  auto before = snapshot_tree(home() + "/notes.txt");

  RunOptions options;
  options.time_limit = 60;
  RunResult r = run_quarvel({"forget", "x"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, registry_dir() + "/x.xml\n");
  EXPECT_TRUE(contains(r.err, "Leaving " + target + " in place: it is not a manifest of this product")) << r.err;
  EXPECT_FALSE(exists(registry_dir() + "/x.xml"));
  EXPECT_EQ(snapshot_tree(target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ForgetForeignTarget,
    ::testing::Values(
        ForeignTarget{"UsersTextFile",
                      [](const std::string &path) { write_file(path, "my notes\n"); }},
        ForeignTarget{"UsersDirectory",
                      [](const std::string &path) {
                        make_dirs(path);
                        write_file(path + "/inside", "kept");
                      }},
        ForeignTarget{"Fifo",
                      [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        ForeignTarget{"LinkToAFile",
                      [](const std::string &path) {
                        write_file(path + ".real", "real");
                        ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
                      }},
        ForeignTarget{"XmlThatIsNoProduct",
                      [](const std::string &path) { write_file(path, "<notes>mine</notes>\n"); }}),
    [](const ::testing::TestParamInfo<ForeignTarget> &param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
