// The bound on the attributes of one start tag, counted in the text on its
// way to the parser: one '=' outside quotes each, in start tags only,
// however the text is cut into pieces; and the loader that holds a
// manifest to it, wherever in the file an element lies, and reads nothing
// past a well-formedness error.
#include "registry/attribute_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records_fixture.h"
#include "registry/registry.h"
#include "test_support.h"

namespace {

using quarvel::AttributeBound;
using quarvel::kMaxAttributes;

std::string attributes(long n, const std::string &value = "x") {
  std::string out;
  for (long i = 0; i < n; ++i) out += " a" + std::to_string(i) + "='" + value + "'";
  return out;
}

struct BoundCase {
  const char *label;
  std::string text;
  bool within;
};

void PrintTo(const BoundCase &c, std::ostream *out) { *out << c.label; }

const std::string kEquals(3000, '=');

const BoundCase kCases[] = {
    {"at the bound", "<p" + attributes(kMaxAttributes) + "/>", true},
    {"one past the bound", "<p" + attributes(kMaxAttributes + 1) + "/>", false},
    {"past the bound in a later tag", "<p a='1'><q" + attributes(kMaxAttributes + 1) + "></q></p>",
     false},
    {"namespace declarations count too", "<p" + attributes(kMaxAttributes) + " xmlns:x='urn:x'/>",
     false},
    {"each tag counted alone",
     "<p" + attributes(kMaxAttributes) + "><q" + attributes(kMaxAttributes) + "/></p>", true},
    {"'=' in values", "<p a='" + kEquals + "' b=\"" + kEquals + "\"/>", true},
    {"other quotes in values", "<p a='\"" + kEquals + "' b=\"'" + kEquals + "\"/>", true},
    {"'=' in text", "<p>" + kEquals + "</p>", true},
    {"'=' in a comment", "<p><!-- > ' \" " + kEquals + " --></p>", true},
    {"'=' in a CDATA section", "<p><![CDATA[ > ' \" " + kEquals + " ]]></p>", true},
    {"'=' in an instruction", "<?pi " + kEquals + " > ?><p/>", true},
    {"'=' in an end tag", "<p></p " + kEquals + ">", true},
    {"'=' in a document type", "<!DOCTYPE p [<!ATTLIST p a CDATA '" + kEquals + "'>]><p/>", true},
    {"comment and instruction in a document type",
     "<!DOCTYPE p [<!-- ] > " + kEquals + " --><?pi ] " + kEquals + " ?>]><p/>", true},
    {"a tag after a comment", "<!-- > ' --><p" + attributes(kMaxAttributes + 1) + "/>", false},
    {"a tag after a CDATA section",
     "<p><![CDATA[ > ' \" ]]><q" + attributes(kMaxAttributes + 1) + "/></p>", false},
    // The loader refuses a document type, the parser any other "<!": what
    // follows is never read, and never counted.
    {"nothing after a document type",
     "<!DOCTYPE p [<!ENTITY e '>'>]><p" + attributes(kMaxAttributes + 1) + "/>", true},
    {"nothing after a declaration that is not well-formed",
     "<p><!x><q" + attributes(kMaxAttributes + 1) + "/></p>", true},
    {"values without quotes counted", "<p" + std::string(2 * (kMaxAttributes + 1), '=') + ">",
     false},
};

class Bound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(Bound, CountsStartTagsAloneInAnyPieces) {
  const BoundCase &c = GetParam();
  AttributeBound whole;
  EXPECT_EQ(whole.feed(c.text.data(), c.text.size()), c.within);
  EXPECT_EQ(whole.exceeded(), !c.within);
  // A byte at a time, and in pieces of seven.
  for (size_t piece : {size_t{1}, size_t{7}}) {
    AttributeBound cut;
    bool within = true;
    for (size_t at = 0; at < c.text.size() && within; at += piece)
      within = cut.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
    EXPECT_EQ(within, c.within) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Bound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoundCase> &param_info) {
                           return quarvel_test::case_name(param_info.index, param_info.param.label);
                         });

// ---- The loader ----------------------------------------------------------

using namespace quarvel_test;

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
      registry_entry *last =
          option_first_entry(component_first_option(product_first_component(product)));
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
    write_file(manifest,
               "<product name='m' root='/opt/m'><component name='c'><option name='o'>"
               "<file>x" +
                   flaw + padding + too_many + "\"></option></component></product>");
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
}  // namespace
