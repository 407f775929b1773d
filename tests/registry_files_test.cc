// Reading manifests into records, enumeration, and writing them back.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Adds nothing to TempHome; the derivation gives these tests a suite name of their own while
// dir(), registry_dir() and the rest come from the base.
class RegistryFiles : public TempHome {};

// Covers the cases the loading tests tell apart: a mixed-case digest, an element the reader does
// not know (socket), a component that leaves update_url out ("first") and one that sets it to
// nothing ("second"). The exact spacing matters too, because the write-back tests compare the
// whole file byte for byte against this text.
const char *kGame = R"(<?xml version="1.0"?>
<product name="game" desc="A Game" xmlversion="1.0" root="ROOT" update_url="http://u">
  <component name="first" version="1" default="yes">
    <option name="o1">
      <file md5="0123456789ABCDEF0123456789abcdef" mode="755" patched="yes">bin/game</file>
      <directory>share</directory>
      <symlink dest="game">bin/link</symlink>
      <socket>odd</socket>
    </option>
    <script type="post-uninstall">cleanup</script>
  </component>
  <component name="second" version="2" update_url="">
    <option name="a"/>
    <option name="b"/>
  </component>
</product>
)";

std::string with_root(std::string xml, const std::string &root) {
  // Replaces the first "ROOT" and no later one, which is enough for kGame since it holds the word
  // once. Text without the word makes find() return npos, and replace() then throws
  // std::out_of_range.
  size_t pos = xml.find("ROOT");
  xml.replace(pos, 4, root);
  return xml;
}

// Three list orders meet here: components and options come out in reverse document order, while
// the entries of an option keep the order of the file. The link is called Game, the product calls
// itself game and it is asked for as gAmE, so the checks also show which of the names ends up
// where.
TEST_F(RegistryFiles, LoadsRecordsInTheirListOrders) {
  std::string root = dir() + "/game";
  install_manifest("Game", root, with_root(kGame, root));
  registry_product *product = registry_open_product("gAmE");
  ASSERT_NE(product, nullptr);
  const product_details *d = product_get_details(product);
  EXPECT_STREQ(d->name, "game");
  EXPECT_STREQ(d->desc, "A Game");
  // The path is built from the product's root and its name attribute, so it ends in game.xml
  // although the manifest was installed under the name Game.
  EXPECT_EQ(std::string(d->manifest_file), root + "/.manifest/game.xml");

  registry_component *c = product_first_component(product);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(component_name(c), "second");  // reverse document order
  // An update_url that is present but empty stays empty. The product's own address is taken over
  // just where the attribute is missing, as the check on "first" shows below.
  EXPECT_STREQ(component_update_url(c), "");
  EXPECT_STREQ(option_name(component_first_option(c)), "b");
  registry_component *first = component_next(c);
  // The list is reversed, so the component after "second" is "first", the one marked
  // default="yes".
  EXPECT_EQ(product_default_component(product), first);
  EXPECT_STREQ(component_update_url(first), "http://u");

  registry_entry *e = option_first_entry(component_first_option(first));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_get_kind(e), ENTRY_FILE);
  EXPECT_EQ(entry_get_mode(e), 0755u);
  EXPECT_EQ(entry_is_patched(e), 1);
  // The digest is held as bytes and turned into hex on demand, so the capital letters of the
  // manifest come back in lower case.
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(std::string(entry_path(e)), root + "/bin/game");
  e = entry_next(e);
  EXPECT_EQ(entry_get_kind(e), ENTRY_DIRECTORY);
  EXPECT_EQ(entry_digest(e), nullptr);
  e = entry_next(e);
  EXPECT_EQ(entry_get_kind(e), ENTRY_SYMLINK);
  e = entry_next(e);
  // An element of an unknown name is kept in the list as ENTRY_NONE rather than dropped, so code
  // that walks entries has to expect this kind.
  EXPECT_EQ(entry_get_kind(e), ENTRY_NONE);
  EXPECT_EQ(entry_next(e), nullptr);
  EXPECT_EQ(registry_close_product(product), 0);
}

// Removes one entry, closes the product and expects the old text minus that one line. Everything
// else has to survive, including what the records do not hold in the same form: the socket element
// and the capital letters of the digest.
TEST_F(RegistryFiles, WriteBackKeepsLayoutAndUnreadAttributes) {
  std::string root = dir() + "/game";
  std::string manifest = install_manifest("game", root, with_root(kGame, root));
  // Gives the manifest a mode that a newly created file is unlikely to have, so that the check at
  // the end notices when a write-back does not carry the old mode over.
  chmod(manifest.c_str(), 0640);
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  registry_component *first = product_default_component(product);
  // Entries keep document order, so the one after the first (bin/game) is the directory "share".
  registry_entry *dir_entry = entry_next(option_first_entry(component_first_option(first)));
  ASSERT_EQ(entry_remove(dir_entry), 0);
  EXPECT_EQ(registry_close_product(product), 0);

  std::string expected = with_root(kGame, root);
  // The indentation and the line end go with the element; a write-back that left a blank line
  // behind would fail the comparison.
  expected.erase(expected.find("      <directory>share</directory>\n"),
                 strlen("      <directory>share</directory>\n"));
  EXPECT_EQ(read_file(manifest), expected);
  struct stat st;
  ASSERT_EQ(stat(manifest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The mark of the user's items that an installer changed: read from any
// item, absent on the rest, and kept as it is by a write-back after an
// unrelated edit.
TEST_F(RegistryFiles, ThePreexistingMarkIsReadAndKept) {
  std::string root = dir() + "/p";
  std::string xml = product_xml("p", root,
                                "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
                                "    <option name=\"o\">\n"
                                "      <file preexisting=\"yes\">etc/profile</file>\n"
                                "      <directory preexisting=\"yes\">etc</directory>\n"
                                "      <file>bin/tool</file>\n"
                                "      <file preexisting=\"no\">bin/other</file>\n"
                                "    </option>\n"
                                "  </component>\n");
  std::string manifest = install_manifest("p", root, xml);
  registry_product *product = registry_open_product("p");
  ASSERT_NE(product, nullptr);
  registry_option *o = component_first_option(product_first_component(product));
  std::vector<int> marks;
  // Walks the four entries in file order: "yes" on a file and on a directory gives 1 and 1, a
  // missing mark gives 0, and so does "no".
  for (registry_entry *e = option_first_entry(o); e; e = entry_next(e))
    marks.push_back(entry_is_preexisting(e));
  EXPECT_EQ(marks, (std::vector<int>{1, 1, 0, 0}));
  // An edit that has nothing to do with the marks; it makes closing write the manifest, which an
  // unchanged product would not do.
  component_set_version(product_first_component(product), "2");
  ASSERT_EQ(registry_close_product(product), 0);
  // The searched text includes the closing quote, so a version="1.0" elsewhere in the manifest
  // does not match and the component's version is the one that changes.
  EXPECT_EQ(read_file(manifest), replace_all(xml, "version=\"1\"", "version=\"2\""));
}

TEST_F(RegistryFiles, EnumeratesLinksSortedAndCutsTheirNames) {
  make_dirs(registry_dir());
  // The links point at a path that is not expected to exist: listing works from the names of the
  // links and must not depend on a manifest being readable.
  for (const char *name : {"b.xml", "a.xml.xml", "C.xml"})
    ASSERT_EQ(symlink("/nowhere", (registry_dir() + "/" + name).c_str()), 0);
  std::vector<std::string> names;
  for (const char *n = registry_first_product(); n; n = registry_next_product())
    names.push_back(n);
  // The order is by byte value, so the capital C comes before the small letters. One suffix is cut
  // from each name, which turns a.xml.xml into a.xml and not into a.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a.xml", "b"}));
}

}  // namespace

// ---- Loading: what each attribute reads as ---------------------------------

namespace {

// The product is always named "p", whatever link it is installed under, so tests with several
// products tell them apart by desc. Passing product_attributes replaces the default, which means
// that such a manifest has no xmlversion unless the caller adds it. The arguments go in unescaped
// and must already be valid XML.
std::string product_with(const std::string &root, const std::string &components,
                         const std::string &product_attributes = "xmlversion=\"1.0\"") {
  return "<?xml version=\"1.0\"?>\n<product name=\"p\" " + product_attributes + " root=\"" +
         root + "\" update_url=\"\">\n" + components + "</product>\n";
}

// Base of the tests that care about how a manifest's text is read rather than how its link is
// found. The products are opened by path, so the lookup by name plays no part in the results.
class Loading : public TempHome {
 protected:
  // Writes a product with `components` and opens it by its manifest path.
  registry_product *open_with(const std::string &components,
                              const std::string &attributes = "xmlversion=\"1.0\"") {
    // The same root goes into the manifest and into the place it is installed at, which is what
    // lets tests expect entry paths below dir() + "/p".
    std::string root = dir() + "/p";
    std::string manifest = install_manifest("p", root, product_with(root, components, attributes));
    // Gives null when the manifest does not load, so callers check it first; closing the product
    // is left to them.
    return registry_open_product(manifest.c_str());
  }
  // Follows the first component to its first option and on to that option's first entry. No step
  // is checked, so the product needs at least one component with an option.
  registry_entry *only_entry(registry_product *product) {
    return option_first_entry(component_first_option(product_first_component(product)));
  }
};

// "yes" and "y" set the flag, while "no", "Yes", an empty value and a missing attribute do not.
// That flags a and b. Both keep their flag, but the product's default component is b, the later
// one in the file.
TEST_F(Loading, DefaultFlagsAndTheLastDefaultWins) {
  registry_product *product = open_with(
      "<component name=\"a\" default=\"yes\"/><component name=\"b\" default=\"y\"/>"
      "<component name=\"c\" default=\"no\"/><component name=\"d\" default=\"Yes\"/>"
      "<component name=\"e\" default=\"\"/><component name=\"f\"/>");
  ASSERT_NE(product, nullptr);
  std::string defaults;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    if (component_is_default(c)) defaults += component_name(c);
  EXPECT_EQ(defaults, "ba");  // list order is the reverse of the file
  EXPECT_STREQ(component_name(product_default_component(product)), "b");
  registry_close_product(product);
}

// One element and what its record should read as. PrintTo makes the test library show the label in
// its messages instead of the bytes of the struct.
struct EntryCase {
  const char *label;
  const char *element;
  int kind;
  unsigned mode;
  int patched;
  // The expected path before the root is put in front; a leading slash marks a path that is taken
  // as it stands.
  const char *path;
  friend void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.label; }
};

// Takes open_with() and only_entry() from Loading and the case to run from WithParamInterface.
class EntryAttributes : public Loading, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryAttributes, ReadAsStored) {
  const EntryCase &c = GetParam();
  // Wraps the element in one component and one option, the shape only_entry() needs.
  registry_product *product =
      open_with(std::string("<component name=\"c\"><option name=\"o\">") + c.element +
                "</option></component>");
  ASSERT_NE(product, nullptr);
  registry_entry *e = only_entry(product);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_get_kind(e), c.kind);
  EXPECT_EQ(entry_get_mode(e), c.mode);
  EXPECT_EQ(entry_is_patched(e), c.patched);
  // The text of a package or a script is a name, not a path, so it is compared without the root.
  // Other kinds get the root in front unless they start with a slash. Empty text therefore reads
  // as the root with a slash after it, dir() + "/p/".
  if (c.kind == ENTRY_RPM || c.kind == ENTRY_SCRIPT)
    EXPECT_STREQ(entry_path(e), c.path);
  else
    EXPECT_EQ(std::string(entry_path(e)), c.path[0] == '/' ? c.path : dir() + "/p/" + c.path);
  registry_close_product(product);
}

// Modes are read as octal with or without a leading zero, up to the first character that is no
// octal digit: "758" takes 7 and 5 and gives 075. With no digit at all, as in "rwx", the mode
// falls back to 0644, which is also what elements without a mode get. The labels become part of
// the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Elements, EntryAttributes,
    ::testing::Values(
        EntryCase{"PlainFile", "<file>bin/x</file>", ENTRY_FILE, 0644, 0, "bin/x"},
        EntryCase{"ModeWithoutLeadingZero", "<file mode=\"755\">x</file>", ENTRY_FILE, 0755, 0,
                  "x"},
        EntryCase{"ModeFourDigits", "<directory mode=\"0700\">d</directory>", ENTRY_DIRECTORY,
                  0700, 0, "d"},
        EntryCase{"ModeNotOctal", "<file mode=\"rwx\">x</file>", ENTRY_FILE, 0644, 0, "x"},
        EntryCase{"ModeStopsAtNonOctal", "<file mode=\"758\">x</file>", ENTRY_FILE, 075, 0, "x"},
        EntryCase{"PatchedYes", "<file patched=\"yes\">x</file>", ENTRY_FILE, 0644, 1, "x"},
        EntryCase{"PatchedCapitalYes", "<file patched=\"Yes\">x</file>", ENTRY_FILE, 0644, 0,
                  "x"},
        EntryCase{"PatchedOnAnyElement", "<fifo patched=\"y\" mode=\"600\">f</fifo>",
                  ENTRY_FIFO, 0600, 1, "f"},
        EntryCase{"AbsolutePath", "<symlink dest=\"t\">/opt/l</symlink>", ENTRY_SYMLINK, 0644,
                  0, "/opt/l"},
        EntryCase{"Device", "<device type=\"char\" major=\"1\" minor=\"3\">dev/n</device>",
                  ENTRY_DEVICE, 0644, 0, "dev/n"},
        EntryCase{"Package", "<rpm version=\"1\" revision=\"2\">libfoo</rpm>", ENTRY_RPM, 0644,
                  0, "libfoo"},
        EntryCase{"Script", "<script type=\"post-uninstall\">clean</script>", ENTRY_SCRIPT,
                  0644, 0, "clean"},
        EntryCase{"UnknownElement", "<socket>s</socket>", ENTRY_NONE, 0644, 0, "s"},
        EntryCase{"ElementNamesAreExact", "<File>F</File>", ENTRY_NONE, 0644, 0, "F"},
        EntryCase{"EntitiesAreReplaced", "<file>a&amp;b &lt;c&gt; &apos;&quot;</file>",
                  ENTRY_FILE, 0644, 0, "a&b <c> '\""},
        EntryCase{"EmptyText", "<file/>", ENTRY_FILE, 0644, 0, ""}),
    [](const ::testing::TestParamInfo<EntryCase> &param_info) { return std::string(param_info.param.label); });

// Scripts can stand directly in a component or inside an option, and the two lists run in opposite
// directions: the component's own list is newest first, the option's follows the file.
TEST_F(Loading, ScriptPhasesAndComponentScripts) {
  registry_product *product = open_with(
      "<component name=\"c\">"
      "<script type=\"pre-uninstall\">first</script><script>second</script>"
      "<script type=\"post-uninstall\">third</script>"
      "<option name=\"o\"><script type=\"post-uninstall\">a</script>"
      "<script type=\"POST-UNINSTALL\">b</script><file>x</file></option>"
      "</component>");
  ASSERT_NE(product, nullptr);
  registry_component *c = product_first_component(product);
  // Component-level scripts are listed newest first and belong to no option.
  std::string scripts;
  // Goes through the record's fields directly, as the list hangs on the component and not on an
  // option.
  for (registry_entry *s = c->scripts; s; s = s->next) {
    EXPECT_EQ(s->option, nullptr);
    EXPECT_EQ(s->kind, ENTRY_SCRIPT);
    scripts += s->path.str() + ":" + std::to_string(s->phase) + " ";
  }
  // Phase 1 is post-uninstall. A script without a type gets 0, the same as pre-uninstall.
  EXPECT_EQ(scripts, "third:1 second:0 first:0 ");
  registry_entry *a = option_first_entry(component_first_option(c));
  EXPECT_EQ(a->phase, PHASE_POST_UNINSTALL);
  EXPECT_EQ(entry_digest(a), nullptr);
  // The type is compared with its case, so "POST-UNINSTALL" is not recognised and falls back to
  // the pre-uninstall phase.
  EXPECT_EQ(entry_next(a)->phase, PHASE_PRE_UNINSTALL);
  // A file without "md5" has an all-zero digest.
  const unsigned char *digest = entry_digest(entry_next(entry_next(a)));
  // Null means that the kind of entry carries no digest, as for the script above; a file gets a
  // digest even when its manifest gives none.
  ASSERT_NE(digest, nullptr);
  // The length is given explicitly because the bytes may be zero, which would end a plain C string
  // early.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(digest), 16), std::string(16, '\0'));
  registry_close_product(product);
}

// A manifest that declares a document type is refused, whatever the
// declarations hold, with the reason named, and left as it is: this version
// reads no declarations (entities, attribute defaults), and none of the
// manifests it writes has any.
TEST_F(Loading, ADocumentTypeIsRefusedAndTheManifestLeftAlone) {
  // With the file in the body this makes 2001 file elements, many enough that the cost of
  // expanding declarations would show.
  std::string entries;
  for (int i = 0; i < 2000; ++i) entries += "<file>&dir;/" + std::to_string(i) + "</file>";
  const std::string body =
      "<product name=\"p\" root=\"/opt/p\"><component name=\"c\">"
      "<option name=\"o\"><file mode=\"0&exec;\">&dir;/bin</file>" +
      entries + "</option></component></product>\n";
  // If the attribute default of the second case were applied, 100,000 characters on each of 2001
  // file elements would come to about 200 MB. The last two cases declare no entities at all: the
  // declaration itself is the reason to refuse, not what it contains.
  const std::string cases[] = {
      // Entities and a default.
      "<?xml version=\"1.0\"?>\n<!DOCTYPE product [\n  <!ENTITY dir \"share/game\">\n"
      "  <!ENTITY exec \"755\">\n  <!ATTLIST file patched CDATA \"yes\">\n]>\n" +
          body,
      // A default of 100 KB, once per element.
      "<?xml version=\"1.0\"?>\n<!DOCTYPE product [<!ENTITY dir \"d\"><!ENTITY exec \"7\">"
      "<!ATTLIST file md5 CDATA \"" +
          std::string(100000, 'a') + "\">]>\n" + body,
      // An external document type alone.
      "<?xml version=\"1.0\"?>\n<!DOCTYPE product SYSTEM \"file:///etc/passwd\">\n"
      "<product name=\"p\" root=\"/opt/p\"/>\n",
      // A declaration without a subset.
      "<!DOCTYPE product><product name=\"p\" root=\"/opt/p\"/>",
  };
  for (const std::string &xml : cases) {
    std::string manifest = dir() + "/dtd.xml";
    write_file(manifest, xml);
    std::vector<std::pair<int, std::string>> heard;
    // Reports collect in `heard` through its address, so the handler has to be taken off again
    // before the vector goes out of scope at the end of the round.
    hear_reports(&heard);
    EXPECT_EQ(registry_open_product(manifest.c_str()), nullptr) << xml.substr(0, 80);
    product_details details;
    // Reading just the details must refuse the manifest in the same way as opening it does;
    // together the two calls account for the two reports expected below.
    EXPECT_EQ(registry_read_product_details(manifest.c_str(), &details), -1);
    // Comes before the ASSERT, which returns from the test when it fails and would otherwise leave
    // the handler pointing at a vector that is gone.
    quarvel_set_report_handler(nullptr, nullptr);
    ASSERT_EQ(heard.size(), 2u) << xml.substr(0, 80);
    for (const auto &said : heard)
      EXPECT_EQ(said.second, manifest +
                                 ": the manifest declares a document type, which this version does "
                                 "not read");
    EXPECT_EQ(read_file(manifest), xml);
  }
}

// Missing attributes give empty strings, not null and not a failed load. The unknown element
// "other" beside the component does not turn into a second component.
TEST_F(Loading, MissingAttributesReadAsEmpty) {
  std::string manifest = dir() + "/bare.xml";
  write_file(manifest, "<product><component><option><file>x</file></option></component>"
                       "<other/></product>");
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  const product_details *d = product_get_details(product);
  EXPECT_STREQ(d->name, "");
  EXPECT_STREQ(d->root, "");
  // Without a root and a name there is nothing to build the usual path from, so the path the
  // manifest was opened by is kept.
  EXPECT_EQ(std::string(d->manifest_file), manifest);
  registry_component *c = product_first_component(product);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(component_next(c), nullptr);
  EXPECT_STREQ(component_name(c), "");
  EXPECT_STREQ(component_version(c), "");
  EXPECT_STREQ(option_name(component_first_option(c)), "");
  // No component is marked, and the first one is not picked in its place; callers have to cope
  // with null here.
  EXPECT_EQ(product_default_component(product), nullptr);
  registry_close_product(product);
}

// Long values do not make loading fail; they are shortened without an error. A name of 100
// characters keeps 63 and a description of 200 keeps 127.
TEST_F(Loading, LongValuesAreCutToTheirFields) {
  std::string name(100, 'n'), desc(200, 'd');
  std::string manifest = dir() + "/long.xml";
  write_file(manifest, "<product name=\"" + name + "\" desc=\"" + desc + "\" root=\"/r\"/>");
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(std::string(product_get_details(product)->name), name.substr(0, 63));
  EXPECT_EQ(std::string(product_get_details(product)->desc), desc.substr(0, 127));
  registry_close_product(product);
}

// Attributes for the product element and the version the warning should name; an empty warning
// means that nothing may be printed.
struct VersionCase {
  const char *label;
  const char *attributes;
  const char *warning;  // "(m.n)" or empty
  friend void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.label; }
};

class XmlVersion : public Loading, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(XmlVersion, WarnsOnlyForLaterLayouts) {
  ::testing::internal::CaptureStderr();
  registry_product *product = open_with("", GetParam().attributes);
  // Ends the capture before the first ASSERT, since a failing one returns at once and would leave
  // stderr redirected for later tests.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(product, nullptr);  // opening goes on either way
  registry_close_product(product);
  if (GetParam().warning[0] == '\0') {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err, std::string("Warning: This XML file was generated with a later version of "
                               "quarvel ") +
                       GetParam().warning + ".\nProblems may occur.\n");
  }
}

// Layout 1.0 is the newest that passes without a warning. A number without a minor part counts as
// minor 0, so "2" is reported as (2.0). A missing or unreadable version is treated like an older
// one and stays silent.
INSTANTIATE_TEST_SUITE_P(
    Versions, XmlVersion,
    ::testing::Values(VersionCase{"Current", "xmlversion=\"1.0\"", ""},
                      VersionCase{"Older", "xmlversion=\"0.9\"", ""},
                      VersionCase{"Missing", "", ""},
                      VersionCase{"Unreadable", "xmlversion=\"new\"", ""},
                      VersionCase{"LaterMinor", "xmlversion=\"1.1\"", "(1.1)"},
                      VersionCase{"MajorOnly", "xmlversion=\"2\"", "(2.0)"}),
    [](const ::testing::TestParamInfo<VersionCase> &param_info) { return std::string(param_info.param.label); });

// ---- Opening by name ----------------------------------------------------------

TEST_F(RegistryFiles, OpensByNameIgnoringCaseTheFirstSortedLink) {
  // The two roots differ in case alone, so the test needs a file system that tells case apart.
  // Both products are named "p", and desc shows which one was opened.
  for (const char *name : {"Alpha", "alpha"}) {
    std::string root = dir() + "/" + name;
    install_manifest(name, root, product_with(root, "", std::string("desc=\"") + name + "\""));
  }
  // An exact match gets no preference: asking for "alpha" still opens Alpha, because its link
  // sorts first.
  for (const char *asked : {"alpha", "ALPHA", "Alpha"}) {
    registry_product *product = registry_open_product(asked);
    ASSERT_NE(product, nullptr) << asked;
    // glob sorts Alpha.xml before alpha.xml in the C locale.
    EXPECT_STREQ(product_get_details(product)->desc, "Alpha") << asked;
    // Written back by its own root and name, not by the link.
    EXPECT_EQ(std::string(product_get_details(product)->manifest_file),
              dir() + "/Alpha/.manifest/p.xml");
    registry_close_product(product);
  }
  // The whole name has to match: neither a beginning of it nor a name with a slash opens anything,
  // and the empty name fails as well.
  EXPECT_EQ(registry_open_product("alph"), nullptr);
  EXPECT_EQ(registry_open_product("Alpha/p"), nullptr);
  EXPECT_EQ(registry_open_product(""), nullptr);
}

// Changes the links between openings and checks that each opening goes by the links as they are
// then, even when the times of the directory give no hint of a change.
TEST_F(RegistryFiles, OpeningSeesLinksAddedSinceTheLastOpening) {
  std::string lower = dir() + "/lower", upper = dir() + "/upper";
  install_manifest("alpha", lower, product_with(lower, "", "desc=\"lower\""));
  // A registry directory that has been quiet for a while, so that a match
  // of its links may be kept between openings.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, registry_dir().c_str(), old_times, 0), 0);
  // Opens twice so that the second round can be answered from a match kept by the first, if one is
  // kept.
  for (int round = 0; round < 2; ++round) {
    registry_product *product = registry_open_product("ALPHA");
    ASSERT_NE(product, nullptr);
    EXPECT_STREQ(product_get_details(product)->desc, "lower");
    registry_close_product(product);
  }
  // A link that sorts first is found at once.
  install_manifest("Alpha", upper, product_with(upper, "", "desc=\"upper\""));
  // Creating the link gave the directory a new modification time. "Alpha" sorts before "alpha", so
  // the answer has to switch from lower to upper.
  registry_product *product = registry_open_product("alpha");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "upper");
  registry_close_product(product);
  // And so is one that goes, even with the directory's times put back.
  ASSERT_EQ(utimensat(AT_FDCWD, registry_dir().c_str(), old_times, 0), 0);
  // Opened once with the old times in place, so that a kept match would now hold the link that is
  // about to go.
  product = registry_open_product("alpha");
  registry_close_product(product);
  ASSERT_EQ(unlink((registry_dir() + "/Alpha.xml").c_str()), 0);
  // Removing the link changed the modification time, and this hides it again. A lookup that
  // compared that time alone would still try Alpha.xml; the change time of the directory cannot be
  // set back this way.
  ASSERT_EQ(utimensat(AT_FDCWD, registry_dir().c_str(), old_times, 0), 0);
  product = registry_open_product("alpha");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "lower");
  registry_close_product(product);
}

TEST_F(RegistryFiles, NameIsTheLinksNameWithoutItsSuffix) {
  // The link a.xml.xml is listed and opened as a.xml; it never stands for
  // a product a, which only a link a.xml names.
  std::string root = dir() + "/a";
  // The link is named after the product plus the suffix, here a.xml.xml.
  install_manifest("a.xml", root, product_with(root, ""));
  EXPECT_STREQ(registry_first_product(), "a.xml");
  EXPECT_EQ(registry_open_product("a"), nullptr);
  registry_product *product = registry_open_product("A.XML");
  EXPECT_NE(product, nullptr);
  registry_close_product(product);
}

TEST_F(RegistryFiles, AnotherProductsNameNeverHidesAProduct) {
  // An older release let a product be called Editor.xml-kit; its link
  // sorts before editor.xml and once read as "Editor".
  std::string kit = dir() + "/kit", editor = dir() + "/editor";
  install_manifest("Editor.xml-kit", kit, product_with(kit, "", "desc=\"kit\""));
  install_manifest("editor", editor, product_with(editor, "", "desc=\"editor\""));
  // Names are compared whole after the last suffix is cut, so "editor" does not match
  // "Editor.xml-kit" although that link sorts first.
  registry_product *product = registry_open_product("editor");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "editor");
  registry_close_product(product);
  product = registry_open_product("editor.xml-kit");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "kit");
  registry_close_product(product);
}

// The enumeration keeps its place between calls, and opening a product searches the same registry.
// Opening from inside the loop must neither restart the enumeration nor skip a name.
TEST_F(RegistryFiles, OpeningInsideAnEnumerationKeepsItsPlace) {
  for (const char *name : {"one", "three", "two"}) {
    std::string root = dir() + "/" + name;
    install_manifest(name, root, product_with(root, ""));
  }
  std::vector<std::string> names;
  for (const char *n = registry_first_product(); n; n = registry_next_product()) {
    names.push_back(n);
    registry_product *product = registry_open_product(n);
    EXPECT_NE(product, nullptr) << n;
    registry_close_product(product);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"one", "three", "two"}));
  // Asking again after the end still gives null and does not start over.
  EXPECT_EQ(registry_next_product(), nullptr);
}

// The variable is read anew at each call, not once per process. Unset gives ".", but a variable
// that is set to nothing gives an empty base and not the default.
TEST_F(RegistryFiles, RegistryBaseComesFromTheEnvironment) {
  EXPECT_STREQ(registry_base(), ".");
  setenv("QUARVEL_XML_BASE", "", 1);
  EXPECT_STREQ(registry_base(), "");
  setenv("QUARVEL_XML_BASE", "beta", 1);
  EXPECT_STREQ(registry_base(), "beta");
  // With this base there is no directory of links to read, which counts as an empty registry.
  EXPECT_EQ(registry_first_product(), nullptr);
}

TEST_F(RegistryFiles, HomeWithPatternCharactersIsTakenLiterally) {
  // A home directory whose name holds glob characters still finds its own
  // registry, and only its own.
  std::string home = dir() + "/we[i]rd*";
  make_dirs(home);
  setenv("HOME", home.c_str(), 1);
  std::string root = dir() + "/w";
  make_dirs(root + "/.manifest");
  write_file(root + "/.manifest/w.xml", product_with(root, ""));
  // Laid out by hand below the new home; the closing "." is the default base that registry_base()
  // gives.
  make_dirs(home + "/.zubo/installed/.");
  ASSERT_EQ(symlink((root + "/.manifest/w.xml").c_str(),
                    (home + "/.zubo/installed/./w.xml").c_str()),
            0);
  EXPECT_STREQ(registry_first_product(), "w");
  registry_product *product = registry_open_product("W");
  EXPECT_NE(product, nullptr);
  registry_close_product(product);
}

// What a product's link leads to tells why opening it failed, without
// reading the manifest: a link whose manifest is gone, or whose target
// passes through a file or loops, leads nowhere.
TEST_F(RegistryFiles, ProductLinkTellsADanglingLinkFromAManifest) {
  std::string root = dir() + "/game";
  std::string manifest = install_manifest("game", root, "<product");  // does not load
  make_dirs(registry_dir(), 0700);
  write_file(dir() + "/plain", "x");
  // State is what registry_product_link() should return for the link of that name.
  struct Case {
    const char *name;
    std::string target;  // what the link holds; empty: no link
    int state;
  };
  // Three ways for a link to lead nowhere: the target is missing, a plain file stands where a
  // directory is needed, or the link points at itself. The relative target is there for the way it
  // is reported.
  const Case cases[] = {
      {"gone", dir() + "/gone/.manifest/gone.xml", PRODUCT_LINK_DANGLING},
      {"through-a-file", dir() + "/plain/x.xml", PRODUCT_LINK_DANGLING},
      {"loop", registry_dir() + "/loop.xml", PRODUCT_LINK_DANGLING},
      {"relative", "../../gone.xml", PRODUCT_LINK_DANGLING},
  };
  for (const Case &c : cases)
    ASSERT_EQ(symlink(c.target.c_str(), (registry_dir() + "/" + c.name + ".xml").c_str()), 0);

  // Starts out non-null, so that the null expected for a product without a link proves that the
  // call stores it.
  const char *target = "unchanged";
  EXPECT_EQ(registry_product_link("GAME", &target), PRODUCT_LINK_MANIFEST);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(std::string(target), manifest);
  // A path is accepted in place of a name and comes back as its own target.
  EXPECT_EQ(registry_product_link(manifest.c_str(), &target), PRODUCT_LINK_MANIFEST);
  EXPECT_EQ(std::string(target), manifest);
  for (const Case &c : cases) {
    EXPECT_EQ(registry_product_link(c.name, &target), c.state) << c.name;
    // A relative target is reported behind the registry directory, where the link is resolved
    // from, and its "../.." is left as it is.
    std::string expected = c.target[0] == '/' ? c.target : registry_dir() + "/" + c.target;
    EXPECT_EQ(target != nullptr ? std::string(target) : "(none)", expected) << c.name;
  }
  EXPECT_EQ(registry_product_link("nothing", &target), PRODUCT_LINK_NONE);
  EXPECT_EQ(target, nullptr);
  // The caller may pass null when the target is of no interest.
  EXPECT_EQ(registry_product_link((dir() + "/none.xml").c_str(), nullptr), PRODUCT_LINK_NONE);
  // Cleared first, so that the EINVAL below must come from this call.
  errno = 0;
  EXPECT_EQ(registry_product_link("", &target), -1);
  EXPECT_EQ(errno, EINVAL);
}

// The function cuts the string it is given, so the paths are writable arrays and not literals. The
// directory part goes by the last slash, which is why the ".xml" inside "/x.xml/dir" does no harm;
// a name without the suffix comes back whole.
TEST(ProductNameFromPath, CutsAfterTheLastSlashAtTheLastSuffix) {
  char a[] = "/h/.zubo/installed/./Foo.xml";
  EXPECT_STREQ(product_name_from_path(a), "Foo");
  char b[] = "/x.xml/dir/a.xml.xml";
  EXPECT_STREQ(product_name_from_path(b), "a.xml");
  EXPECT_STREQ(b, "/x.xml/dir/a.xml");  // cut in place
  char k[] = "/r/Editor.xml-kit.xml";
  EXPECT_STREQ(product_name_from_path(k), "Editor.xml-kit");
  char c[] = "plain";
  EXPECT_STREQ(product_name_from_path(c), "plain");
}

// ---- Escaping -------------------------------------------------------------

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters) {
  EXPECT_STREQ(xml_escape("a<b&c"), "a&lt;b&amp;c");
  EXPECT_STREQ(xml_escape("'x' > \"y\""), "&apos;x&apos; &gt; &quot;y&quot;");
  EXPECT_STREQ(xml_escape(""), "");
}

// The limit is 8190 characters of output, and it may fall inside an entity: after 8188 plain
// characters just "&a" of "&amp;" fits. Text escaped this close to the limit may therefore not be
// valid XML.
TEST(XmlEscape, StopsExactlyAtTheLimit) {
  std::string text(8188, 'p');
  EXPECT_EQ(std::string(xml_escape((text + "&tail").c_str())), text + "&a");
  std::string full(8190, 'q');
  EXPECT_EQ(std::string(xml_escape((full + "more").c_str())), full);
  std::string entities(3000, '"');
  std::string escaped = xml_escape(entities.c_str());
  EXPECT_EQ(escaped.size(), 8190u);
  // Six characters for each quote make 8190 / 6 = 1365 with nothing left over, so the cut falls
  // exactly between two entities.
  EXPECT_EQ(escaped.substr(8184), "&quot;");  // 1365 whole entities fit
}

// ---- Writing back -------------------------------------------------------------

TEST_F(RegistryFiles, UnchangedProductLeavesTheManifestAlone) {
  std::string root = dir() + "/game";
  // Single quotes and odd spacing differ from the layout of the other manifests, so a needless
  // rewrite would be likely to show in the text.
  std::string manifest = install_manifest("game", root, "<product name='game' root='" + root +
                                                            "'>   <component name='c'/></product>");
  struct stat before;
  ASSERT_EQ(stat(manifest.c_str(), &before), 0);
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(registry_close_product(product), 0);
  struct stat after;
  ASSERT_EQ(stat(manifest.c_str(), &after), 0);
  // Replacing the file by a new one would change the inode number even if the text came out the
  // same.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(manifest), "<product name='game' root='" + root +
                                     "'>   <component name='c'/></product>");
}

// The product's name is game, so its manifest path is game.xml, which here is a link to real.xml.
// The new text has to reach real.xml, and game.xml has to remain a link.
TEST_F(RegistryFiles, WriteBackThroughALinkKeepsTheLink) {
  std::string root = dir() + "/game";
  std::string real = install_manifest("real", root, with_root(kGame, root));
  std::string manifest = root + "/.manifest/game.xml";
  ASSERT_EQ(symlink("real.xml", manifest.c_str()), 0);
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  component_set_version(product_first_component(product), "3");
  EXPECT_EQ(registry_close_product(product), 0);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and could not tell whether it was
  // replaced by a plain file.
  ASSERT_EQ(lstat(manifest.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Components are listed in reverse, so the first one in the list is "second", and its version
  // goes from 2 to 3.
  EXPECT_NE(read_file(real).find("<component name=\"second\" version=\"3\""), std::string::npos);
}

// In a child: changes the product "game" and closes it under a file-size
// limit of `bytes`, so that writing it back fails with EFBIG (the signal
// that would kill the process is ignored). Status 0 when closing failed.
RunResult change_under_size_limit(rlim_t bytes) {
  // The size limit and the ignored signal hold for the whole process, and a lowered hard limit
  // cannot be raised again without privileges, so this must not happen in the test process itself.
  return run_in_child([bytes] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    // Distinct codes tell a failed preparation (10, 11) from a close that wrongly succeeded (12).
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    registry_product *product = registry_open_product("game");
    if (product == nullptr) return 11;
    component_set_version(product_first_component(product), "2.0");
    return registry_close_product(product) == -1 ? 0 : 12;
  });
}

TEST_F(RegistryFiles, FailedWriteBackIsReportedAndKeepsTheOldManifest) {
  std::string root = dir() + "/game";
  std::string manifest = install_manifest("game", root, with_root(kGame, root));
  std::string before = read_file(manifest);
  // At 100 bytes the limit is far below the size of the manifest, so the new text cannot be
  // written whole.
  RunResult child = change_under_size_limit(100);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "Could not write the registry file " + manifest + ": " + strerror(EFBIG) + "\n");
  EXPECT_EQ(read_file(manifest), before);
  // No temporary file is left beside it.
  EXPECT_EQ(list_dir(root + "/.manifest"), (std::vector<std::string>{"game.xml", "scripts"}));
}

// A manifest of some megabytes goes to its temporary file in pieces as its
// text is made: a write that fails after the first of them still fails
// the whole, and leaves the manifest as it was.
TEST_F(RegistryFiles, WriteBackThatFailsPartWayKeepsTheOldManifest) {
  std::string root = dir() + "/game";
  std::string xml = with_root(kGame, root);
  std::string many;
  // Each line takes 67 to 71 bytes, which makes about 2.8 million bytes for the 40,000 entries.
  for (int i = 0; i < 40000; ++i)
    many += "      <file md5=\"0123456789abcdef0123456789abcdef\">share/f" + std::to_string(i) +
            "</file>\n";
  // Goes in front of the directory line, so the new files become entries of option "o1".
  xml.insert(xml.find("      <directory>share</directory>"), many);
  std::string manifest = install_manifest("game", root, xml);
  std::string before = read_file(manifest);
  // Keeps the test honest: the manifest has to be well over the limit used below, or the write
  // might not fail part way.
  ASSERT_GT(before.size(), 2u << 20);
  // 1,572,864 bytes lies below the size of the manifest but far above its first pieces, so some
  // writes succeed before one fails.
  RunResult child = change_under_size_limit(3u << 19);  // one and a half megabytes
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err, "Could not write the registry file " + manifest + ": " + strerror(EFBIG) + "\n");
  EXPECT_EQ(read_file(manifest), before);
  EXPECT_EQ(list_dir(root + "/.manifest"), (std::vector<std::string>{"game.xml", "scripts"}));
}

TEST_F(RegistryFiles, WriteBackIntoAMissingDirectoryFails) {
  std::string manifest = dir() + "/m.xml";
  write_file(manifest, "<product name='m' root='/r'><component name='c'/></product>");
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  // The product moved away from under us.
  remove_tree(dir() + "/gone");
  // Overwrites the path the product will be written to, through the const view the library hands
  // out. It points into a directory that does not exist, so the write-back has nowhere to put its
  // file.
  strcpy(const_cast<product_details *>(product_get_details(product))->manifest_file,
         (dir() + "/gone/m.xml").c_str());
  // Without a change closing would write nothing and return 0, and the missing directory would go
  // unnoticed.
  component_set_version(product_first_component(product), "2");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(registry_close_product(product), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not write the registry file " + dir() + "/gone/m.xml: " + strerror(ENOENT) +
                "\n");
}

}  // namespace
