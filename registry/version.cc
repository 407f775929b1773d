// Version strings: whether one free-text version is newer than another.
//
// Only the leading run of letters, digits and dots takes part. It is read
// as numbers and words, each optionally followed by one dot; numbers compare
// by value, words without regard to case, and where one side has a letter
// and the other does not, the letter wins. The answer is yes or no, not an
// ordering: equal and incomparable strings both give 0.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include "registry/api.h"
#include "registry/version.h"

namespace quarvel {

namespace {

bool is_digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

constexpr size_t kPartSize = 128;
constexpr size_t kWordSize = 32;

}  // namespace

void version_split(const char *version, char *part, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  if (version[0] == '*') {
    if (size > 1) part[n++] = '*';
  } else {
    while (n + 1 < size && (is_alnum(version[n]) || version[n] == '.')) {
      part[n] = version[n];
      ++n;
    }
  }
  part[n] = '\0';
}

long version_read_number(const char **cursor) {
  long value = strtol(*cursor, nullptr, 10);
  // Numbers are 32-bit: a longer run saturates rather than wrapping.
  if (value > INT32_MAX) value = INT32_MAX;
  while (is_digit(**cursor)) ++*cursor;
  return value;
}

void version_read_word(const char **cursor, char *word, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  while (n + 1 < size && is_alpha(**cursor)) {
    word[n++] = **cursor;
    ++*cursor;
  }
  word[n] = '\0';
}

int version_compare_impl(const char *a, const char *b) {
  char part_a[kPartSize], part_b[kPartSize];
  version_split(a ? a : "", part_a, sizeof part_a);
  version_split(b ? b : "", part_b, sizeof part_b);
  const char *ca = part_a, *cb = part_b;

  if (*ca != '\0' && *cb != '\0') {
    for (;;) {
      if (is_digit(*ca) && is_digit(*cb)) {
        long na = version_read_number(&ca), nb = version_read_number(&cb);
        if (na != nb) return na > nb ? 1 : 0;
      } else if (is_alpha(*ca) && is_alpha(*cb)) {
        char wa[kWordSize], wb[kWordSize];
        version_read_word(&ca, wa, sizeof wa);
        version_read_word(&cb, wb, sizeof wb);
        int order = strcasecmp(wa, wb);
        if (order != 0) return order > 0 ? 1 : 0;
      } else {
        break;  // different classes, or a dot or asterisk where a component should be
      }
      if (*ca == '.') ++ca;
      if (*cb == '.') ++cb;
      if (*ca == '\0' || *cb == '\0') break;
    }
  }
  // A trailing word makes a version newer; a trailing number does not.
  return is_alpha(*ca) && !is_alpha(*cb) ? 1 : 0;
}

const char *quarvel_version_impl(void) { return QUARVEL_VERSION_TEXT; }

}  // namespace quarvel
