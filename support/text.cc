#include "support/text.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace quarvel {

void copy_cut(char *dst, size_t width, const char *src) {
  if (width == 0) return;
  if (src == nullptr) src = "";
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

}  // namespace quarvel
