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

  make_dirs(alpha_ + "/bin");
  write_file(alpha_ + "/bin/tool", "tool\n");

  // Aligned columns: names and versions on the left, numbers on the right;
  // alpha's version is that of its default component, beta has none. The
  // sizes on disk only when asked for.
  RunResult text = run_quarvel({"list"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, std::string("PRODUCT  VERSION  ITEMS  ROOT\n") +
                          "alpha    1        " + "    3  " + alpha_ + "\n" +
                          "beta     -        " + "    0  " + beta_ + "\n" +
                          "broken   (cannot be opened)\n");
  text = run_quarvel({"list", "--bytes"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, std::string("PRODUCT  VERSION  ITEMS  BYTES  ROOT\n") +
                          "alpha    1        " + "    3  " + "    5  " + alpha_ + "\n" +
                          "beta     -        " + "    0  " + "    0  " + beta_ + "\n" +
                          "broken   (cannot be opened)\n");

  json alpha = {{"name", "alpha"},
                {"opened", true},
                {"version", "1"},
                {"description", "Alpha & co"},
                {"root", alpha_},
                {"manifest", alpha_manifest},
                {"components", 2},
                {"entries", 6},
                {"items", 3}};
  RunResult r = run_quarvel({"list", "--json"});
  ASSERT_EQ(r.status, 0);
  json list = json::parse(r.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], alpha);
  EXPECT_EQ(list[1]["components"], 0);
  EXPECT_EQ(list[2], json({{"name", "broken"}, {"opened", false}}));
  r = run_quarvel({"list", "--json", "--bytes"});
  ASSERT_EQ(r.status, 0);
  list = json::parse(r.out);
  alpha["bytes"] = 5;
  EXPECT_EQ(list[0], alpha);
  EXPECT_EQ(list[1]["bytes"], 0);
}

// Sizes are summed in 64 bits: two sparse files of 3 GiB each take no room
// but count with their full length.
TEST_F(CliQuery, ListShowsTheRealSizeOfAProductBeyondFourGibibytes) {
  install_manifest("big", alpha_, product_xml("big", alpha_, R"(
  <component name="base" version="2.0" default="yes">
    <option name="data"><file>one</file><file>two</file></option>
  </component>
)"));
  make_dirs(alpha_);
  for (const char *name : {"/one", "/two"}) {
    write_file(alpha_ + name, "");
    ASSERT_EQ(truncate((alpha_ + name).c_str(), 3LL << 30), 0);
  }
  RunResult text = run_quarvel({"list", "--bytes"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("big      2.0          2  6442450944  " + alpha_ + "\n"),
            std::string::npos)
      << text.out;
  json list = json::parse(run_quarvel({"list", "--json", "--bytes"}).out);
  EXPECT_EQ(list[0]["bytes"].get<uint64_t>(), 6442450944u);
  text = run_quarvel({"list", "-h"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "PRODUCT  VERSION  ITEMS     SIZE  ROOT\nbig      2.0          2  6.0 GiB  " +
                          alpha_ + "\n");
}

// -h looks the sizes up as --bytes does and prints them for people, in
// powers of 1024 with one decimal; a size just below a unit is shown in it.
// JSON keeps the bytes; --help still prints the usage.
TEST_F(CliQuery, ListForPeoplePrintsSizesInBinaryUnits) {
  struct Row {
    const char *product;
    uint64_t bytes;
    const char *shown;
  };
  const Row rows[] = {{"a", 0, "0 B"},
                      {"b", 1023, "1023 B"},
                      {"c", 1536, "1.5 KiB"},
                      {"d", 1048575, "1.0 MiB"},
                      {"e", 20u << 20, "20.0 MiB"}};
  for (const Row &row : rows) {
    std::string root = dir() + "/" + row.product;
    install_manifest(row.product, root, product_xml(row.product, root, R"(
  <component name="base" version="1" default="yes"><option name="o"><file>f</file></option></component>
)"));
    make_dirs(root);
    write_file(root + "/f", "");
    ASSERT_EQ(truncate((root + "/f").c_str(), static_cast<off_t>(row.bytes)), 0);
  }
  RunResult text = run_quarvel({"list", "--bytes", "-h"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const Row &row : rows) {
    std::string line = std::string(row.product) + " ";
    size_t at = text.out.find("\n" + line);
    ASSERT_NE(at, std::string::npos) << text.out;
    std::string rest = text.out.substr(at + 1, text.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(rest.find("  " + std::string(row.shown) + "  " + dir() + "/" + row.product),
              std::string::npos)
        << rest;
  }
  json list = json::parse(run_quarvel({"list", "-h", "--json"}).out);
  EXPECT_EQ(list[3]["bytes"], 1048575);
  RunResult help = run_quarvel({"list", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--human-readable"), std::string::npos) << help.out;
}

TEST_F(CliQuery, ListOfAnEmptyRegistrySaysSo) {
  RunResult text = run_quarvel({"list"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "No product is installed.\n");
  EXPECT_EQ(text.err, "");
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

// A pattern is matched against each item's whole path, "*" across "/" as
// dpkg -S does; each path comes once, sorted, with every option that
// records it. Packages named like a path own nothing; no match is status 1.
TEST_F(CliQuery, OwnerByPatternListsEveryRecordedPathThatMatches) {
  install_manifest("alpha", alpha_, product_xml("alpha", alpha_, alpha_children()));
  install_manifest("beta", shared_, product_xml("beta", shared_, replace_all(R"(
  <component name="conf" version="1">
    <option name="etc"><file>app.conf</file><file>/SHARED/app.conf</file></option>
    <option name="pkg"><rpm>/SHARED/other.conf</rpm></option>
  </component>
)", "/SHARED", shared_)));
  std::string conf = shared_ + "/app.conf";

  RunResult r = run_quarvel({"owner", "--glob", "*.conf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, conf + "\talpha\textra\tshared\n" + conf + "\tbeta\tconf\tetc\n");
  r = run_quarvel({"owner", "--glob", dir() + "/al?ha/*"});
  EXPECT_EQ(r.out, alpha_ + "/bin\talpha\tbase\tprogram\n" + alpha_ +
                       "/bin/tool\talpha\tbase\tprogram\n");
  r = run_quarvel({"owner", "--glob", "*/bin/[st]*", "--json"});
  EXPECT_EQ(json::parse(r.out), json::parse(R"([{"path": ")" + alpha_ + R"(/bin/tool",
      "owners": [{"product": "alpha", "component": "base", "option": "program",
                  "kind": "file"}]}])"));

  r = run_quarvel({"owner", "--glob", "*/other.conf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarvel: no recorded path matches */other.conf\n");
  EXPECT_EQ(run_quarvel({"owner"}).status, 2);
  EXPECT_EQ(run_quarvel({"owner", "--glob", "*", conf}).status, 2);
}

// quarvel speaks the user's language from the catalogs that the uninstaller
// uses; only its "quarvel: " stays.
TEST_F(CliQuery, MessagesAreTranslated) {
  install_german_catalog(home());
  RunOptions german;
  german.env["LC_ALL"] = "C.UTF-8";
  german.env["LANGUAGE"] = "de";
  RunResult r = run_quarvel({"files", "gamma"}, german);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel: Produkt gamma kann nicht geöffnet werden\n");
  german.env["LANGUAGE"] = "fr";
  r = run_quarvel({"owner", dir() + "/x"}, german);
  EXPECT_EQ(r.status, 1);
  // No French catalog is installed: English, whole.
  EXPECT_EQ(r.err, "quarvel: " + dir() + "/x is not owned by any installed product\n");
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

// Most products are passed over after a first reading that makes no
// records; the ones that may record a path are read whole. Each way must
// give what reading every product whole gives: an entry whose values are
// marked, a product of a later version (warned about once), a record made
// through a linked directory, and a record of the same name elsewhere,
// which owns nothing.
TEST_F(CliQuery, OwnerFindsRecordsHoweverTheyAreWritten) {
  std::string real = dir() + "/real";
  make_dirs(real);
  write_file(real + "/data.txt", "d\n");
  ASSERT_EQ(symlink(real.c_str(), (dir() + "/linked").c_str()), 0);
  auto option_of = [](const std::string &entry) {
    return "  <component name=\"c\" version=\"1\" default=\"yes\">\n    <option name=\"o\">" +
           entry + "</option>\n  </component>\n";
  };
  std::string marked = dir() + "/marked";
  install_manifest("marked", marked,
                   product_xml("marked", marked,
                               option_of("<file encoded=\"text\">" +
                                         replace_all(real, "/", "%2F") + "%2Fdata.txt</file>")));
  std::string later = dir() + "/later";
  install_manifest("later", later,
                   replace_all(product_xml("later", later,
                                           option_of("<file>" + real + "/data.txt</file>")),
                               "xmlversion=\"1.0\"", "xmlversion=\"9.0\""));
  std::string linked = dir() + "/through";
  install_manifest("through", linked,
                   product_xml("through", linked, option_of("<file>" + dir() + "/linked/data.txt</file>")));
  std::string elsewhere = dir() + "/elsewhere";
  install_manifest("elsewhere", elsewhere,
                   product_xml("elsewhere", elsewhere, option_of("<file>data.txt</file>")));
  std::string stranger = dir() + "/stranger";
  install_manifest("stranger", stranger,
                   product_xml("stranger", stranger, option_of("<file>other.txt</file>")));

  RunResult r = run_quarvel({"owner", real + "/data.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, real + "/data.txt\tlater\tc\to\n" + real + "/data.txt\tmarked\tc\to\n" +
                       real + "/data.txt\tthrough\tc\to\n");
  const std::string warning = "This XML file was generated with a later version of quarvel (9.0)";
  size_t first = r.err.find(warning);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
}

// Names with a tab, a newline or a backslash: tab-separated output, the
// preview and verify write them escaped, -0 writes them as they are with
// every field ended by a NUL byte, and register -0 reads them from
// NUL-separated input.
TEST_F(CliQuery, EveryFileNameComesOutWhole) {
  std::string root = dir() + "/odd";
  std::vector<std::string> names = {"tab\there", "line\nbreak", "back\\slash"};
  make_dirs(root);
  std::string input;
  for (const std::string &name : names) {
    write_file(root + "/" + name, name);
    input += root + "/" + name + std::string(1, '\0');
  }
  ASSERT_EQ(run_quarvel({"create", "odd", root}).status, 0);
  ASSERT_EQ(run_quarvel({"component", "add", "odd", "base", "1"}).status, 0);
  ASSERT_EQ(run_quarvel({"option", "add", "odd", "base", "files"}).status, 0);
  std::string manifest = root + "/.manifest/odd.xml";
  std::string before = read_file(manifest);

  // Without -0 a NUL byte is an error and nothing is recorded.
  RunOptions nul_input;
  nul_input.input = input;
  RunResult refused = run_quarvel({"register", "odd", "base", "files"}, nul_input);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "quarvel: standard input holds a NUL byte: give -0 for paths separated by NUL bytes\n");
  EXPECT_EQ(read_file(manifest), before);

  RunResult registered = run_quarvel({"register", "-0", "odd", "base", "files"}, nul_input);
  ASSERT_EQ(registered.status, 0) << registered.err;

  RunResult text = run_quarvel({"files", "odd"});
  EXPECT_EQ(text.out, "base\tfiles\tfile\t" + root + "/tab\\there\n" +
                          "base\tfiles\tfile\t" + root + "/line\\nbreak\n" +
                          "base\tfiles\tfile\t" + root + "/back\\\\slash\n");
  RunResult raw = run_quarvel({"files", "-0", "odd"});
  std::string expected;
  for (const std::string &name : names)
    expected += std::string("base") + '\0' + "files" + '\0' + "file" + '\0' + root + "/" + name +
                '\0';
  EXPECT_EQ(raw.out, expected);

  RunResult owner = run_quarvel({"owner", "-0", root + "/line\nbreak"});
  EXPECT_EQ(owner.status, 0) << owner.err;
  EXPECT_EQ(owner.out, root + "/line\nbreak" + '\0' + "odd" + '\0' + "base" + '\0' + "files" +
                           '\0');
  RunResult owner_text = run_quarvel({"owner", root + "/tab\there"});
  EXPECT_EQ(owner_text.out, root + "/tab\\there\todd\tbase\tfiles\n");

  // The preview and verify write one line per step or item all the same.
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "odd"});
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("delete  " + root + "/tab\\there\n" + "delete  " + root +
                             "/line\\nbreak\n" + "delete  " + root + "/back\\\\slash\n"),
            std::string::npos)
      << preview.out;
  for (const std::string &name : names) write_file(root + "/" + name, "changed");
  RunResult verify = run_quarvel({"verify", "odd"});
  EXPECT_EQ(verify.status, 1) << verify.err;
  EXPECT_EQ(verify.out, "..5..    " + root + "/tab\\there\n" + "..5..    " + root +
                            "/line\\nbreak\n" + "..5..    " + root + "/back\\\\slash\n" +
                            "3 items checked, 3 changed, 0 missing\n");
}

// Names that hold control characters: on a terminal (here the pseudo
// terminal that script(1) gives the command) the listings, the preview and
// verify write each as a backslash and three octal digits, so that a
// crafted name cannot send the terminal an escape sequence; into a pipe the
// bytes stay as they are.
TEST_F(CliQuery, ControlCharactersAreEscapedOnATerminal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "needs script(1) for a terminal";
  const std::string root = dir() + "/odd\x1b]0;title\x07";
  const std::string root_shown = dir() + "/odd\\033]0;title\\007";
  const std::string name = "red\x1b[31mX\x07" "bell\x7f" "del\xc2\x9b" "csi";
  const std::string name_shown = "red\\033[31mX\\007bell\\177del\\302\\233csi";
  make_dirs(root);
  write_file(root + "/" + name, "x");
  ASSERT_EQ(run_quarvel({"create", "odd", root}).status, 0);
  ASSERT_EQ(run_quarvel({"component", "add", "odd", "c", "1"}).status, 0);
  ASSERT_EQ(run_quarvel({"option", "add", "odd", "c", "o"}).status, 0);
  RunResult registered = run_quarvel({"register", "odd", "c", "o", root + "/" + name});
  ASSERT_EQ(registered.status, 0) << registered.err;

  // The command line reaches the command through the shell of script(1):
  // each argument in single quotes, which hold any byte but a quote.
  auto on_terminal = [&](const std::vector<std::string> &arguments, int status = 0) {
    std::string command = quarvel_path();
    for (const std::string &a : arguments) command += " '" + a + "'";
    RunResult r =
        run("/usr/bin/script", {"-q", "-e", "-c", command, "/dev/null"});
    EXPECT_EQ(r.status, status) << r.out << r.err;
    return r.out;
  };
  EXPECT_EQ(on_terminal({"files", "odd"}), "c\to\tfile\t" + root_shown + "/" + name_shown + "\r\n");
  std::string list = on_terminal({"list"});
  EXPECT_NE(list.find("  " + root_shown + "\r\n"), std::string::npos) << list;
  EXPECT_EQ(list.find('\x1b'), std::string::npos) << list;
  EXPECT_EQ(on_terminal({"owner", root + "/" + name}),
            root_shown + "/" + name_shown + "\todd\tc\to\r\n");
  std::string preview = on_terminal({"uninstall", "--dry-run", "odd"});
  EXPECT_NE(preview.find("delete  " + root_shown + "/" + name_shown + "\r\n"), std::string::npos)
      << preview;
  EXPECT_EQ(preview.find('\x1b'), std::string::npos) << preview;
  write_file(root + "/" + name, "changed");
  EXPECT_EQ(on_terminal({"verify", "odd"}, 1), "..5..    " + root_shown + "/" + name_shown +
                                                   "\r\n" +
                                                   "1 item checked, 1 changed, 0 missing\r\n");

  RunResult piped = run_quarvel({"files", "odd"});
  EXPECT_EQ(piped.out, "c\to\tfile\t" + root + "/" + name + "\n");
}

}  // namespace
