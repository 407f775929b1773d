#include "support/text.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace quarvel {

void copy_cut(char *dst, size_t width, const char *src) {
  if (width == 0) return;
  if (src == nullptr) src = "";
  // Reads at most width - 1 bytes of the source: with width 4, "abcdef" becomes "abc".
  size_t len = strnlen(src, width - 1);
  memcpy(dst, src, len);
  dst[len] = '\0';
}

void format_cut(char *dst, size_t width, const char *format, ...) {
  if (width == 0) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(dst, width, format, args);
  va_end(args);
  if (n < 0) dst[0] = '\0';
}

std::string formatted(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatted(format, args);
  va_end(args);
  return text;
}

std::string vformatted(const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string fold_case(const char *name) {
  std::string folded(name);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char &c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return folded;
}

std::string shell_quote(const char *text) {
  std::string quoted = "'";
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\'')
      quoted += "'\\''";
    else
      quoted += *p;
  }
  quoted += '\'';
  return quoted;
}

namespace {

// A byte that a terminal would act on rather than show: the C0 controls
// and DEL, and the C1 controls (U+0080 to U+009F, two bytes in UTF-8),
// which some terminals also read as the start of an escape sequence.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool starts_c1(const std::string &text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

void append_octal(std::string &out, unsigned char c) {
  char code[5];
  snprintf(code, sizeof code, "\\%03o", c);
  out += code;
}

// With `fields`, a backslash, tab and newline are written as two
// characters; without, they stay (a message's own line breaks).
std::string escape(const std::string &text, bool for_terminal, bool fields) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == '\t' || c == '\n') {
      if (!fields)
        out += c;
      else
        out += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : "\\n";
      continue;
    }
    if (for_terminal && is_control(static_cast<unsigned char>(c))) {
      append_octal(out, static_cast<unsigned char>(c));
    } else if (for_terminal && starts_c1(text, i)) {
      append_octal(out, static_cast<unsigned char>(text[i]));
      append_octal(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_shown(const std::string &text, bool for_terminal) {
  return escape(text, for_terminal, true);
}

std::string escape_controls(const std::string &text, bool for_terminal) {
  return for_terminal ? escape(text, true, false) : text;
}

}  // namespace quarvel
