// Names kept exactly: every name that `quarvel` registers, and every value
// it stores, reads back as the same bytes, whatever XML can carry; names
// that cannot work as product names are refused. Through the real
// commands, with the user's neighbouring files as bait.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// `n` ampersands: each one is five characters once escaped.
std::string amps(size_t n) { return std::string(n, '&'); }

// A path below "docs/" whose escaped form passes the old 8190-character
// escape buffer exactly where the name of the user's file "prefix" ends:
// "docs/" and ten directories of 149 ampersands and the file's 145 come to
// 8190 escaped characters, so a cut there named that file.
std::string long_dirs() {
  // Unescaped, the ten directories come to only 1500 bytes and no single name passes 149, so such
  // a path can really be made on disk although its escaped form is 7460 characters.
  std::string dirs;
  for (int i = 0; i < 10; ++i) dirs += amps(149) + "/";
  return dirs;
}

// One file name to register, and what a misreading of that name would hit instead.
struct StoredName {
  const char *label;
  // Held as a std::string because some rows are built by long_dirs() and amps() when the table is
  // initialised.
  std::string name;       // below ROOT/docs, registered
  std::string neighbour;  // below ROOT/docs, the user's own file; empty for none
};

// Where there is a neighbour, it is a name that a damaged copy of the registered one could turn
// into. XML turns a carriage return into a newline, so "a\rb" would become "a\nb"; decoding
// "100%25" once too often gives "100%"; cutting "a.xml" at its suffix gives "a". The overlong row
// has none: its two bytes are a malformed spelling of a slash.
const StoredName kNames[] = {
    {"Latin1", "notes\xe9", "notes"},
    {"ByteFF", "\xff", "user"},
    {"ControlA", "\x01", "user"},
    {"VerticalTab", "\x0b", "user"},
    {"CarriageReturn", "a\rb", "a\nb"},
    {"OverlongUtf8", "\xc0\xaf", ""},
    {"Percent", "100%25", "100%"},
    {"OnlyBlanks", "  ", " "},
    {"EscapesBeyond8190", long_dirs() + amps(245), long_dirs() + amps(145)},
    {"XmlInTheName", "a.xml", "a"},
    {"XmlInside", "Editor.xml-kit", "Editor"},
};

// Gives a test a product "demo" with the components base and docs. A plain TEST_F can use the
// fixture too, as long as it does not call GetParam().
class NameTable : public TempHome, public ::testing::WithParamInterface<StoredName> {
 protected:
  // The base class goes first, since dir() names the scratch directory that it makes. The shell
  // runs with -e, so the first command that fails ends the script and shows up in the status
  // checked here.
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app";
    RunResult r = run_shell_script(
        "quarvel create demo \"$ROOT\"\n"
        "quarvel component add demo base 1.0\n"
        "quarvel component add demo docs 1.0\n"
        "quarvel option add demo docs manual\n",
        with_root());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Hands the root to the script through the environment, so the path needs no quoting inside the
  // script text.
  RunOptions with_root() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    return options;
  }
  // Writes a file below docs and makes its directories first, which the rows with long_dirs()
  // need. The search for the last slash cannot fail, because the path contains "/docs/".
  void put(const std::string &relative, const std::string &content) {
    std::string path = root_ + "/docs/" + relative;
    make_dirs(path.substr(0, path.rfind('/')));
    write_file(path, content);
  }
  std::string manifest() const { return root_ + "/.manifest/demo.xml"; }
  std::string root_;
};

// Follows one name through the whole cycle: register, read back from the manifest, remove, read
// back again. The neighbour is on disk before the registration but is not registered, so the
// removal has to leave it there.
TEST_P(NameTable, IsStoredExactlyAndRemovedAloneLeavingTheNeighbour) {
  const StoredName &row = GetParam();
  put(row.name, "installed");
  std::string neighbour = root_ + "/docs/" + row.neighbour;
  // With an empty neighbour the path above is the docs directory itself, so the later checks
  // depend on this flag.
  bool has_neighbour = !row.neighbour.empty();
  if (has_neighbour) put(row.neighbour, "the user's own");

  RunResult r = run_quarvel({"register", "demo", "docs", "manual", root_ + "/docs/" + row.name});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto items = manifest_items(manifest());
  ASSERT_TRUE(items.has_value());
  // The command is given an absolute path, while the manifest holds it relative to the root:
  // "docs/" and the name.
  EXPECT_EQ(*items, std::vector<std::string>{"docs/" + row.name});

  RunResult removal = run_uninstaller({"demo", "docs"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_FALSE(exists(root_ + "/docs/" + row.name));
  if (has_neighbour) {
    EXPECT_EQ(read_file(neighbour), "the user's own");
  }
  // Only docs was removed. The manifest has to be there still and load, now without items; a
  // manifest that does not load would give no value instead of an empty list.
  items = manifest_items(manifest());
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
}

INSTANTIATE_TEST_SUITE_P(Names, NameTable, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<StoredName> &param_info) {
                           // The label names the test because GoogleTest takes only letters,
                           // digits and underscores there, and the stored names hold other bytes.
                           return std::string(param_info.param.label);
                         });

// ---- Values of the product --------------------------------------------------------------

struct StoredValue {
  const char *label;
  std::string desc;
  std::string root_leaf;  // the root is the scratch directory and this
};

// Each row tries bytes that a plain XML attribute would lose or refuse. A parser turns a literal
// newline or tab in an attribute into a space, and 0xe9 alone is not UTF-8. In the last row "%41"
// would decode to "A" and "%zz" does not decode, yet both are plain text here.
const StoredValue kValues[] = {
    {"ControlInDesc", "ctl\x01", "ctl"},
    {"Latin1DescAndRoot", "Caf\xe9 tool", "caf\xe9"},
    {"NewlineAndTab", "two\nlines\tand a tab", "tab\troot"},
    {"CarriageReturnRoot", "plain", "cr\rroot"},
    {"MarkerLookalike", "%41 %zz", "%41"},
};

class ValueTable : public TempHome, public ::testing::WithParamInterface<StoredValue> {};

// The commands write the product and this process reads it through the library; both find the same
// registry because the children inherit the HOME that TempHome has set.
TEST_P(ValueTable, ProductOpensWithTheSameValuesAndItsFilesGo) {
  const StoredValue &row = GetParam();
  std::string root = dir() + "/" + row.root_leaf;
  make_dirs(root);
  write_file(root + "/tool", "installed");
  // The values go straight into the argument list with no shell between, so their bytes reach the
  // command unchanged.
  RunResult r = run_quarvel({"create", "d2", root, "--desc", row.desc});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_quarvel({"component", "add", "d2", "main", "1.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_quarvel({"option", "add", "d2", "main", "o"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_quarvel({"register", "d2", "main", "o", root + "/tool"});
  ASSERT_EQ(r.status, 0) << r.err;

  registry_product *product = registry_open_product("d2");
  ASSERT_NE(product, nullptr);
  // The details are compared while the product is open, as they belong to it.
  EXPECT_EQ(std::string(product_get_details(product)->desc), row.desc);
  EXPECT_EQ(std::string(product_get_details(product)->root), root);
  registry_close_product(product);

  RunResult removal = run_uninstaller({"d2", "main"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_FALSE(exists(root + "/tool"));
}

INSTANTIATE_TEST_SUITE_P(Values, ValueTable, ::testing::ValuesIn(kValues),
                         [](const ::testing::TestParamInfo<StoredValue> &param_info) {
                           return std::string(param_info.param.label);
                         });

// ---- What is refused ----------------------------------------------------------------------

struct RefusedProduct {
  const char *label;
  std::string name;
  // A part of the expected message, searched for in the error output, so the rest of the wording
  // can change.
  const char *reason;
};

// ".xml" is refused in the middle of a product name as well as at its end, though kNames shows the
// same text accepted as a file name. The last row is 64 bytes, one above the limit.
const RefusedProduct kRefused[] = {
    {"XmlSuffix", "a.xml", "cannot hold \".xml\""},
    {"XmlInside", "Editor.xml-kit", "cannot hold \".xml\""},
    {"Control", "ctl\x01", "control characters"},
    {"Escape", "esc\x1b[0m", "control characters"},
    {"TooLong", std::string(64, 'n'), "at most 63 bytes"},
};

class RefusedName : public TempHome, public ::testing::WithParamInterface<RefusedProduct> {};

// Neither "new" nor "new/root" exists beforehand, so a directory made before the name was checked
// would show up as "new".
TEST_P(RefusedName, IsReportedWithStatus1AndNothingIsRegistered) {
  RunResult r = run_quarvel({"create", GetParam().name, dir() + "/new/root"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
  EXPECT_EQ(registry_first_product(), nullptr);
  // Nor is anything made for it.
  EXPECT_FALSE(exists(dir() + "/new"));

  // Asks the library directly for the same refusal. Clearing errno first proves that the value
  // checked below was set by this call.
  errno = 0;
  EXPECT_EQ(registry_create_product(GetParam().name.c_str(), (dir() + "/root").c_str(), nullptr,
                                    ""),
            nullptr);
  EXPECT_NE(errno, 0);
}

INSTANTIATE_TEST_SUITE_P(Products, RefusedName, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedProduct> &param_info) {
                           return std::string(param_info.param.label);
                         });

TEST_F(NameTable, APathBeyondTheSystemsLimitIsReportedAndTheOthersAreSaved) {
  put("kept", "installed");
  // Three times 1500 bytes passes the 4096 that Linux allows for a path. The file is not created;
  // the name alone has to fail.
  std::string too_long = root_ + "/docs/" + long_dirs() + long_dirs() + long_dirs() + "x";
  // The failing path comes first, so "kept" is registered only if the command goes on after an
  // error.
  RunResult r = run_quarvel(
      {"register", "demo", "docs", "manual", too_long, root_ + "/docs/kept"});
  EXPECT_EQ(r.status, 1);
  // TempHome has unset the locale variables, so the command's system message is not translated and
  // matches strerror() here.
  EXPECT_EQ(r.err,
            "quarvel: Could not register " + too_long + ": " + strerror(ENAMETOOLONG) + "\n");
  auto items = manifest_items(manifest());
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(*items, std::vector<std::string>{"docs/kept"});
}

// ---- The marked form ---------------------------------------------------------------------

TEST(MarkedForm, EveryByteComesBackAndOnlyUncarriableValuesAreMarked) {
  // Zero is left out because the values pass as C strings, which end at it; the other 255 bytes
  // are all tried.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string back;
  ASSERT_TRUE(quarvel::mark_decode(quarvel::mark_encode(all.c_str()).c_str(), back));
  EXPECT_EQ(back, all);
  // The percent sign has to be encoded as well (0x25 gives "%25"), or decoding could not tell it
  // from the start of a code.
  EXPECT_EQ(quarvel::mark_encode("a%b\xe9"), "a%25b%E9");

  EXPECT_TRUE(quarvel::xml_carries("Caf\xc3\xa9 & <tag> \"q\" 'a'", true));
  EXPECT_TRUE(quarvel::xml_carries("tab\tand\nnewline", false));
  EXPECT_FALSE(quarvel::xml_carries("Caf\xe9", false));
  EXPECT_FALSE(quarvel::xml_carries("cr\r", false));
  // The three bytes decode to 0xFFFE and those on the next line to 0xD800: well-formed bit
  // patterns, but characters that XML excludes.
  EXPECT_FALSE(quarvel::xml_carries("\xef\xbf\xbe", false));  // U+FFFE
  EXPECT_FALSE(quarvel::xml_carries("\xed\xa0\x80", false));  // a surrogate
  // The second argument decides about values made of blanks alone: refused when it is true,
  // accepted when it is false.
  EXPECT_FALSE(quarvel::xml_carries(" \t", true));
  EXPECT_TRUE(quarvel::xml_carries(" \t", false));

  // No digit, one digit, a letter that is not hexadecimal, and a code for the zero byte, which
  // would end the string early.
  for (const char *bad : {"%", "%4", "%G0", "%00"}) {
    std::string out;
    EXPECT_FALSE(quarvel::mark_decode(bad, out)) << bad;
  }
}

class MarkedManifest : public TempHome {};

TEST_F(MarkedManifest, AValueMarkedButNotEncodedRefusesTheLoad) {
  std::string root = dir() + "/r";
  // The manifest is written by hand with the mark on the element's text, and "%zz" is not a code
  // that can be decoded.
  install_manifest(
      "p", root,
      product_xml("p", root,
                  "<component name=\"c\" version=\"1\"><option name=\"o\">"
                  "<file encoded=\"text\">bad%zz</file></option></component>"));
  EXPECT_EQ(registry_open_product("p"), nullptr);
  RunResult r = run_uninstaller({"p", "c"});
  EXPECT_EQ(r.status, 1);
  // The match begins at the file name, so the directory in front of it does not matter.
  EXPECT_NE(r.err.find("/p.xml: a value marked as encoded (the text of an element) is not in the "
                       "encoded form"),
            std::string::npos)
      << r.err;
}

TEST_F(MarkedManifest, OlderManifestsReadAsBeforeAndAValueThatBecomesPlainLosesItsMark) {
  // Text such as "%41" in a manifest without marks is literal.
  std::string root = dir() + "/r";
  install_manifest("p", root,
                   product_xml("p", root,
                               "<component name=\"c\" version=\"1\"><option name=\"o\">"
                               "<file>%41</file></option></component>"));
  registry_product *product = registry_open_product("p");
  ASSERT_NE(product, nullptr);
  registry_component *c = product_find_component(product, "c");
  ASSERT_NE(c, nullptr);
  // Decoding would have given "A", the character 0x41.
  EXPECT_EQ(option_first_entry(component_first_option(c))->path, "%41");

  // The control character cannot stand in XML, so the version gets a mark; the plain "2.0" set
  // next has to take it away again.
  component_set_version(c, "v\x01");
  EXPECT_TRUE(quarvel::is_marked(c->form, "version"));
  component_set_version(c, "2.0");
  EXPECT_FALSE(quarvel::is_marked(c->form, "version"));
  // With its last mark gone the attribute itself goes too, instead of staying behind empty.
  EXPECT_FALSE(c->form.find("encoded").has_value());
  registry_close_product(product);
}

}  // namespace
