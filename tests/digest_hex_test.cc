// The text form of digests: 32 lowercase hexadecimal digits and back.
#include <string.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/api.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the 16 bytes into a vector before returning, since digest_from_hex hands back a pointer
// to a result that its next call overwrites. Callers can then keep the bytes and compare them by
// value.
Bytes from_hex(const char *text) {
  const unsigned char *d = digest_from_hex(text);
  return Bytes(d, d + 16);
}

struct HexCase {
  const char *label;
  Bytes digest;
  const char *text;
  // GoogleTest finds this by argument-dependent lookup and prints the label when a case fails, in
  // place of the raw members.
  friend void PrintTo(const HexCase &c, std::ostream *os) { *os << c.label; }
};

class DigestToHex : public ::testing::TestWithParam<HexCase> {};

// EXPECT_STREQ compares up to the terminator, so a text that is too long or too short fails as
// well as one with a wrong digit.
TEST_P(DigestToHex, WritesLowercaseHighNibbleFirst) {
  EXPECT_STREQ(digest_to_hex(GetParam().digest.data()), GetParam().text);
  // And the text reads back to the same bytes.
  EXPECT_EQ(from_hex(GetParam().text), GetParam().digest);
}

// Zero, AllOnes and Ascending have equal nibbles in each byte and would pass with the nibbles
// swapped. NibbleOrder catches that: 0x01, 0x10 must give "0110", where swapped nibbles would give
// "1001".
INSTANTIATE_TEST_SUITE_P(
    Digests, DigestToHex,
    ::testing::Values(
        HexCase{"Zero", Bytes(16, 0), "00000000000000000000000000000000"},
        HexCase{"AllOnes", Bytes(16, 0xff), "ffffffffffffffffffffffffffffffff"},
        HexCase{"Ascending",
                {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                 0xdd, 0xee, 0xff},
                "00112233445566778899aabbccddeeff"},
        HexCase{"EmptyMessageMd5",
                {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec,
                 0xf8, 0x42, 0x7e},
                "d41d8cd98f00b204e9800998ecf8427e"},
        HexCase{"NibbleOrder",
                {0x01, 0x10, 0x0a, 0xa0, 0x0f, 0xf0, 0x12, 0x21, 0x9e, 0xe9, 0x7c, 0xc7, 0x35,
                 0x53, 0xb4, 0x4b},
                "01100aa00ff012219ee97cc73553b44b"}),
    [](const ::testing::TestParamInfo<HexCase> &param_info) { return std::string(param_info.param.label); });

struct FromHexCase {
  const char *label;
  const char *text;
  Bytes expected;
  friend void PrintTo(const FromHexCase &c, std::ostream *os) { *os << c.label; }
};

class DigestFromHex : public ::testing::TestWithParam<FromHexCase> {};

TEST_P(DigestFromHex, ConvertsEachPairAsStrtolDoes) {
  EXPECT_EQ(from_hex(GetParam().text), GetParam().expected);
}

// The remaining bytes stay 0x11, matching the run of '1' digits that follows the first pair in the
// texts below. `first` must hold at most 16 bytes, as the copy does not check the room.
Bytes with_first(std::initializer_list<unsigned char> first) {
  Bytes bytes(16, 0x11);
  std::copy(first.begin(), first.end(), bytes.begin());
  return bytes;
}

// Each pair is converted alone, in base 16. "7g" stops at the g and gives 7, while "g7" has no
// leading digit and gives 0. "-1" gives -1, which as an unsigned char is 0xff. In " f" the blank
// is skipped, leaving 0x0f.
INSTANTIATE_TEST_SUITE_P(
    Pairs, DigestFromHex,
    ::testing::Values(
        FromHexCase{"Uppercase", "00112233445566778899AABBCCDDEEFF",
                    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                     0xcc, 0xdd, 0xee, 0xff}},
        FromHexCase{"MixedCase", "aB111111111111111111111111111111", with_first({0xab})},
        FromHexCase{"SecondNoDigit", "7g111111111111111111111111111111", with_first({0x07})},
        FromHexCase{"FirstNoDigit", "g7111111111111111111111111111111", with_first({0x00})},
        FromHexCase{"MinusOne", "-1111111111111111111111111111111", with_first({0xff})},
        FromHexCase{"LeadingBlank", " f111111111111111111111111111111", with_first({0x0f})},
        FromHexCase{"PlusSign", "+a111111111111111111111111111111", with_first({0x0a})},
        // A damaged attribute: nothing past the text is read; the bytes it
        // has no characters for are 0, an odd last digit stands alone.
        FromHexCase{"Short", "abcde", {0xab, 0xcd, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        FromHexCase{"Empty", "", Bytes(16, 0)},
        FromHexCase{"LongerTextIgnoresTheRest", "ffffffffffffffffffffffffffffffff12345",
                    Bytes(16, 0xff)}),
    [](const ::testing::TestParamInfo<FromHexCase> &param_info) {
      // The label becomes part of the test's name, so it must be unique in this suite and hold
      // only letters, digits and underscores.
      return std::string(param_info.param.label);
    });

TEST(DigestHex, EachCallOverwritesTheSharedResult) {
  Bytes ones(16, 0x11), twos(16, 0x22);
  const char *first = digest_to_hex(ones.data());
  const char *second = digest_to_hex(twos.data());
  // Compares the pointers, not the texts: both calls return the same buffer, so `first` now reads
  // as the second digest.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "22222222222222222222222222222222");

  const unsigned char *a = digest_from_hex("11111111111111111111111111111111");
  const unsigned char *b = digest_from_hex("22222222222222222222222222222222");
  EXPECT_EQ(a, b);
  EXPECT_EQ(memcmp(a, twos.data(), 16), 0);
}

TEST(DigestHex, RoundTripsEveryByteValue) {
  // Sixteen digests of consecutive bytes cover 0 to 255 once each: the first holds 0x00 to 0x0f,
  // the last 0xf0 to 0xff.
  for (int start = 0; start < 256; start += 16) {
    Bytes digest(16);
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(start + i);
    std::string text = digest_to_hex(digest.data());
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    EXPECT_EQ(from_hex(text.c_str()), digest) << text;
  }
}

// A digest as this library writes it reads as strtol reads each of its
// pairs, and any other text is refused: every byte value stands in every
// place once, in a text of digits otherwise.
TEST(DigestHex, AWrittenDigestReadsAsEachPairAlone) {
  const std::string written = "0123456789abcdeffedcba98765432100f1e2d3c4b5a69788796a5b4c3d2e1f0";
  for (size_t start = 0; start < written.size() - 32; start += 16) {
    std::string text = written.substr(start, 32);
    unsigned char read[16];
    ASSERT_TRUE(quarvel::digest_from_written_text(text.c_str(), read)) << text;
    EXPECT_EQ(Bytes(read, read + 16), from_hex(text.c_str())) << text;
  }
  // Changes one character at a time, 32 places by 256 values, so a refusal can come only from the
  // character just put in.
  for (int place = 0; place < 32; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      // Built anew on each pass, so the previous change is gone; the 33rd char is the terminator.
      char text[33] = "00112233445566778899aabbccddeeff";
      // Byte 0 ends the text early at `place`, and that shortened text must be refused too.
      text[place] = static_cast<char>(byte);
      unsigned char read[16];
      bool took = quarvel::digest_from_written_text(text, read);
      // Tests the int, not the stored char, so values above 127 compare the same whether char is
      // signed or not. 'A' to 'F' count as refused here, although digest_from_hex converts them.
      bool digit = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
      ASSERT_EQ(took, digit) << place << " " << byte;
      // `read` starts uninitialized, so it is compared only after the text was accepted.
      if (digit) {
        ASSERT_EQ(Bytes(read, read + 16), from_hex(text)) << place << " " << byte;
      }
    }
  }
}

}  // namespace
