// Text form of MD5 digests: 32 lowercase hexadecimal digits.
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/api.h"
#include "quarvel/quarvel.h"

namespace quarvel {

void digest_to_text(const unsigned char *digest, char *text) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 0x0f];
  }
  text[32] = '\0';
}

const char *digest_to_hex_impl(const unsigned char *digest) {
  thread_local char text[33];
  if (digest == nullptr) return nullptr;
  digest_to_text(digest, text);
  return text;
}

namespace {
// The value of each hexadecimal digit, -1 for every other byte.
constexpr struct HexValues {
  signed char of[256];
  constexpr HexValues() : of() {
    for (int c = 0; c < 256; ++c)
      of[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
              : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
              : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                     : static_cast<signed char>(-1);
  }
} kHexValues;
int hex_value(char c) { return kHexValues.of[static_cast<unsigned char>(c)]; }
}  // namespace

bool digest_from_written_text_bytewise(const char *text, unsigned char *digest) {
  // The digits this library writes: no uppercase ones.
  auto written = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (int i = 0; i < 16; ++i) {
    char high = text[2 * i], low = text[2 * i + 1];
    if (!written(high) || !written(low)) return false;
    digest[i] = static_cast<unsigned char>(hex_value(high) << 4 | hex_value(low));
  }
  return true;
}

// Loading a manifest reads one digest per file: sixteen digits at a time
// where the processor can.
bool digest_from_written_text(const char *text, unsigned char *digest) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0' - 1), nine = _mm_set1_epi8('9' + 1);
  const __m128i a = _mm_set1_epi8('a' - 1), f = _mm_set1_epi8('f' + 1);
  const __m128i low_bits = _mm_set1_epi8(0x0F), nine_more = _mm_set1_epi8(9);
  const __m128i even = _mm_set1_epi16(0x00FF);
  __m128i pairs[2];
  for (int half = 0; half < 2; ++half) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16 * half));
    // Compared as signed bytes: anything from 0x80 up is below '0'.
    __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, zero), _mm_cmplt_epi8(c, nine));
    __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(c, a), _mm_cmplt_epi8(c, f));
    if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
    // A digit's value is its low four bits, a letter's those and nine.
    __m128i value = _mm_add_epi8(_mm_and_si128(c, low_bits), _mm_and_si128(letter, nine_more));
    // Each pair's first digit is the even byte of its 16 bits.
    __m128i high = _mm_slli_epi16(_mm_and_si128(value, even), 4);
    __m128i low = _mm_srli_epi16(value, 8);
    pairs[half] = _mm_or_si128(high, low);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(digest), _mm_packus_epi16(pairs[0], pairs[1]));
  return true;
#else
  return digest_from_written_text_bytewise(text, digest);
#endif
}

// Each pair goes through strtol, as digests were always read, so uppercase
// digits, blanks and signs behave as they always have. A text shorter than
// 32 characters is never read past its end: the bytes it has no characters
// for are 0.
void digest_from_text(const char *hex, unsigned char *digest) {
  memset(digest, 0, 16);
  if (hex == nullptr) return;
  size_t len = strnlen(hex, 32);
  // 32 plain digits, as every written digest is, convert directly (the
  // same values strtol gives); loading a manifest decodes one per file.
  if (len == 32) {
    bool plain = true;
    for (int i = 0; i < 16 && plain; ++i) {
      int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
      plain = high >= 0 && low >= 0;
      if (plain) digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    if (plain) return;
    memset(digest, 0, 16);
  }
  for (size_t i = 0; i < 16 && 2 * i < len; ++i) {
    char pair[3] = {hex[2 * i], 2 * i + 1 < len ? hex[2 * i + 1] : '\0', '\0'};
    digest[i] = static_cast<unsigned char>(strtol(pair, nullptr, 16) & 0xff);
  }
}

const unsigned char *digest_from_hex_impl(const char *hex) {
  thread_local unsigned char digest[16];
  digest_from_text(hex, digest);
  return digest;
}

}  // namespace quarvel
