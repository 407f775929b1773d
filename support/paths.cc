#include "support/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace quarvel {

std::string directory_of(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The root directory keeps its slash.
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined.append(name);
  return joined;
}

std::string beside(std::string_view path, std::string_view name) {
  if ((!name.empty() && name[0] == '/') || path.find('/') == std::string_view::npos)
    return std::string(name);
  return join_path(directory_of(path), name);
}

bool read_link(const std::string &link, std::string &target) {
  return read_link_at(AT_FDCWD, link.c_str(), target);
}

bool read_link_at(int dir, const char *name, std::string &target) {
  // readlink gives no length up front that can be trusted (the link may
  // change, /proc links report none): the buffer grows until the text is
  // shorter than it, so that nothing was cut.
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(dir, name, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      target.swap(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quarvel
