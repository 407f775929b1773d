// The steps of comparing versions (registry/version.cc), for the
// comparison itself and its tests.
#pragma once

#include <stddef.h>

namespace quarvel {

// The steps of version_compare.
// Copies the leading part of `version` (an asterisk alone, or the leading
// run of letters, digits and dots), at most `size` - 1 characters.
void version_split(const char *version, char *part, size_t size);
// Reads the number at `*cursor` (which stands on a digit), saturated at
// 2147483647, and moves the cursor past all its digits.
long version_read_number(const char **cursor);
// Copies at most `size` - 1 letters from `*cursor` into `word` and moves the
// cursor past the letters copied.
void version_read_word(const char **cursor, char *word, size_t size);

}  // namespace quarvel
