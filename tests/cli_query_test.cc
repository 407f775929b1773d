// quarvel's queries through the real binary: list, files and owner, in text
// and as JSON parsed here.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

const char *kAlpha = R"(  <component name="base" version="1" default="yes">
    <option name="program">
      <directory>bin</directory>
      <file md5="00112233445566778899aabbccddeeff">bin/tool</file>
      <rpm version="1" revision="2" autoremove="no">libtool</rpm>
      <script type="post-uninstall">opt-post</script>
    </option>
    <script type="pre-uninstall">own-pre</script>
  </component>
  <component name="extra" version="2">
    <option name="shared"><file>/SHARED/app.conf</file></option>
  </component>
)";

class CliQuery : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    alpha_ = dir() + "/alpha";
    beta_ = dir() + "/beta";
    shared_ = dir() + "/shared";
  }
  // kAlpha with its absolute path in the scratch tree.
  std::string alpha_children() const { return replace_all(kAlpha, "/SHARED", shared_); }
  std::string alpha_, beta_, shared_;
};


TEST_F(CliQuery, ListShowsEveryProductAndThoseThatCannotBeOpened) {
  std::string alpha_manifest =
      install_manifest("alpha", alpha_, product_xml("alpha", alpha_, alpha_children(), "Alpha & co"));
  std::string beta_manifest = install_manifest("beta", beta_, product_xml("beta", beta_, ""));
  make_dirs(registry_dir());
  ASSERT_EQ(symlink((dir() + "/nowhere.xml").c_str(), (registry_dir() + "/broken.xml").c_str()),
            0);

  RunResult text = run_quarvel({"list"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "alpha\t2\t6\t" + alpha_ + "\t" + alpha_manifest + "\tAlpha & co\n" +
                          "beta\t0\t0\t" + beta_ + "\t" + beta_manifest + "\t\n" +
                          "broken\t(cannot be opened)\n");

  RunResult r = run_quarvel({"list", "--json"});
  ASSERT_EQ(r.status, 0);
  json list = json::parse(r.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], json({{"name", "alpha"},
                           {"opened", true},
                           {"description", "Alpha & co"},
                           {"root", alpha_},
                           {"manifest", alpha_manifest},
                           {"components", 2},
                           {"entries", 6}}));
  EXPECT_EQ(list[1]["components"], 0);
  EXPECT_EQ(list[2], json({{"name", "broken"}, {"opened", false}}));
}

TEST_F(CliQuery, ListOfAnEmptyRegistryIsEmpty) {
  RunResult text = run_quarvel({"list"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "");
  RunResult r = run_quarvel({"list", "--json"});
  EXPECT_EQ(json::parse(r.out), json::array());
}

TEST_F(CliQuery, FilesListsEveryEntryInListOrder) {
  install_manifest("alpha", alpha_, product_xml("alpha", alpha_, alpha_children()));
  RunResult text = run_quarvel({"files", "alpha"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "extra\tshared\tfile\t" + shared_ + "/app.conf\n" +
                      "base\t-\tscript\town-pre\n"
                      "base\tprogram\tdirectory\t" + alpha_ + "/bin\n"
                      "base\tprogram\tfile\t" + alpha_ + "/bin/tool\n"
                      "base\tprogram\tpackage\tlibtool\n"
                      "base\tprogram\tscript\topt-post\n");

  RunResult r = run_quarvel({"files", "alpha", "base", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  json files = json::parse(r.out);
  EXPECT_EQ(files["product"], "alpha");
  ASSERT_EQ(files["entries"].size(), 5u);
  EXPECT_EQ(files["entries"][0], json({{"component", "base"},
                                       {"option", nullptr},
                                       {"kind", "script"},
                                       {"path", "own-pre"},
                                       {"phase", "pre-uninstall"}}));
  EXPECT_EQ(files["entries"][2], json({{"component", "base"},
                                       {"option", "program"},
                                       {"kind", "file"},
                                       {"path", alpha_ + "/bin/tool"}}));
  EXPECT_EQ(files["entries"][4]["phase"], "post-uninstall");

  RunResult unknown = run_quarvel({"files", "alpha", "Base"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "quarvel: product alpha has no component Base\n");
  RunResult missing = run_quarvel({"files", "gamma"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "quarvel: cannot open product gamma\n");
}

// SHARED/app.conf is recorded by alpha (as an absolute path) and by two
// options of beta, one of which stores it relative to beta's root; a
// package of beta is named like the path, which does not make it an owner.
TEST_F(CliQuery, OwnerNamesEveryProductComponentAndOptionThatRecordsAPath) {
  install_manifest("alpha", alpha_, product_xml("alpha", alpha_, alpha_children()));
  install_manifest("beta", shared_, product_xml("beta", shared_, replace_all(R"(
  <component name="conf" version="1">
    <option name="etc"><file>app.conf</file></option>
    <option name="copy"><file>/SHARED/app.conf</file></option>
    <option name="pkg"><rpm>/SHARED/app.conf</rpm></option>
  </component>
)", "/SHARED", shared_)));
  std::string conf = shared_ + "/app.conf";

  RunOptions in_alpha;
  in_alpha.cwd = alpha_;
  RunResult r = run_quarvel({"owner", shared_ + "/./app.conf", "bin/tool", "../alpha/bin//x/.."},
                            in_alpha);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, conf + "\talpha\textra\tshared\n" +
                       conf + "\tbeta\tconf\tcopy\n" +
                       conf + "\tbeta\tconf\tetc\n" +
                       alpha_ + "/bin/tool\talpha\tbase\tprogram\n" +
                       alpha_ + "/bin\talpha\tbase\tprogram\n");
  EXPECT_EQ(r.err, "");

  RunResult j = run_quarvel({"owner", "--json", conf, dir() + "/nothing"});
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(j.err, "quarvel: " + dir() + "/nothing is not owned by any installed product\n");
  json owners = json::parse(j.out);
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[0]["path"], conf);
  ASSERT_EQ(owners[0]["owners"].size(), 3u);
  EXPECT_EQ(owners[0]["owners"][1], json({{"product", "beta"},
                                          {"component", "conf"},
                                          {"option", "copy"},
                                          {"kind", "file"}}));
  EXPECT_EQ(owners[1], json({{"path", dir() + "/nothing"}, {"owners", json::array()}}));
}

TEST_F(CliQuery, OwnerSaysWhichProductsItCouldNotSearch) {
  install_manifest("alpha", alpha_, product_xml("alpha", alpha_, alpha_children()));
  make_dirs(registry_dir());
  ASSERT_EQ(symlink((dir() + "/nowhere.xml").c_str(), (registry_dir() + "/broken.xml").c_str()),
            0);
  RunResult r = run_quarvel({"owner", alpha_ + "/bin/tool"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, alpha_ + "/bin/tool\talpha\tbase\tprogram\n");
  EXPECT_NE(r.err.find("quarvel: cannot open product broken: its paths were not searched\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
