// Removal among products that share, through the real binaries on real
// files: an item that another product records stays with it until the last
// of them goes, however each spells its path, and one root's "uninstall"
// stays while a product that it removes is installed. Each case also runs
// the preview (quarvel uninstall --dry-run), which must show the same
// decisions and change nothing.
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "trust_fixture.h"

using namespace quarvel_test;

namespace {

// ---- Shared items stay with their last product ------------------------------------------

TEST_P(SharedItems, StayUntilTheLastProductThatRecordsThemGoes) {
  std::string first = GetParam() ? "alpha" : "beta";
  std::string second = GetParam() ? "beta" : "alpha";
  std::string first_spelling = GetParam() ? shared_ : dir() + "//bin/./launcher";

  RunResult owners = run_quarvel({"owner", shared_});
  EXPECT_EQ(owners.out, shared_ + "\talpha\tc\to\n" + shared_ + "\tbeta\tc\to\n");

  RunResult p = preview({first});
  EXPECT_EQ(p.status, 0) << p.err;
  // The preview shows the path as the user would write it.
  EXPECT_TRUE(contains(p.out, "keep    " + shared_ + " (recorded by " + second + " too)\n"))
      << p.out;
  RunResult r = run_uninstaller({first});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Product: \nInstalled in " + dir() + "/" + first + "\nKept " +
                       first_spelling + ": product " + second + " records it too.\n" + first +
                       " has been successfully uninstalled.\n");
  EXPECT_TRUE(exists(shared_));
  EXPECT_FALSE(exists(dir() + "/" + first));

  p = preview({second});
  EXPECT_FALSE(contains(p.out, "keep")) << p.out;
  r = run_uninstaller({second});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Product: \nInstalled in " + dir() + "/" + second + "\n" + second +
                       " has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(shared_));
  EXPECT_EQ(list_dir(registry_dir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedItems, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "AlphaFirst" : "BetaFirst");
                         });

// One file recorded by two products under two spellings that only the
// file system makes one (beta's passes through a linked directory) is one
// item: it stays with alpha's removal, said as for any shared item, and
// the file that only alpha records beside it goes.
TEST_F(Trust, ASharedFileRecordedThroughALinkedDirectoryIsKept) {
  const std::string real = dir() + "/share/launcher";
  const std::string linked = dir() + "/linked/launcher";
  file(real, "#! /bin/sh\n");
  file(dir() + "/share/alphas-own");
  ASSERT_EQ(symlink((dir() + "/share").c_str(), (dir() + "/linked").c_str()), 0);
  for (const std::string name : {"alpha", "beta"}) {
    std::string root = dir() + "/" + name;
    make_dirs(root);
    std::string items = name == "alpha" ? "<file>" + real + "</file><file>" + dir() +
                                              "/share/alphas-own</file>"
                                        : "<file>" + linked + "</file>";
    install_manifest(name, root,
                     product_xml(name, root,
                                 "  <component name=\"c\" version=\"1\" default=\"yes\">"
                                 "<option name=\"o\">" + items + "</option></component>\n"));
  }
  RunResult p = preview({"alpha"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(contains(p.out, "keep    " + real + " (recorded by beta too)\n")) << p.out;
  EXPECT_TRUE(contains(p.out, "delete  " + dir() + "/share/alphas-own\n")) << p.out;

  RunResult r = run_uninstaller({"alpha"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Product: \nInstalled in " + dir() + "/alpha\nKept " + real +
                       ": product beta records it too.\nalpha has been successfully "
                       "uninstalled.\n");
  EXPECT_EQ(read_file(linked), "#! /bin/sh\n");
  EXPECT_EQ(list_dir(dir() + "/share"), std::vector<std::string>{"launcher"});
}

// A component removal asks too; the other component's own file goes.
TEST_F(SharedItems, AComponentRemovalKeepsThemToo) {
  RunResult r = run_uninstaller({"alpha", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Kept " + shared_ + ": product beta records it too.\n")) << r.out;
  EXPECT_TRUE(exists(shared_));
  EXPECT_FALSE(exists(dir() + "/alpha/own"));
}

// What the warning says holds for a directory too: one that both record
// stays, emptied of the first one's items, until the second goes.
TEST_F(Trust, ASharedDirectoryStaysUntilBothAreRemoved) {
  const std::string shared = dir() + "/share/plugins";
  for (const std::string name : {"alpha", "beta"}) {
    ASSERT_EQ(run_quarvel({"create", name, dir() + "/" + name}).status, 0);
    ASSERT_EQ(run_quarvel({"component", "add", name, "c", "1", "--default"}).status, 0);
    ASSERT_EQ(run_quarvel({"option", "add", name, "c", "o"}).status, 0);
  }
  file(shared + "/alpha.so");
  ASSERT_EQ(run_quarvel({"register", "alpha", "c", "o", shared, shared + "/alpha.so"}).status, 0);
  RunResult registered = run_quarvel({"register", "beta", "c", "o", shared});
  EXPECT_EQ(registered.status, 0);
  EXPECT_EQ(registered.err, "quarvel: warning: " + shared +
                                " is recorded by product alpha too; it stays until both are "
                                "removed\n");

  RunResult p = preview({"alpha"});
  EXPECT_TRUE(contains(p.out, "keep    " + shared + " (recorded by beta too)\n")) << p.out;
  RunResult r = run_uninstaller({"alpha"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(r.out, "Kept " + shared + ": product beta records it too.\n")) << r.out;
  EXPECT_EQ(list_dir(shared), std::vector<std::string>{});

  r = run_uninstaller({"beta"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(shared));
}

// ---- One root's "uninstall" for two products -------------------------------------------

// Two products in one root: each removal deletes the root's "uninstall" only
// when the script runs that product, so removing one never takes away the
// other's way of being removed.
TEST_F(Trust, TwoProductsInOneRootKeepTheScriptOfTheOneThatStays) {
  install("  <component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
          "<file>a-file</file></option></component>\n");
  install_manifest("other", root_,
                   product_xml("other", root_,
                               "  <component name=\"c\" version=\"1\" default=\"yes\">"
                               "<option name=\"o\"><file>b-file</file></option></component>\n",
                               "The Other"));
  file(root_ + "/a-file");
  file(root_ + "/b-file");
  RunResult d = run_quarvel({"deploy", "other", uninstaller_path()});
  ASSERT_EQ(d.status, 0) << d.err;
  const std::string script = root_ + "/uninstall";

  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(contains(p.out, "keep    " + script +
                                  " (not the script that the deployment wrote for this "
                                  "product)\n"))
      << p.out;
  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(root_ + "/a-file"));
  EXPECT_EQ(deploy_is_uninstall_script(script.c_str()), 1);

  // The script that stayed removes the product it names.
  RunResult s = run_shell_script("sh " + script);
  EXPECT_EQ(s.status, 0) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "The Other has been successfully uninstalled.\n")) << s.out;
  EXPECT_FALSE(exists(root_));
}

}  // namespace
