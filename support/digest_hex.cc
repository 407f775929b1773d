// Text form of MD5 digests: 32 lowercase hexadecimal digits.
#include <stdlib.h>
#include <string.h>

#include "support/api.h"
#include "quarvel/quarvel.h"

namespace quarvel {

const char *digest_to_hex_impl(const unsigned char *digest) {
  thread_local char text[33];
  if (digest == nullptr) return nullptr;
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 0x0f];
  }
  text[32] = '\0';
  return text;
}

// Each pair goes through strtol, as digests were always read, so uppercase
// digits, blanks and signs behave as they always have. A text shorter than
// 32 characters is never read past its end: the bytes it has no characters
// for are 0.
namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

const unsigned char *digest_from_hex_impl(const char *hex) {
  thread_local unsigned char digest[16];
  memset(digest, 0, sizeof digest);
  if (hex == nullptr) return digest;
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
    if (plain) return digest;
    memset(digest, 0, sizeof digest);
  }
  for (size_t i = 0; i < 16 && 2 * i < len; ++i) {
    char pair[3] = {hex[2 * i], 2 * i + 1 < len ? hex[2 * i + 1] : '\0', '\0'};
    digest[i] = static_cast<unsigned char>(strtol(pair, nullptr, 16) & 0xff);
  }
  return digest;
}

}  // namespace quarvel
