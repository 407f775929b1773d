// The records of an opened product: list orders, accessors and appending.
#include <errno.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class Records : public TempHome {
 protected:
  registry_product *open_xml(const std::string &body) {
    std::string manifest = dir() + "/m.xml";
    write_file(manifest, "<product name='m' root='/opt/m' update_url='http://product'>" + body +
                             "</product>");
    return registry_open_product(manifest.c_str());
  }
};

std::vector<std::string> component_names(registry_product *product) {
  std::vector<std::string> names;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    names.push_back(component_name(c));
  return names;
}

TEST_F(Records, ListsFollowTheirOrders) {
  registry_product *product = open_xml(
      "<component name='first' version='1'>"
      "  <option name='o1'><file>first</file><file>second</file><file>third</file></option>"
      "  <option name='o2'/>"
      "</component>"
      "<component name='second'/><component name='third'/>");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(component_names(product), (std::vector<std::string>{"third", "second", "first"}));
  registry_component *first = product_find_component(product, "first");
  ASSERT_NE(first, nullptr);
  registry_option *o2 = component_first_option(first);
  EXPECT_STREQ(option_name(o2), "o2");
  registry_option *o1 = option_next(o2);
  EXPECT_EQ(component_find_option(first, "o1"), o1);
  EXPECT_EQ(option_next(o1), nullptr);
  std::vector<std::string> entries;
  for (registry_entry *e = option_first_entry(o1); e; e = entry_next(e)) {
    entries.push_back(entry_path(e));
    EXPECT_EQ(entry_option(e), o1);
    EXPECT_EQ(entry_component(e), first);
    EXPECT_EQ(entry_product(e), product);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"/opt/m/first", "/opt/m/second", "/opt/m/third"}));
  registry_close_product(product);
}

TEST_F(Records, FindingTakesTheFirstInListOrderAndMatchesExactly) {
  registry_product *product =
      open_xml("<component name='dup' version='early'><option name='x'/><option name='x'/>"
               "</component><component name='dup' version='late'/>");
  ASSERT_NE(product, nullptr);
  registry_component *found = product_find_component(product, "dup");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(component_version(found), "late");  // later in the file, first in the list
  EXPECT_EQ(product_find_component(product, "DUP"), nullptr);
  EXPECT_EQ(product_find_component(product, "du"), nullptr);
  registry_component *early = component_next(found);
  EXPECT_EQ(component_find_option(early, "x"), component_first_option(early));
  EXPECT_EQ(component_find_option(early, "X"), nullptr);
  registry_close_product(product);
}

TEST_F(Records, NextOfNoneIsNone) {
  EXPECT_EQ(component_next(nullptr), nullptr);
  EXPECT_EQ(option_next(nullptr), nullptr);
  EXPECT_EQ(entry_next(nullptr), nullptr);
}

TEST_F(Records, UpdateUrlFallsBackToTheProducts) {
  registry_product *product = open_xml(
      "<component name='own' update_url='http://own'/><component name='empty' update_url=''/>"
      "<component name='none'/>");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(component_update_url(product_find_component(product, "own")), "http://own");
  EXPECT_STREQ(component_update_url(product_find_component(product, "empty")), "");
  EXPECT_STREQ(component_update_url(product_find_component(product, "none")), "http://product");
  registry_close_product(product);
}

TEST_F(Records, EntryAttributesAndPhasesReadTheElement) {
  registry_product *product = open_xml(
      "<component name='c'>"
      "  <option name='o'>"
      "    <symlink dest='../lib/x'>link</symlink>"
      "    <device type='char' major='1' minor='3'>dev</device>"
      "    <file mode='0750'>moded</file><file>plain</file>"
      "    <script type='post-uninstall'>post</script>"
      "  </option>"
      "  <script type='pre-uninstall'>own-pre</script><script>own-default</script>"
      "</component>");
  ASSERT_NE(product, nullptr);
  registry_component *c = product_first_component(product);
  registry_entry *link = option_first_entry(component_first_option(c));
  registry_entry *device = entry_next(link);
  registry_entry *moded = entry_next(device);
  registry_entry *plain = entry_next(moded);
  registry_entry *post = entry_next(plain);
  EXPECT_STREQ(entry_attribute(link, "dest"), "../lib/x");
  EXPECT_EQ(entry_attribute(link, "mode"), nullptr);
  EXPECT_STREQ(entry_attribute(device, "type"), "char");
  EXPECT_STREQ(entry_attribute(device, "major"), "1");
  EXPECT_STREQ(entry_attribute(device, "minor"), "3");
  // Present or absent, as the element has it; the mode record reads 0644
  // either way when absent.
  EXPECT_STREQ(entry_attribute(moded, "mode"), "0750");
  EXPECT_EQ(entry_attribute(plain, "mode"), nullptr);
  EXPECT_EQ(entry_get_mode(plain), 0644u);

  EXPECT_EQ(entry_get_phase(post), PHASE_POST_UNINSTALL);
  EXPECT_EQ(entry_get_phase(plain), -1);
  // Component-level scripts, newest (last in the file) first.
  registry_entry *own = component_first_script(c);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(entry_path(own), "own-default");
  EXPECT_EQ(entry_get_phase(own), PHASE_PRE_UNINSTALL);
  ASSERT_NE(entry_next(own), nullptr);
  EXPECT_STREQ(entry_path(entry_next(own)), "own-pre");
  EXPECT_EQ(entry_next(entry_next(own)), nullptr);
  registry_close_product(product);
}

TEST_F(Records, ManyRecordsAreReleasedWithoutRecursion) {
  // A deep list must not be freed recursively; a million entries would
  // exhaust the stack of a recursive free.
  std::string body = "<component name='c'><option name='o'>";
  for (int i = 0; i < 200000; ++i) body += "<file>f</file>";
  body += "</option></component>";
  registry_product *product = open_xml(body);
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(registry_close_product(product), 0);
}

// Opens the manifest at `manifest`, with what the library says meanwhile
// in `said`, a line each.
registry_product *open_hearing(const std::string &manifest, std::string &said) {
  std::vector<std::pair<int, std::string>> heard;
  hear_reports(&heard);
  registry_product *product = registry_open_product(manifest.c_str());
  quarvel_set_report_handler(nullptr, nullptr);
  said.clear();
  for (const auto &h : heard) said += h.second + "\n";
  return product;
}

// The file is read ahead of the parser in large pieces; an element far into
// it is held to the attribute bound exactly as one at its start.
TEST_F(Records, AnElementFarIntoTheFileIsHeldToTheAttributeBound) {
  for (int attributes : {1024, 1025}) {
    std::string body = "<component name='c'><option name='o'>";
    for (int i = 0; i < 20000; ++i) body += "<file>share/f" + std::to_string(i) + "</file>";
    body += "<file";
    for (int i = 0; i < attributes; ++i) body += " a" + std::to_string(i) + "='x'";
    body += ">last</file></option></component>";
    ASSERT_GT(body.size(), size_t{1} << 18) << "the element must lie past the first pieces read";
    std::vector<std::pair<int, std::string>> heard;
    hear_reports(&heard);
    registry_product *product = open_xml(body);
    quarvel_set_report_handler(nullptr, nullptr);
    std::string said;
    for (const auto &h : heard) said += h.second + "\n";
    if (attributes <= 1024) {
      ASSERT_NE(product, nullptr) << said;
      registry_entry *last = option_first_entry(component_first_option(product_first_component(product)));
      while (last != nullptr && entry_next(last) != nullptr) last = entry_next(last);
      ASSERT_NE(last, nullptr);
      EXPECT_STREQ(entry_path(last), "/opt/m/last");
      EXPECT_STREQ(entry_attribute(last, "a1023"), "x");
      registry_close_product(product);
    } else {
      EXPECT_EQ(product, nullptr);
      EXPECT_NE(said.find("an element carries more than 1024 attributes"), std::string::npos)
          << said;
    }
  }
}

// Only a start tag's attributes count toward the bound: an '=' anywhere
// else (quoted, in text, a comment, a CDATA section, an instruction, the
// document type) counts for nothing, and after any of them a start tag is
// counted again.
TEST_F(Records, OnlyAStartTagsAttributesCountTowardTheBound) {
  const std::string many(2000, '=');
  struct Case {
    const char *label;
    std::string before;  // before the product element
    std::string inside;  // the product element's children
    bool opens;
  };
  std::string too_many = "<file";
  for (int i = 0; i < 1025; ++i) too_many += " a" + std::to_string(i) + "='x'";
  too_many += ">f</file>";
  const Case cases[] = {
      {"quoted value", "", "<component name='c' version=\"" + many + "\"/>", true},
      {"quoted value holding the other quote and '>'", "",
       "<component name='c\">" + many + "' version=\"'>" + many + "\"/>", true},
      {"text", "",
       "<component name='c'><option name='o'><file>" + many + "</file></option></component>", true},
      {"comment", "", "<!-- " + many + " > \" ' -->", true},
      {"CDATA section", "",
       "<component name='c'><option name='o'><file><![CDATA[" + many +
           " > \" ]]></file></option></component>",
       true},
      {"instruction", "<?note " + many + " > ?>", "", true},
      // Refused for declaring a document type, not for its '='.
      {"document type", "<!DOCTYPE product [<!-- " + many + " --><!ENTITY e \"" + many + "\">]>",
       "", false},
      {"end tags", "", "<component name='c'></component  >", true},
      {"a tag after a comment", "",
       "<!-- > \" ' " + many + " --><component name='c'><option name='o'>" + too_many +
           "</option></component>",
       false},
      {"a tag after a CDATA section", "",
       "<component name='c'><option name='o'><file><![CDATA[ > ' \" ]]></file>" + too_many +
           "</option></component>",
       false},
  };
  for (const Case &c : cases) {
    std::string manifest = dir() + "/m.xml";
    write_file(manifest, c.before + "<product name='m' root='/opt/m'>" + c.inside + "</product>");
    std::string said;
    registry_product *product = open_hearing(manifest, said);
    EXPECT_EQ(product != nullptr, c.opens) << c.label << "\n" << said;
    if (!c.opens) {
      const char *reason =
          c.before.empty() ? "more than 1024 attributes" : "declares a document type";
      EXPECT_NE(said.find(reason), std::string::npos) << c.label << "\n" << said;
    }
    if (product != nullptr) registry_close_product(product);
  }
}

// Past a well-formedness error the parser reads on, and an end tag cut
// short leaves its rest to be read as content: a start tag there, of any
// number of attributes, would be parsed where the attribute count no longer
// follows the parser, in time that grows with the square of their number.
// Nothing is handed over past the first error, and what the parser says of
// the end it then meets is not said.
TEST_F(Records, NothingPastAWellFormednessErrorIsRead) {
  std::string too_many = "<d";
  for (int i = 0; i < 3000; ++i) too_many += " a" + std::to_string(i) + "=''";
  too_many += ">";
  const std::string padding(64 * 1024, 'p');
  for (const std::string &flaw : {std::string("</file x=\"<"), std::string("</fil>")}) {
    std::string manifest = dir() + "/m.xml";
    write_file(manifest, "<product name='m' root='/opt/m'><component name='c'><option name='o'>"
                         "<file>x" + flaw + padding + too_many + "\"></option></component></product>");
    std::string said;
    registry_product *product = open_hearing(manifest, said);
    EXPECT_EQ(product, nullptr) << flaw;
    if (product != nullptr) registry_close_product(product);
    // The flaw itself is reported, with its place.
    EXPECT_NE(said.find(manifest + ":1: parser error"), std::string::npos) << flaw << "\n" << said;
    // Nothing of the element behind it: it was never read.
    EXPECT_EQ(said.find("a2999"), std::string::npos) << flaw << "\n" << said;
    EXPECT_EQ(said.find(" d "), std::string::npos) << flaw << "\n" << said;
  }
}

// A product may hold hundreds of thousands of entries, and every byte of an
// entry's record is a hundred kilobytes of them.
TEST(RecordSize, AnEntryRecordStaysAtItsSize) {
  if (sizeof(void *) != 8) GTEST_SKIP() << "sized for 64-bit builds";
  EXPECT_LE(sizeof(registry_entry), 136u);
}

// Every accessor on every kind of record a caller can reach, including a
// component's own scripts, which belong to no option.
struct RecordKindCase {
  const char *label;
  int kind;
  bool component_script;
  const char *shown_path;  // what entry_path gives; relative ones are below the root
  int phase;
  bool has_digest;
};

class EveryRecordKind : public Records, public ::testing::WithParamInterface<RecordKindCase> {};

TEST_P(EveryRecordKind, AccessorsAnswerWithoutCrashing) {
  const RecordKindCase &c = GetParam();
  registry_product *product = open_xml(
      "<component name='c'><script type='post-uninstall'>own</script>"
      "<option name='o'><file md5='900150983cd24fb0d6963f7d28e17f72'>bin/f</file>"
      "<directory>share</directory><symlink dest='f'>bin/l</symlink>"
      "<device type='char' major='1' minor='3'>dev/n</device><fifo>run/p</fifo>"
      "<rpm version='1' revision='2'>libfoo</rpm><script>clean</script></option>"
      "</component>");
  ASSERT_NE(product, nullptr);
  registry_component *component = product_first_component(product);
  registry_option *option = component_first_option(component);
  registry_entry *entry = nullptr;
  if (c.component_script) {
    entry = component_first_script(component);
  } else {
    for (registry_entry *e = option_first_entry(option); e; e = entry_next(e))
      if (entry_get_kind(e) == c.kind) entry = e;
  }
  ASSERT_NE(entry, nullptr);
  registry_option *expected_option = c.component_script ? nullptr : option;

  EXPECT_EQ(entry_get_kind(entry), c.kind);
  EXPECT_EQ(entry_option(entry), expected_option);
  EXPECT_EQ(entry_component(entry), component);
  EXPECT_EQ(entry_product(entry), product);
  std::string shown = c.shown_path;
  if (c.kind != ENTRY_RPM && c.kind != ENTRY_SCRIPT) shown = "/opt/m/" + shown;
  EXPECT_EQ(std::string(entry_path(entry)), shown);
  EXPECT_EQ(entry_get_phase(entry), c.phase);
  EXPECT_EQ(entry_digest(entry) != nullptr, c.has_digest);
  EXPECT_EQ(entry_get_mode(entry), 0644u);
  EXPECT_EQ(entry_is_patched(entry), 0);
  EXPECT_EQ(entry_is_preexisting(entry), 0);
  EXPECT_EQ(entry_attribute(entry, "no-such-attribute"), nullptr);
  EXPECT_EQ(entry_attribute(entry, nullptr), nullptr);
  EXPECT_EQ(entry_refresh(nullptr, entry, nullptr), entry);

  // Only installed items can have been there before the installer ran.
  bool item = !c.component_script && c.kind != ENTRY_RPM && c.kind != ENTRY_SCRIPT;
  // Any value but 0 sets a mark: 256 too, whose low byte is 0.
  product->modified = 0;
  entry_set_preexisting(entry, 256);
  EXPECT_EQ(entry_is_preexisting(entry), item ? 1 : 0);
  EXPECT_EQ(entry_attribute(entry, "preexisting") != nullptr, item);
  EXPECT_EQ(product->modified, item ? 1 : 0);
  entry_set_preexisting(entry, 0);
  EXPECT_EQ(entry_is_preexisting(entry), 0);
  EXPECT_EQ(entry_attribute(entry, "preexisting"), nullptr) << "cleared, the mark leaves the file";
  // Only a file holds configuration.
  bool file = !c.component_script && c.kind == ENTRY_FILE;
  EXPECT_EQ(entry_is_config(entry), 0);
  entry_set_config(entry, 256);
  EXPECT_EQ(entry_is_config(entry), file ? 1 : 0);
  EXPECT_EQ(entry_attribute(entry, "config") != nullptr, file);
  entry_set_config(entry, 0);
  EXPECT_EQ(entry_is_config(entry), 0);
  EXPECT_EQ(entry_attribute(entry, "config"), nullptr);

  product->modified = 0;
  entry_set_mode(entry, 0700);
  entry_set_patched(entry, 256);
  if (c.component_script) {
    // Neither applies to a component's own script: nothing changes.
    EXPECT_EQ(entry_get_mode(entry), 0644u);
    EXPECT_EQ(entry_is_patched(entry), 0);
    EXPECT_EQ(entry_attribute(entry, "mode"), nullptr);
    EXPECT_EQ(product->modified, 0);
    EXPECT_EQ(entry_remove(entry), -1);
    EXPECT_EQ(component_first_script(component), entry);
  } else {
    EXPECT_EQ(entry_get_mode(entry), 0700u);
    EXPECT_EQ(entry_is_patched(entry), 1);
    EXPECT_STREQ(entry_attribute(entry, "mode"), "0700");
    EXPECT_EQ(product->modified, 1);
    EXPECT_EQ(entry_remove(entry), 0);
    for (registry_entry *e = option_first_entry(option); e; e = entry_next(e))
      EXPECT_NE(entry_get_kind(e), c.kind);
  }
  product->modified = 0;  // nothing to write back into the fixture
  registry_close_product(product);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryRecordKind,
    ::testing::Values(RecordKindCase{"File", ENTRY_FILE, false, "bin/f", -1, true},
                      RecordKindCase{"Directory", ENTRY_DIRECTORY, false, "share", -1, false},
                      RecordKindCase{"Link", ENTRY_SYMLINK, false, "bin/l", -1, false},
                      RecordKindCase{"Device", ENTRY_DEVICE, false, "dev/n", -1, false},
                      RecordKindCase{"Fifo", ENTRY_FIFO, false, "run/p", -1, false},
                      RecordKindCase{"Package", ENTRY_RPM, false, "libfoo", -1, false},
                      RecordKindCase{"OptionScript", ENTRY_SCRIPT, false, "clean",
                                     PHASE_PRE_UNINSTALL, false},
                      RecordKindCase{"ComponentScript", ENTRY_SCRIPT, true, "own",
                                     PHASE_POST_UNINSTALL, false}),
    [](const ::testing::TestParamInfo<RecordKindCase> &param_info) {
      return std::string(param_info.param.label);
    });

// Every text and function-pointer argument given as none, one row each:
// the call answers with what the header says none means, or fails with
// EINVAL, and never crashes. The records are those of a small product.
struct Held {
  registry_product *product;
  registry_component *component;
  registry_option *option;
  registry_entry *entry;
  std::string dir;
};

struct NullArgumentCase {
  const char *label;
  std::function<void(Held &)> call;
};

class NullArguments : public Records, public ::testing::WithParamInterface<NullArgumentCase> {};

TEST_P(NullArguments, AnswerAsDocumentedWithoutCrashing) {
  Held held{};
  held.dir = dir();
  make_dirs(dir() + "/root/.manifest/scripts");
  std::string manifest = dir() + "/root/.manifest/m.xml";
  write_file(manifest, "<product name='m' root='" + dir() +
                           "/root'><component name='c' version='1'><option name='o'>"
                           "<file>bin/f</file></option></component></product>");
  held.product = registry_open_product(manifest.c_str());
  ASSERT_NE(held.product, nullptr);
  held.component = product_first_component(held.product);
  held.option = component_first_option(held.component);
  held.entry = option_first_entry(held.option);
  ASSERT_NE(held.entry, nullptr);
  errno = 0;
  GetParam().call(held);
  held.product->modified = 0;  // nothing to write back into the fixture
  registry_close_product(held.product);
}

void expect_einval(int result) {
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errno, EINVAL);
}

template <typename T>
void expect_none_einval(T *result) {
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(errno, EINVAL);
}

int count_only(int calls) { return calls; }

INSTANTIATE_TEST_SUITE_P(
    Rows, NullArguments,
    ::testing::Values(
        // Creating records: a name is required; a missing version is empty.
        NullArgumentCase{"ComponentWithoutName",
                         [](Held &h) {
                           expect_none_einval(component_create(h.product, nullptr, "1"));
                           EXPECT_EQ(component_next(product_first_component(h.product)), nullptr);
                         }},
        NullArgumentCase{"ComponentWithoutVersion",
                         [](Held &h) {
                           registry_component *c = component_create(h.product, "v", nullptr);
                           ASSERT_NE(c, nullptr);
                           EXPECT_STREQ(component_version(c), "");
                         }},
        NullArgumentCase{"ComponentWithNeither",
                         [](Held &h) {
                           expect_none_einval(component_create(h.product, nullptr, nullptr));
                         }},
        NullArgumentCase{"OptionWithoutName",
                         [](Held &h) {
                           expect_none_einval(option_create(h.component, nullptr));
                           EXPECT_EQ(option_next(component_first_option(h.component)), nullptr);
                         }},
        NullArgumentCase{"ProductWithoutName",
                         [](Held &h) {
                           expect_none_einval(registry_create_product(
                               nullptr, (h.dir + "/other").c_str(), nullptr, nullptr));
                         }},
        NullArgumentCase{"ProductWithoutRoot",
                         [](Held &) {
                           expect_none_einval(
                               registry_create_product("other", nullptr, nullptr, nullptr));
                         }},
        // Looking up none finds nothing.
        NullArgumentCase{"FindComponent",
                         [](Held &h) {
                           EXPECT_EQ(product_find_component(h.product, nullptr), nullptr);
                         }},
        NullArgumentCase{"FindOption",
                         [](Held &h) {
                           EXPECT_EQ(component_find_option(h.component, nullptr), nullptr);
                         }},
        NullArgumentCase{"FindEntryInOption",
                         [](Held &h) { EXPECT_EQ(option_find_entry(h.option, nullptr), nullptr); }},
        NullArgumentCase{"FindEntryInProduct",
                         [](Held &h) {
                           EXPECT_EQ(product_find_entry(nullptr, h.product), nullptr);
                         }},
        NullArgumentCase{"EntryAttribute",
                         [](Held &h) { EXPECT_EQ(entry_attribute(h.entry, nullptr), nullptr); }},
        NullArgumentCase{"OpenProduct",
                         [](Held &) { EXPECT_EQ(registry_open_product(nullptr), nullptr); }},
        // Changing records.
        NullArgumentCase{"SetVersion",
                         [](Held &h) {
                           component_set_version(h.component, nullptr);
                           EXPECT_STREQ(component_version(h.component), "");
                         }},
        NullArgumentCase{"SetUpdateUrl",
                         [](Held &h) {
                           component_set_update_url(h.component, nullptr);
                           EXPECT_STREQ(component_update_url(h.component), "");
                         }},
        NullArgumentCase{"UnregisterPath",
                         [](Held &h) {
                           expect_einval(option_unregister_path(h.option, nullptr));
                           EXPECT_EQ(option_first_entry(h.option), h.entry);
                         }},
        NullArgumentCase{"RegisterEntry",
                         [](Held &h) {
                           expect_none_einval(entry_register(h.option, nullptr, nullptr));
                         }},
        NullArgumentCase{"RegisterPath",
                         [](Held &h) {
                           expect_none_einval(option_register_path(h.option, nullptr, nullptr));
                         }},
        NullArgumentCase{"PackageWithoutName",
                         [](Held &h) {
                           expect_einval(option_add_package(h.option, nullptr, "1", 1, 0));
                           EXPECT_EQ(entry_next(h.entry), nullptr);
                         }},
        NullArgumentCase{"PackageWithoutVersion",
                         [](Held &h) {
                           EXPECT_EQ(option_add_package(h.option, "libfoo", nullptr, 1, 0), 0);
                           registry_entry *package = option_find_entry(h.option, "libfoo");
                           ASSERT_NE(package, nullptr);
                           EXPECT_STREQ(entry_attribute(package, "version"), "");
                         }},
        // Scripts: a name and a body (or a file) are required.
        NullArgumentCase{"ComponentScriptWithoutBody",
                         [](Held &h) {
                           expect_einval(
                               component_add_script(h.component, PHASE_PRE_UNINSTALL, "n", nullptr));
                           EXPECT_FALSE(exists(h.dir + "/root/.manifest/scripts/n.sh"));
                           EXPECT_EQ(component_first_script(h.component), nullptr);
                         }},
        NullArgumentCase{"ComponentScriptWithoutName",
                         [](Held &h) {
                           expect_einval(component_add_script(h.component, PHASE_PRE_UNINSTALL,
                                                              nullptr, "true"));
                         }},
        NullArgumentCase{"OptionScriptWithoutBody",
                         [](Held &h) {
                           expect_einval(
                               option_add_script(h.option, PHASE_POST_UNINSTALL, "n", nullptr));
                           EXPECT_EQ(entry_next(h.entry), nullptr);
                         }},
        NullArgumentCase{"ComponentScriptWithoutFile",
                         [](Held &h) {
                           expect_einval(component_add_script_file(
                               h.component, PHASE_PRE_UNINSTALL, "n", nullptr));
                         }},
        NullArgumentCase{"OptionScriptWithoutFile",
                         [](Held &h) {
                           expect_einval(
                               option_add_script_file(h.option, PHASE_PRE_UNINSTALL, "n", nullptr));
                         }},
        NullArgumentCase{"RemoveScript",
                         [](Held &h) {
                           EXPECT_EQ(component_remove_script(h.component, nullptr), 2);
                           EXPECT_EQ(errno, EINVAL);
                         }},
        NullArgumentCase{"RunScript",
                         [](Held &h) { EXPECT_EQ(run_script(h.product, nullptr), 0); }},
        NullArgumentCase{"ScriptPath",
                         [](Held &h) {
                           expect_none_einval(product_script_path(h.product, nullptr));
                         }},
        // Paths and text.
        NullArgumentCase{"RelativeToRoot",
                         [](Held &h) {
                           EXPECT_EQ(path_relative_to_root(h.product, nullptr), nullptr);
                         }},
        NullArgumentCase{"ExpandNoPath",
                         [](Held &h) {
                           char buffer[64] = "unchanged";
                           expect_none_einval(path_expand(h.product, nullptr, buffer, 60));
                           EXPECT_STREQ(buffer, "unchanged");
                         }},
        NullArgumentCase{"ExpandIntoNoBuffer",
                         [](Held &h) {
                           expect_none_einval(path_expand(h.product, "bin/f", nullptr, 60));
                         }},
        NullArgumentCase{"XmlEscape", [](Held &) { EXPECT_EQ(xml_escape(nullptr), nullptr); }},
        NullArgumentCase{"NameFromPath",
                         [](Held &) { EXPECT_EQ(product_name_from_path(nullptr), nullptr); }},
        NullArgumentCase{"VersionCompare",
                         [](Held &) {
                           // None compares as the empty version does.
                           EXPECT_EQ(version_compare(nullptr, "1.0"), 0);
                           EXPECT_EQ(version_compare("beta", nullptr), 1);
                           EXPECT_EQ(version_compare("1.0", nullptr), 0);
                           EXPECT_EQ(version_compare(nullptr, nullptr), 0);
                         }},
        NullArgumentCase{"DigestOfNoFile",
                         [](Held &) {
                           char out[33] = "unchanged";
                           expect_einval(digest_file(nullptr, out, 0));
                           EXPECT_STREQ(out, "unchanged");
                         }},
        NullArgumentCase{"DigestIntoNoBuffer",
                         [](Held &h) { expect_einval(digest_file(h.dir.c_str(), nullptr, 0)); }},
        NullArgumentCase{"DigestToHex",
                         [](Held &) { EXPECT_EQ(digest_to_hex(nullptr), nullptr); }},
        NullArgumentCase{"CopyToTemp",
                         [](Held &) { expect_none_einval(copy_to_temp(nullptr)); }},
        NullArgumentCase{"IsUninstallScript",
                         [](Held &) { EXPECT_EQ(deploy_is_uninstall_script(nullptr), 0); }},
        // Removal: none is nothing to remove, as closing none is nothing to close.
        NullArgumentCase{"RemoveNoProduct",
                         [](Held &) {
                           EXPECT_EQ(registry_remove_product(nullptr), 0);
                           EXPECT_EQ(registry_close_product(nullptr), 0);
                         }},
        NullArgumentCase{"ForgetNoName",
                         [](Held &) {
                           expect_einval(registry_forget_product(nullptr, nullptr, nullptr));
                         }},
        // Visitors: none counts what would be visited, calling nothing.
        NullArgumentCase{"VisitEntries",
                         [](Held &h) { EXPECT_EQ(option_visit_entries(h.option, nullptr), 1); }},
        NullArgumentCase{"VisitScripts",
                         [](Held &h) {
                           ASSERT_EQ(option_add_script(h.option, PHASE_PRE_UNINSTALL, "s", "true"),
                                     0);
                           EXPECT_EQ(component_visit_scripts(h.component, PHASE_PRE_UNINSTALL,
                                                             nullptr, nullptr),
                                     1);
                         }},
        NullArgumentCase{"VisitComponentBookkeeping",
                         [](Held &h) {
                           ASSERT_EQ(option_add_script(h.option, PHASE_PRE_UNINSTALL, "s", "true"),
                                     0);
                           EXPECT_EQ(component_visit_bookkeeping(h.component, nullptr, nullptr), 1);
                         }},
        NullArgumentCase{"VisitProductBookkeeping",
                         [](Held &h) {
                           EXPECT_EQ(count_only(product_visit_bookkeeping(h.product, nullptr,
                                                                          nullptr)),
                                     count_only(product_visit_bookkeeping(
                                         h.product,
                                         [](const char *, int, registry_component *, void *) {},
                                         nullptr)));
                           EXPECT_GT(product_visit_bookkeeping(h.product, nullptr, nullptr), 0);
                         }},
        NullArgumentCase{"FindOwnersWithoutVisitor",
                         [](Held &h) {
                           const char *paths[] = {h.dir.c_str()};
                           expect_einval(registry_find_owners(paths, 1, nullptr, nullptr, nullptr));
                         }},
        NullArgumentCase{"FindOwnersWithoutPaths",
                         [](Held &) {
                           expect_einval(registry_find_owners(
                               nullptr, 1, nullptr,
                               [](size_t, const char *, registry_option *, registry_entry *,
                                  void *) {},
                               nullptr));
                         }},
        NullArgumentCase{"ForgetWithoutVisitor",
                         [](Held &) {
                           // `removed` may be none; an unknown name is still ENOENT.
                           EXPECT_EQ(registry_forget_product("no-such", nullptr, nullptr), -1);
                           EXPECT_EQ(errno, ENOENT);
                         }}),
    [](const ::testing::TestParamInfo<NullArgumentCase> &param_info) {
      return std::string(param_info.param.label);
    });

}  // namespace
