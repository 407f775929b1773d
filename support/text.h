// Small text helpers for fixed-width buffers and the user's home directory.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

namespace quarvel {

// Copies `src` into `dst` of `width` bytes, cut so that it fits with its
// terminating NUL. A null `src` gives the empty string.
void copy_cut(char *dst, size_t width, const char *src);

// snprintf into a fixed buffer: the result is cut to `width` - 1 bytes and
// always terminated.
void format_cut(char *dst, size_t width, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The user's home directory: $HOME when set and not empty, else the home
// directory of the password database entry of the real user; null when
// neither is known. The result is valid until the next call.
const char *home_directory();

// `text` quoted for /bin/sh so that every character is taken literally:
// 'it'\''s' for it's.
std::string shell_quote(const char *text);

// `path` with repeated slashes and "." parts taken out, and no slash at its
// end (but "/" itself), so that two spellings of one full path compare
// equal. ".." parts stay: nothing is resolved.
std::string normal_path(std::string_view path);
// True when normal_path(path) == path.
bool is_normal(std::string_view path);

}  // namespace quarvel
