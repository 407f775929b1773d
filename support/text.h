// Small text helpers for fixed-width buffers and shell scripts.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include <string>

namespace quarvel {

// Copies `src` into `dst` of `width` bytes, cut so that it fits with its
// terminating NUL. A null `src` gives the empty string.
void copy_cut(char *dst, size_t width, const char *src);

// snprintf into a fixed buffer: the result is cut to `width` - 1 bytes and
// always terminated.
void format_cut(char *dst, size_t width, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// `format` filled in as printf would print it, whole however long; empty
// when the format cannot be applied.
std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatted(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// `name` folded as strcasecmp folds it: two names compare equal ignoring
// case exactly when their folded forms are equal. Product names are
// matched so.
std::string fold_case(const char *name);

// `text` quoted for /bin/sh so that every character is taken literally:
// 'it'\''s' for it's.
std::string shell_quote(const char *text);

}  // namespace quarvel
