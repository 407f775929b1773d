// Loading a manifest into records: the list orders, what each element and
// attribute reads as, the marks an installer sets, the layout version's
// warning, and the refusal of a manifest that declares a document type.
#include <string>
#include <utility>
#include <vector>

#include "registry/registry.h"
#include "registry_files_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// The lists don't share one order: components come out in reverse document order, while an
// option's entries keep the order of the file, so the walks below are not interchangeable.
TEST_F(RegistryFiles, LoadsRecordsInTheirListOrders) {
  std::string root = dir() + "/game";
  install_manifest("Game", root, with_root(kGame, root));
  // The lookup by name ignores case: the manifest is installed as "Game" and opened as "gAmE", and
  // both the product's name and its file under the root's .manifest directory come out in lower
  // case.
  registry_product *product = registry_open_product("gAmE");
  ASSERT_NE(product, nullptr);
  const product_details *d = product_get_details(product);
  EXPECT_STREQ(d->name, "game");
  EXPECT_STREQ(d->desc, "A Game");
  EXPECT_EQ(std::string(d->manifest_file), root + "/.manifest/game.xml");

  registry_component *c = product_first_component(product);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(component_name(c), "second");  // reverse document order
  EXPECT_STREQ(component_update_url(c), "");
  EXPECT_STREQ(option_name(component_first_option(c)), "b");
  registry_component *first = component_next(c);
  // This compares pointers, so the default component has to be the very record in the list, not a
  // copy of it.
  EXPECT_EQ(product_default_component(product), first);
  EXPECT_STREQ(component_update_url(first), "http://u");

  registry_entry *e = option_first_entry(component_first_option(first));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_get_kind(e), ENTRY_FILE);
  EXPECT_EQ(entry_get_mode(e), 0755u);
  EXPECT_EQ(entry_is_patched(e), 1);
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(std::string(entry_path(e)), root + "/bin/game");
  e = entry_next(e);
  EXPECT_EQ(entry_get_kind(e), ENTRY_DIRECTORY);
  // A directory has no digest at all and gives null. A file without "md5" differs: it gives
  // sixteen zero bytes, as ScriptPhasesAndComponentScripts checks.
  EXPECT_EQ(entry_digest(e), nullptr);
  e = entry_next(e);
  EXPECT_EQ(entry_get_kind(e), ENTRY_SYMLINK);
  e = entry_next(e);
  // An entry of no known kind keeps its place in the list instead of being dropped, so the walk
  // reaches its end only after it.
  EXPECT_EQ(entry_get_kind(e), ENTRY_NONE);
  EXPECT_EQ(entry_next(e), nullptr);
  EXPECT_EQ(registry_close_product(product), 0);
}

// The mark of the user's items that an installer changed: read from any
// item, absent on the rest, and kept as it is by a write-back after an
// unrelated edit.
TEST_F(RegistryFiles, ThePreexistingMarkIsReadAndKept) {
  std::string root = dir() + "/p";
  // The indentation, quotes and attribute order here matter, because the end of the test compares
  // the written file with this text byte for byte.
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
  for (registry_entry *e = option_first_entry(o); e; e = entry_next(e))
    marks.push_back(entry_is_preexisting(e));
  // The marks follow document order: "yes" on the file and on the directory read as 1, while the
  // missing attribute and the explicit "no" both read as 0.
  EXPECT_EQ(marks, (std::vector<int>{1, 1, 0, 0}));
  component_set_version(product_first_component(product), "2");
  // The file is read only after the close has returned 0, since the edit has to be written back by
  // then.
  ASSERT_EQ(registry_close_product(product), 0);
  // Only the component's version may differ. The explicit "no" must survive even though it reads
  // the same as a missing mark. The closing quote in the search text keeps a value such as "1.0"
  // from being replaced too.
  EXPECT_EQ(read_file(manifest), replace_all(xml, "version=\"1\"", "version=\"2\""));
}

// ---- Loading: what each attribute reads as ---------------------------------

class Loading : public TempHome {
 protected:
  // Writes a product with `components` and opens it by its manifest path.
  registry_product *open_with(const std::string &components,
                              const std::string &attributes = "xmlversion=\"1.0\"") {
    // The entry tests rebuild this same root when they work out the expected absolute paths, so a
    // change here has to be made there as well.
    std::string root = dir() + "/p";
    std::string manifest = install_manifest("p", root, product_with(root, components, attributes));
    // The result is null when the manifest is refused, so tests assert on it before use. The
    // caller closes the product.
    return registry_open_product(manifest.c_str());
  }
  // Takes the first entry of the first option of the first component, so the product needs a
  // component with an option in it. Further entries are not noticed.
  registry_entry *only_entry(registry_product *product) {
    return option_first_entry(component_first_option(product_first_component(product)));
  }
};

// "yes" and "y" set the flag. "no", "Yes", an empty value and a missing attribute do not, so the
// match depends on case.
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
  // Both a and b keep their flag, but the product has one default: b, the last flagged in the
  // document, which the reversed list meets first.
  EXPECT_STREQ(component_name(product_default_component(product)), "b");
  registry_close_product(product);
}

// One element to place inside an option, with the values its record must have. The path is given
// as the element's text reads, before any root is put in front.
struct EntryCase {
  const char *label;
  const char *element;
  int kind;
  unsigned mode;
  int patched;
  const char *path;
  // GoogleTest finds this function by argument lookup and prints the label for a failing case
  // instead of the bytes of the struct.
  friend void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.label; }
};

class EntryAttributes : public Loading, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryAttributes, ReadAsStored) {
  const EntryCase &c = GetParam();
  registry_product *product = open_with(std::string("<component name=\"c\"><option name=\"o\">") +
                                        c.element + "</option></component>");
  ASSERT_NE(product, nullptr);
  registry_entry *e = only_entry(product);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_get_kind(e), c.kind);
  EXPECT_EQ(entry_get_mode(e), c.mode);
  EXPECT_EQ(entry_is_patched(e), c.patched);
  // The text of a package or a script is a name and stays as written. For the other kinds a
  // relative path is joined to the root and an absolute one is kept: "bin/x" becomes the root plus
  // "/bin/x", and "/opt/l" stays. Empty text counts as relative and gives the root with a trailing
  // slash.
  if (c.kind == ENTRY_RPM || c.kind == ENTRY_SCRIPT)
    EXPECT_STREQ(entry_path(e), c.path);
  else
    EXPECT_EQ(std::string(entry_path(e)), c.path[0] == '/' ? c.path : dir() + "/p/" + c.path);
  registry_close_product(product);
}

// Modes are read as octal digits up to the first character that is not one: "758" stops at the 8
// and gives 075, and "rwx" has no digit, so the default 0644 stands. That default is also reported
// for kinds such as packages and scripts. "patched" is read on a fifo just as on a file.
INSTANTIATE_TEST_SUITE_P(
    Elements, EntryAttributes,
    ::testing::Values(
        EntryCase{"PlainFile", "<file>bin/x</file>", ENTRY_FILE, 0644, 0, "bin/x"},
        EntryCase{"ModeWithoutLeadingZero", "<file mode=\"755\">x</file>", ENTRY_FILE, 0755, 0,
                  "x"},
        EntryCase{"ModeFourDigits", "<directory mode=\"0700\">d</directory>", ENTRY_DIRECTORY, 0700,
                  0, "d"},
        EntryCase{"ModeNotOctal", "<file mode=\"rwx\">x</file>", ENTRY_FILE, 0644, 0, "x"},
        EntryCase{"ModeStopsAtNonOctal", "<file mode=\"758\">x</file>", ENTRY_FILE, 075, 0, "x"},
        EntryCase{"PatchedYes", "<file patched=\"yes\">x</file>", ENTRY_FILE, 0644, 1, "x"},
        EntryCase{"PatchedCapitalYes", "<file patched=\"Yes\">x</file>", ENTRY_FILE, 0644, 0, "x"},
        EntryCase{"PatchedOnAnyElement", "<fifo patched=\"y\" mode=\"600\">f</fifo>", ENTRY_FIFO,
                  0600, 1, "f"},
        EntryCase{"AbsolutePath", "<symlink dest=\"t\">/opt/l</symlink>", ENTRY_SYMLINK, 0644, 0,
                  "/opt/l"},
        EntryCase{"Device", "<device type=\"char\" major=\"1\" minor=\"3\">dev/n</device>",
                  ENTRY_DEVICE, 0644, 0, "dev/n"},
        EntryCase{"Package", "<rpm version=\"1\" revision=\"2\">libfoo</rpm>", ENTRY_RPM, 0644, 0,
                  "libfoo"},
        EntryCase{"Script", "<script type=\"post-uninstall\">clean</script>", ENTRY_SCRIPT, 0644, 0,
                  "clean"},
        EntryCase{"UnknownElement", "<socket>s</socket>", ENTRY_NONE, 0644, 0, "s"},
        EntryCase{"ElementNamesAreExact", "<File>F</File>", ENTRY_NONE, 0644, 0, "F"},
        EntryCase{"EntitiesAreReplaced", "<file>a&amp;b &lt;c&gt; &apos;&quot;</file>", ENTRY_FILE,
                  0644, 0, "a&b <c> '\""},
        EntryCase{"EmptyText", "<file/>", ENTRY_FILE, 0644, 0, ""}),
    [](const ::testing::TestParamInfo<EntryCase> &param_info) {
      // The label becomes part of the test's name, so each must be unique and hold only letters,
      // digits and underscores.
      return std::string(param_info.param.label);
    });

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
  for (registry_entry *s = c->scripts; s; s = s->next) {
    EXPECT_EQ(s->option, nullptr);
    EXPECT_EQ(s->kind, ENTRY_SCRIPT);
    scripts += s->path.str() + ":" + std::to_string(s->phase) + " ";
  }
  // Only the exact text "post-uninstall" gives phase 1. A script without a type gets 0, the same
  // as "pre-uninstall". The paths show no root in front.
  EXPECT_EQ(scripts, "third:1 second:0 first:0 ");
  registry_entry *a = option_first_entry(component_first_option(c));
  EXPECT_EQ(a->phase, PHASE_POST_UNINSTALL);
  EXPECT_EQ(entry_digest(a), nullptr);
  // The upper-case type does not match and falls back to the earlier phase. The entry also shows
  // that scripts inside an option keep document order, unlike those of the component.
  EXPECT_EQ(entry_next(a)->phase, PHASE_PRE_UNINSTALL);
  // A file without "md5" has an all-zero digest.
  const unsigned char *digest = entry_digest(entry_next(entry_next(a)));
  ASSERT_NE(digest, nullptr);
  // The length is given because a plain C string comparison would stop at the first zero byte and
  // prove nothing about the other fifteen.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(digest), 16), std::string(16, '\0'));
  registry_close_product(product);
}

// A manifest that declares a document type is refused, whatever the
// declarations hold, with the reason named, and left as it is: this version
// reads no declarations (entities, attribute defaults), and none of the
// manifests it writes has any.
TEST_F(Loading, ADocumentTypeIsRefusedAndTheManifestLeftAlone) {
  std::string entries;
  // With the file element in the body this makes 2001 of them. If the second case's default of
  // 100000 bytes were applied to each, the digests alone would come to about 200 MB.
  for (int i = 0; i < 2000; ++i) entries += "<file>&dir;/" + std::to_string(i) + "</file>";
  const std::string body =
      "<product name=\"p\" root=\"/opt/p\"><component name=\"c\">"
      "<option name=\"o\"><file mode=\"0&exec;\">&dir;/bin</file>" +
      entries + "</option></component></product>\n";
  // The first two cases use what they declare: there the mode "0&exec;" would read as 0755 and 07.
  // The last two use no entity, so the declaration by itself must be enough for a refusal.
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
    hear_reports(&heard);
    EXPECT_EQ(registry_open_product(manifest.c_str()), nullptr) << xml.substr(0, 80);
    product_details details;
    // Reading only the details must refuse the file as well, with the same message, which is why
    // two reports are expected.
    EXPECT_EQ(registry_read_product_details(manifest.c_str(), &details), -1);
    // The handler is removed before the vector handed to hear_reports goes out of scope at the end
    // of this pass.
    quarvel_set_report_handler(nullptr, nullptr);
    // The count is asserted first, since the loop below would pass on an empty list without
    // checking anything.
    ASSERT_EQ(heard.size(), 2u) << xml.substr(0, 80);
    for (const auto &said : heard)
      EXPECT_EQ(said.second, manifest +
                                 ": the manifest declares a document type, which this version does "
                                 "not read");
    EXPECT_EQ(read_file(manifest), xml);
  }
}

// Missing attributes give empty strings, not null pointers. The unknown element beside the
// component makes no record, so the component has no successor.
TEST_F(Loading, MissingAttributesReadAsEmpty) {
  std::string manifest = dir() + "/bare.xml";
  write_file(manifest,
             "<product><component><option><file>x</file></option></component>"
             "<other/></product>");
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  const product_details *d = product_get_details(product);
  EXPECT_STREQ(d->name, "");
  EXPECT_STREQ(d->root, "");
  EXPECT_EQ(std::string(d->manifest_file), manifest);
  registry_component *c = product_first_component(product);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(component_next(c), nullptr);
  EXPECT_STREQ(component_name(c), "");
  EXPECT_STREQ(component_version(c), "");
  EXPECT_STREQ(option_name(component_first_option(c)), "");
  // Nothing is marked as default, and the product does not fall back to its only component.
  EXPECT_EQ(product_default_component(product), nullptr);
  registry_close_product(product);
}

// An overlong value is shortened, not refused, and still ends in a null character: 100 letters of
// the name leave 63, and 200 of the description leave 127.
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

struct VersionCase {
  const char *label;
  const char *attributes;
  const char *warning;  // "(m.n)" or empty
  friend void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.label; }
};

class XmlVersion : public Loading, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(XmlVersion, WarnsOnlyForLaterLayouts) {
  ::testing::internal::CaptureStderr();
  // The product has no components, so the version attribute is the only thing that varies between
  // cases.
  registry_product *product = open_with("", GetParam().attributes);
  // The capture ends before the assertion, which may leave the test early, and before the close,
  // so only what opening prints is compared.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(product, nullptr);  // opening goes on either way
  registry_close_product(product);
  if (GetParam().warning[0] == '\0') {
    // An empty expectation means that nothing at all may be printed, not just that the warning is
    // absent.
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err, std::string("Warning: This XML file was generated with a later version of "
                               "quarvel ") +
                       GetParam().warning + ".\nProblems may occur.\n");
  }
}

// "1.0" is the latest layout that passes silently. A missing or unreadable version counts as not
// later, and a bare major number gets minor 0, so "2" is reported as (2.0).
INSTANTIATE_TEST_SUITE_P(Versions, XmlVersion,
                         ::testing::Values(VersionCase{"Current", "xmlversion=\"1.0\"", ""},
                                           VersionCase{"Older", "xmlversion=\"0.9\"", ""},
                                           VersionCase{"Missing", "", ""},
                                           VersionCase{"Unreadable", "xmlversion=\"new\"", ""},
                                           VersionCase{"LaterMinor", "xmlversion=\"1.1\"", "(1.1)"},
                                           VersionCase{"MajorOnly", "xmlversion=\"2\"", "(2.0)"}),
                         [](const ::testing::TestParamInfo<VersionCase> &param_info) {
                           return std::string(param_info.param.label);
                         });

}  // namespace
