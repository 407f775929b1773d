// Text form of MD5 digests: 32 lowercase hexadecimal digits.
#include <stdlib.h>
#include <string.h>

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

// Each pair goes through strtol, as digests were always read, so uppercase
// digits, blanks and signs behave as they always have. A text shorter than
// 32 characters is never read past its end: the bytes it has no characters
// for are 0.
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
