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

// `text` (a path, a name) as one field of a line that people or scripts
// read: a backslash, tab or newline in it is written as a backslash
// followed by a backslash, "t" or "n", so that every field and line ends
// where it seems to. With `for_terminal`, every other control character
// (C0, DEL, and C1 as UTF-8 writes it) is written as a backslash and three
// octal digits, as ls -b writes it, so that no name can send the terminal
// a command; into a pipe those bytes are left as they are for scripts.
std::string escape_shown(const std::string &text, bool for_terminal);
// A message's text that holds paths, its own line breaks and tabs kept:
// with `for_terminal`, every other control character written as
// escape_shown writes it; else the text as it is.
std::string escape_controls(const std::string &text, bool for_terminal);

}  // namespace quarvel
