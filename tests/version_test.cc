// Version strings: the comparison table and the steps it is made of.
#include <string>

#include "registry/registry.h"
#include "test_support.h"

namespace {

struct Row {
  std::string a, b;
  // The expected result of version_compare(a, b). A 0 doesn't mean equal: "1.0.1" and "1.0" give 0
  // in both orders.
  int newer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
void PrintTo(const Row &row, std::ostream *os) {
  *os << '"' << row.a << "\" vs \"" << row.b << '"';
}

class VersionCompare : public ::testing::TestWithParam<Row> {};

TEST_P(VersionCompare, Table) {
  const Row &row = GetParam();
  EXPECT_EQ(version_compare(row.a.c_str(), row.b.c_str()), row.newer);
  // At most one order says newer.
  if (row.newer == 1) {
    // Only rows with 1 are checked in reverse, because 0 may hold both ways; a 0 row says nothing
    // about its opposite order.
    EXPECT_EQ(version_compare(row.b.c_str(), row.a.c_str()), 0);
  }
}

// Digit runs compare by value, so 1.10 beats 1.2. Values above 2147483647 saturate there, so
// 2147483648 and 99999999999 tie, while 2147483647 still beats 2147483646.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionCompare,
    ::testing::Values(
        Row{"1.10", "1.2", 1}, Row{"1.2", "1.10", 0}, Row{"1.2", "1.2", 0},
        Row{"1.0a", "1.0", 1}, Row{"1.0", "1.0a", 0}, Row{"1.0b", "1.0a", 1},
        Row{"1.0.1", "1.0", 0}, Row{"1.0", "1.0.1", 0}, Row{"1.0-beta", "1.0", 0},
        Row{"1.A", "1.a", 0}, Row{"1.a", "1.A", 0}, Row{"1.a", "1.2", 1}, Row{"1.2", "1.a", 0},
        Row{"2", "10", 0}, Row{"beta", "", 1}, Row{"1.0", "", 0}, Row{"", "1.0", 0},
        Row{"*", "1.0", 0}, Row{"1.0", "*", 0}, Row{"abc", "*", 1}, Row{"1..2", "1..3", 0},
        Row{"1.2147483648", "1.99999999999", 0}, Row{"1.99999999999", "1.2147483648", 0},
        // Beyond the table: consequences of the same rules.
        Row{"01", "1", 0}, Row{"1", "01", 0}, Row{"1.0b2", "1.0b1", 1},
        Row{"1.0b1", "1.0b2", 0}, Row{"1.0B2", "1.0b1", 1}, Row{"2.0", "1.99", 1},
        Row{"1.2147483647", "1.2147483646", 1}, Row{"1.5 (build 9)", "1.5 (build 2)", 0},
        Row{"1.5 rc", "1.5", 0},
        // A run of 40 letters is two words: 31 letters, then 9.
        Row{std::string(31, 'a') + "b", std::string(31, 'a') + "a", 1},
        Row{std::string(31, 'a') + "a", std::string(31, 'a') + "b", 0},
        Row{std::string(31, 'b') + "a", std::string(31, 'b') + ".z", 0},
        Row{std::string(31, 'b') + ".z", std::string(31, 'b') + "a", 1}),
    quarvel_test::PrintedName());

TEST(VersionSplit, TakesTheLeadingPartOnly) {
  char part[128];
  quarvel::version_split("1.0-beta", part, sizeof part);
  EXPECT_STREQ(part, "1.0");
  // A leading star is a whole part by itself, even with digits right after it.
  quarvel::version_split("*1.0", part, sizeof part);
  EXPECT_STREQ(part, "*");
  quarvel::version_split("-1", part, sizeof part);
  EXPECT_STREQ(part, "");
  // 200 digits overrun the 128-byte buffer, so 127 are kept and the last byte holds the
  // terminator.
  std::string long_version(200, '7');
  quarvel::version_split(long_version.c_str(), part, sizeof part);
  EXPECT_EQ(std::string(part), std::string(127, '7'));
  // Four bytes leave room for three characters and the terminator, which cuts "1.2.3" to "1.2".
  char small[4];
  quarvel::version_split("1.2.3", small, sizeof small);
  EXPECT_STREQ(small, "1.2");
}

TEST(VersionReadNumber, SaturatesAndPassesEveryDigit) {
  const char *text = "99999999999999999999x";
  const char *cursor = text;
  EXPECT_EQ(quarvel::version_read_number(&cursor), 2147483647L);
  // The cursor passes all 20 digits although the value saturated earlier; otherwise the leftover
  // digits would be read as another number.
  EXPECT_EQ(cursor, text + 20);
  text = "0012.3";
  cursor = text;
  EXPECT_EQ(quarvel::version_read_number(&cursor), 12L);
  // Leading zeros add nothing to the value but are consumed: four characters give 12, and the
  // cursor rests on the dot.
  EXPECT_EQ(cursor, text + 4);
}

TEST(VersionReadWord, StopsAtTheBufferAndMovesPastWhatItCopied) {
  std::string letters(40, 'q');
  letters += "7";
  // The cursor points into the storage of letters, so the string must not change from here on.
  const char *cursor = letters.c_str();
  char word[32];
  quarvel::version_read_word(&cursor, word, sizeof word);
  EXPECT_EQ(std::string(word), std::string(31, 'q'));
  // The 32-byte buffer takes 31 letters and a terminator. The next call resumes at letter 32,
  // copies the remaining 9 and stops at the digit.
  EXPECT_EQ(cursor, letters.c_str() + 31);
  quarvel::version_read_word(&cursor, word, sizeof word);
  EXPECT_EQ(std::string(word), std::string(9, 'q'));
  EXPECT_EQ(*cursor, '7');
}

}  // namespace
