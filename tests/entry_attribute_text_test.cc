// An entry's "md5" and "mode", which its record holds: written back as the
// file had them, in their place among the other attributes, read by name
// as the element has them, and edited where they stand.
#include <string.h>

#include <ostream>
#include <string>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

constexpr const char *kDigest = "0123456789abcdef00112233445566ff";

class EntryAttributeText : public TempHome {
 protected:
  // A product whose one option holds `entries`; the manifest is opened.
  registry_product *open_entries(const std::string &entries) {
    manifest_ = dir() + "/m.xml";
    write_file(manifest_, product_xml("m", dir() + "/root",
                                      "  <component name=\"c\" version=\"1\" default=\"yes\">\n"
                                      "    <option name=\"o\">\n" +
                                          entries +
                                          "    </option>\n"
                                          "  </component>\n"));
    return registry_open_product(manifest_.c_str());
  }
  // Closes `product` with a change elsewhere, so that every entry is
  // written back from its record, and gives the file's text.
  std::string write_back(registry_product *product) {
    component_set_version(product_first_component(product), "2");
    EXPECT_EQ(registry_close_product(product), 0);
    return read_file(manifest_);
  }
  std::string manifest_;
};

struct WrittenCase {
  const char *label;
  const char *element;  // as the file holds it, and as it must be written back
  const char *md5;      // what a lookup of "md5" gives, or null
  const char *mode;     // the same for "mode"
  unsigned int mode_record;
};

void PrintTo(const WrittenCase &c, std::ostream *out) { *out << c.label; }

class EntryAttributesWritten : public EntryAttributeText,
                               public ::testing::WithParamInterface<WrittenCase> {};

// Whether the record holds the values or the form keeps their text, what
// is written back and read by name is the element's own.
TEST_P(EntryAttributesWritten, AsTheFileHadThem) {
  const WrittenCase &c = GetParam();
  registry_product *product = open_entries(std::string("      ") + c.element + "\n");
  ASSERT_NE(product, nullptr);
  registry_entry *entry = option_first_entry(component_first_option(product_first_component(product)));
  ASSERT_NE(entry, nullptr);
  const char *md5 = entry_attribute(entry, "md5");
  if (c.md5 == nullptr)
    EXPECT_EQ(md5, nullptr);
  else
    EXPECT_STREQ(md5, c.md5);
  const char *mode = entry_attribute(entry, "mode");
  if (c.mode == nullptr)
    EXPECT_EQ(mode, nullptr);
  else
    EXPECT_STREQ(mode, c.mode);
  EXPECT_EQ(entry_get_mode(entry), c.mode_record);
  EXPECT_EQ(entry_attribute(entry, "patched"), nullptr);
  if (entry_get_kind(entry) == ENTRY_FILE && c.md5 != nullptr) {
    EXPECT_EQ(memcmp(entry_digest(entry), digest_from_hex(c.md5), 16), 0);
  }
  std::string text = write_back(product);
  EXPECT_NE(text.find(std::string("\n      ") + c.element + "\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Elements, EntryAttributesWritten,
    ::testing::Values(
        WrittenCase{"file md5 mode",
                    "<file md5=\"0123456789abcdef00112233445566ff\" mode=\"0644\">a</file>",
                    kDigest, "0644", 0644},
        WrittenCase{"file md5 only", "<file md5=\"0123456789abcdef00112233445566ff\">a</file>",
                    kDigest, nullptr, 0644},
        WrittenCase{"directory mode", "<directory mode=\"0755\">d</directory>", nullptr, "0755",
                    0755},
        WrittenCase{"five digit mode", "<directory mode=\"40755\">d</directory>", nullptr, "40755",
                    040755},
        WrittenCase{"zero mode", "<file mode=\"0000\">a</file>", nullptr, "0000", 0},
        WrittenCase{"uppercase digest",
                    "<file md5=\"0123456789ABCDEF00112233445566FF\" mode=\"0644\">a</file>",
                    "0123456789ABCDEF00112233445566FF", "0644", 0644},
        WrittenCase{"short digest", "<file md5=\"0123456789abcdef\" mode=\"0644\">a</file>",
                    "0123456789abcdef", "0644", 0644},
        WrittenCase{"three digit mode", "<file mode=\"644\">a</file>", nullptr, "644", 0644},
        WrittenCase{"padded mode", "<file mode=\"00644\">a</file>", nullptr, "00644", 0644},
        WrittenCase{"mode not octal", "<file mode=\"0x12\">a</file>", nullptr, "0x12", 0},
        WrittenCase{"mode before md5",
                    "<file mode=\"0600\" md5=\"0123456789abcdef00112233445566ff\">a</file>",
                    kDigest, "0600", 0600},
        WrittenCase{"digest of a directory",
                    "<directory md5=\"0123456789abcdef00112233445566ff\" mode=\"0700\">d</directory>",
                    kDigest, "0700", 0700},
        WrittenCase{"mode too large for its record", "<file mode=\"77777777777\">a</file>",
                    nullptr, "77777777777", 0xffffffffu},
        WrittenCase{"another attribute after",
                    "<file md5=\"0123456789abcdef00112233445566ff\" mode=\"0644\" owner=\"me\">a</file>",
                    kDigest, "0644", 0644},
        WrittenCase{"another attribute before",
                    "<file owner=\"me\" md5=\"0123456789abcdef00112233445566ff\">a</file>", kDigest,
                    nullptr, 0644},
        WrittenCase{"prefixed mode",
                    "<file xmlns:p=\"urn:p\" p:mode=\"0600\" md5=\"0123456789abcdef00112233445566ff\">a</file>",
                    kDigest, "0600", 0600},
        WrittenCase{"empty element", "<file md5=\"0123456789abcdef00112233445566ff\" mode=\"0644\"/>",
                    kDigest, "0644", 0644}),
    [](const ::testing::TestParamInfo<WrittenCase> &param_info) {
      return case_name(param_info.index, param_info.param.label);
    });

// A reference in a value is replaced when read, and the value is written
// back plain, as it always was.
TEST_F(EntryAttributeText, AReferenceInAModeIsWrittenAsItsValue) {
  registry_product *product = open_entries("      <file mode=\"&#48;750\">a</file>\n");
  ASSERT_NE(product, nullptr);
  registry_entry *entry = option_first_entry(component_first_option(product_first_component(product)));
  EXPECT_STREQ(entry_attribute(entry, "mode"), "0750");
  EXPECT_EQ(entry_get_mode(entry), 0750u);
  std::string text = write_back(product);
  EXPECT_NE(text.find("<file mode=\"0750\">a</file>"), std::string::npos) << text;
}

// Every edit of an entry whose values its record holds changes or adds the
// attribute where the element would have it, and the manifest reads the
// same values again.
TEST_F(EntryAttributeText, EditsKeepTheAttributesInTheirPlaces) {
  make_dirs(dir() + "/root");
  write_file(dir() + "/root/a", "new content\n");
  registry_product *product = open_entries(
      "      <file md5=\"0123456789abcdef00112233445566ff\" mode=\"0644\">a</file>\n"
      "      <file md5=\"0123456789abcdef00112233445566ff\" mode=\"0644\">b</file>\n"
      "      <file md5=\"0123456789abcdef00112233445566ff\" mode=\"0644\">c</file>\n"
      "      <directory mode=\"0755\">d</directory>\n");
  ASSERT_NE(product, nullptr);
  registry_option *option = component_first_option(product_first_component(product));
  registry_entry *a = option_first_entry(option);
  registry_entry *b = entry_next(a);
  registry_entry *c = entry_next(b);
  registry_entry *d = entry_next(c);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(entry_refresh(option, a, nullptr), a);
  entry_set_mode(b, 0600);
  entry_set_patched(b, 1);
  entry_set_config(c, 1);
  entry_set_preexisting(d, 1);
  std::string new_digest = digest_to_hex(entry_digest(a));
  EXPECT_NE(new_digest, kDigest);
  // The refreshed file's stamp, when it has one, holds when it was written.
  std::string text = without_stamps(write_back(product));
  EXPECT_NE(text.find("<file md5=\"" + new_digest + "\" mode=\"0644\" patched=\"yes\">a</file>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<file md5=\"0123456789abcdef00112233445566ff\" mode=\"0600\" "
                      "patched=\"yes\">b</file>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<file md5=\"0123456789abcdef00112233445566ff\" mode=\"0644\" "
                      "config=\"yes\">c</file>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<directory mode=\"0755\" preexisting=\"yes\">d</directory>"),
            std::string::npos)
      << text;

  registry_product *again = registry_open_product(manifest_.c_str());
  ASSERT_NE(again, nullptr);
  registry_entry *a2 = option_first_entry(component_first_option(product_first_component(again)));
  registry_entry *b2 = entry_next(a2);
  EXPECT_EQ(digest_to_hex(entry_digest(a2)), new_digest);
  EXPECT_EQ(entry_is_patched(a2), 1);
  EXPECT_EQ(entry_get_mode(b2), 0600u);
  EXPECT_STREQ(entry_attribute(b2, "mode"), "0600");
  EXPECT_EQ(entry_is_config(entry_next(b2)), 1);
  EXPECT_EQ(entry_is_preexisting(entry_next(entry_next(b2))), 1);
  registry_close_product(again);
}

}  // namespace
