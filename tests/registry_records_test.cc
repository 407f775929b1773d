// The records of an opened product: list orders, lookups, accessors on
// every kind of record, and their release.
#include <string>
#include <vector>

#include "records_fixture.h"
#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Manifests given as text are opened with the fixture's open_xml and walked with the accessors,
// down from product to component, option and entry, and back up from an entry to its owners.
// Components, options and a component's scripts are listed last in the file first, while an
// option's entries keep the order of the file. The parameterised test takes one record through
// reads, marks, a mode change and removal, and clears product->modified by hand to see which calls
// count as changes. Each product is closed by the test that opened it, after the last use of its
// records.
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
  // The second and last option in the list is the first in the file, hence the null next below.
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
  // Unlike the two lists above, entries keep file order. entry_path puts the fixture's root before
  // the relative text, so "first" is shown as "/opt/m/first".
  EXPECT_EQ(entries, (std::vector<std::string>{"/opt/m/first", "/opt/m/second", "/opt/m/third"}));
  registry_close_product(product);
}

TEST_F(Records, FindingTakesTheFirstInListOrderAndMatchesExactly) {
  // Duplicate names are accepted at both levels, so the lookups have to settle which record wins.
  registry_product *product =
      open_xml("<component name='dup' version='early'><option name='x'/><option name='x'/>"
               "</component><component name='dup' version='late'/>");
  ASSERT_NE(product, nullptr);
  registry_component *found = product_find_component(product, "dup");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(component_version(found), "late");  // later in the file, first in the list
  // A comparison that ignored case would find "DUP", and one that stopped at the end of the
  // shorter text would find "du".
  EXPECT_EQ(product_find_component(product, "DUP"), nullptr);
  EXPECT_EQ(product_find_component(product, "du"), nullptr);
  registry_component *early = component_next(found);
  // Both options are named "x"; the lookup must give the head of the list, which is the second "x"
  // in the file.
  EXPECT_EQ(component_find_option(early, "x"), component_first_option(early));
  EXPECT_EQ(component_find_option(early, "X"), nullptr);
  registry_close_product(product);
}

TEST_F(Records, NextOfNoneIsNone) {
  // Null in gives null out, so a caller can step on from a lookup that found nothing without
  // testing it first.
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
  // The entries are reached one from another in file order, so an element added to the manifest
  // above shifts every record named after it.
  registry_entry *link = option_first_entry(component_first_option(c));
  registry_entry *device = entry_next(link);
  registry_entry *moded = entry_next(device);
  registry_entry *plain = entry_next(moded);
  registry_entry *post = entry_next(plain);
  EXPECT_STREQ(entry_attribute(link, "dest"), "../lib/x");
  // An attribute that the element does not carry reads as null, not as an empty text.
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
  // -1 stands for no phase: a file is not run at uninstallation.
  EXPECT_EQ(entry_get_phase(plain), -1);
  // Component-level scripts, newest (last in the file) first.
  registry_entry *own = component_first_script(c);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(entry_path(own), "own-default");
  // This script has no type attribute, and a script without one counts as pre-uninstall.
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
  // All the entries hang on one option, which makes a single list of 200000 records to release.
  for (int i = 0; i < 200000; ++i) body += "<file>f</file>";
  body += "</option></component>";
  registry_product *product = open_xml(body);
  ASSERT_NE(product, nullptr);
  // A stack overflow would end the test program here, so reaching the result is as much the test
  // as the 0.
  EXPECT_EQ(registry_close_product(product), 0);
}

// A product may hold hundreds of thousands of entries, and every byte of an
// entry's record is a hundred kilobytes of them.
TEST(RecordSize, AnEntryRecordStaysAtItsSize) {
  if (sizeof(void *) != 8) GTEST_SKIP() << "sized for 64-bit builds";
  // This is an upper bound: a smaller record passes, and a new field that takes it beyond 136
  // bytes fails. At 136 bytes, 200000 entries already take about 27 MB.
  EXPECT_LE(sizeof(registry_entry), 136u);
}

// Every accessor on every kind of record a caller can reach, including a
// component's own scripts, which belong to no option.
struct RecordKindCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char *label;
  int kind;
  // Tells the two script cases apart: the kind is ENTRY_SCRIPT for both, but one belongs to the
  // component and the other to the option.
  bool component_script;
  const char *shown_path;  // what entry_path gives; relative ones are below the root
  // The phase of a script, or -1 for the kinds that have none.
  int phase;
  bool has_digest;
};

class EveryRecordKind : public Records, public ::testing::WithParamInterface<RecordKindCase> {};

// The steps run from reading to changing to removing, because a removed entry can no longer be
// asked anything.
TEST_P(EveryRecordKind, AccessorsAnswerWithoutCrashing) {
  const RecordKindCase &c = GetParam();
  // The option holds exactly one element of each kind, so a kind is enough to pick its record and
  // removing that record must leave none of the kind.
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
  // A package name and a script's text are not places on disk and are shown as they stand; the
  // others get the root, so "bin/f" becomes "/opt/m/bin/f".
  if (c.kind != ENTRY_RPM && c.kind != ENTRY_SCRIPT) shown = "/opt/m/" + shown;
  EXPECT_EQ(std::string(entry_path(entry)), shown);
  EXPECT_EQ(entry_get_phase(entry), c.phase);
  EXPECT_EQ(entry_digest(entry) != nullptr, c.has_digest);
  // No element above has a mode attribute, so each kind answers with the default.
  EXPECT_EQ(entry_get_mode(entry), 0644u);
  EXPECT_EQ(entry_is_patched(entry), 0);
  EXPECT_EQ(entry_is_preexisting(entry), 0);
  EXPECT_EQ(entry_attribute(entry, "no-such-attribute"), nullptr);
  EXPECT_EQ(entry_attribute(entry, nullptr), nullptr);
  // With no option given, entry_refresh hands the same entry back.
  EXPECT_EQ(entry_refresh(nullptr, entry, nullptr), entry);

  // Only installed items can have been there before the installer ran.
  bool item = !c.component_script && c.kind != ENTRY_RPM && c.kind != ENTRY_SCRIPT;
  // Any value but 0 sets a mark: 256 too, whose low byte is 0.
  product->modified = 0;
  entry_set_preexisting(entry, 256);
  EXPECT_EQ(entry_is_preexisting(entry), item ? 1 : 0);
  EXPECT_EQ(entry_attribute(entry, "preexisting") != nullptr, item);
  // A mark that does not apply to the kind is ignored and must not make the product look changed,
  // or closing would have something to write.
  EXPECT_EQ(product->modified, item ? 1 : 0);
  entry_set_preexisting(entry, 0);
  EXPECT_EQ(entry_is_preexisting(entry), 0);
  EXPECT_EQ(entry_attribute(entry, "preexisting"), nullptr) << "cleared, the mark leaves the file";
  // Only a file holds configuration.
  bool file = !c.component_script && c.kind == ENTRY_FILE;
  EXPECT_EQ(entry_is_config(entry), 0);
  entry_set_config(entry, 256);
  // For the kinds other than a file the setter is ignored and the answer stays 0.
  EXPECT_EQ(entry_is_config(entry), file ? 1 : 0);
  EXPECT_EQ(entry_attribute(entry, "config") != nullptr, file);
  entry_set_config(entry, 0);
  EXPECT_EQ(entry_is_config(entry), 0);
  EXPECT_EQ(entry_attribute(entry, "config"), nullptr);

  // The marks above raised the flag for some kinds, so it is lowered again before the next changes
  // are watched.
  product->modified = 0;
  entry_set_mode(entry, 0700);
  entry_set_patched(entry, 256);
  if (c.component_script) {
    // Neither applies to a component's own script: nothing changes.
    EXPECT_EQ(entry_get_mode(entry), 0644u);
    EXPECT_EQ(entry_is_patched(entry), 0);
    EXPECT_EQ(entry_attribute(entry, "mode"), nullptr);
    EXPECT_EQ(product->modified, 0);
    // A component's own script cannot be removed this way: the call fails and the script stays at
    // the head of its list.
    EXPECT_EQ(entry_remove(entry), -1);
    EXPECT_EQ(component_first_script(component), entry);
  } else {
    EXPECT_EQ(entry_get_mode(entry), 0700u);
    EXPECT_EQ(entry_is_patched(entry), 1);
    // The mode is kept as octal text with a leading zero, so 0700 reads back as "0700".
    EXPECT_STREQ(entry_attribute(entry, "mode"), "0700");
    EXPECT_EQ(product->modified, 1);
    EXPECT_EQ(entry_remove(entry), 0);
    // The search starts again from the option, since the removed entry can no longer lead to a
    // next one.
    for (registry_entry *e = option_first_entry(option); e; e = entry_next(e))
      EXPECT_NE(entry_get_kind(e), c.kind);
  }
  product->modified = 0;  // nothing to write back into the fixture
  registry_close_product(product);
}

// The two script rows differ in owner and phase: "clean" has no type and so falls to
// pre-uninstall, while "own" names post-uninstall in the manifest.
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

}  // namespace
