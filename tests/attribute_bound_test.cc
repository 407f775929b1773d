// The bound on the attributes of one start tag, counted in the text on its
// way to the parser: one '=' outside quotes each, in start tags only,
// however the text is cut into pieces.
#include "registry/attribute_bound.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
