#include "support/text.h"

#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

const char *home_directory() {
  thread_local std::string home;
  const char *env = getenv("HOME");
  if (env != nullptr && env[0] != '\0') {
    home = env;
    return home.c_str();
  }
  struct passwd *pw = getpwuid(getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    home = pw->pw_dir;
    return home.c_str();
  }
  return nullptr;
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

std::string normal_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t pos = 0;
  bool absolute = !path.empty() && path[0] == '/';
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      if (!out.empty() || absolute) out += '/';
      out.append(part);
    }
    pos = slash + 1;
  }
  if (out.empty() && absolute) out.push_back('/');
  return out;
}

bool is_normal(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') return false;
  if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") return false;
  if (path == "." || path.substr(0, 2) == "./") return false;
  return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos;
}

}  // namespace quarvel
