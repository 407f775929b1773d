/*
 * Splits, joins and cleans paths as plain text, and asks the system only for the home directory,
 * the current directory and what links lead to. The text functions cut at slashes and never check
 * that anything exists. absolute_path ties the two halves together: it puts the current directory
 * in front of a relative path and cleans the result by text. Failures come back as an empty
 * string, null, false or the unchanged path, depending on the function.
 */
#include "support/paths.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quarvel {

std::string directory_of(std::string_view path) {
  size_t slash = path.rfind('/');
  // A trailing slash counts as the last one, so "a/b/" gives "a/b" here and an empty base_name.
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
  // An empty directory also gets the slash, so "" and "x" give "/x", not a relative path.
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined.append(name);
  return joined;
}

std::string beside(std::string_view path, std::string_view name) {
  if ((!name.empty() && name[0] == '/') || path.find('/') == std::string_view::npos)
    return std::string(name);
  return join_path(directory_of(path), name);
}

std::string normal_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t pos = 0;
  bool absolute = !path.empty() && path[0] == '/';
  // The bound includes path.size() so that an empty last part is still visited; the step past the
  // final slash position then ends the loop.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      // The slash goes before a part, never after it, so "a//./b/" becomes "a/b" with nothing to
      // trim.
      if (!out.empty() || absolute) out += '/';
      out.append(part);
    }
    pos = slash + 1;
  }
  if (out.empty() && absolute) out.push_back('/');
  return out;
}

bool is_normal(std::string_view path) {
  // Each test matches one thing normal_path would change, without building the string; a new rule
  // there needs its test here.
  if (path.size() > 1 && path.back() == '/') return false;
  if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") return false;
  if (path == "." || path.substr(0, 2) == "./") return false;
  return path.find("//") == std::string_view::npos && path.find("/./") == std::string_view::npos;
}

bool path_has_dot_dot(std::string_view path) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    // Whole parts are compared, so a name such as "a..b" does not count.
    if (path.substr(pos, slash - pos) == "..") return true;
    pos = slash + 1;
  }
  return false;
}

std::string clean_path(std::string_view path) {
  // The views point into the caller's text, which must stay alive until the result is built. For
  // "/a/../../b", "a" is pushed and popped, the second ".." finds nothing to pop, and "/b"
  // remains.
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string out;
  for (std::string_view part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

const char *home_directory() {
  // The text is copied per thread, so another thread's call does not disturb the returned pointer.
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

std::string current_directory(CurrentDirectory spelling) {
  if (spelling == CurrentDirectory::kAsTyped) {
    struct stat dot, logical;
    const char *pwd = getenv("PWD");
    // PWD is only a variable and may be stale, so device and inode must both match those of "."
    // before it is believed.
    if (pwd != nullptr && pwd[0] == '/' && stat(".", &dot) == 0 && stat(pwd, &logical) == 0 &&
        dot.st_dev == logical.st_dev && dot.st_ino == logical.st_ino)
      return pwd;
  }
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    // Only ERANGE means the buffer was too small; any other error would recur at every size.
    if (errno != ERANGE) return std::string();
    dir.resize(dir.size() * 2);
  }
  dir.resize(strlen(dir.c_str()));
  return dir;
}

std::string absolute_path(std::string_view path) {
  if (!path.empty() && path[0] == '/') return clean_path(path);
  // An empty current directory leaves the path below "/".
  std::string whole = current_directory(CurrentDirectory::kAsTyped);
  // A doubled slash, as when the current directory is "/", is taken out by clean_path.
  whole += '/';
  whole.append(path);
  return clean_path(whole);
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
    // A count equal to the buffer size may mean a cut text: a link of exactly 256 bytes is read
    // again with 512. The target is changed only on success.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      target.swap(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string real_directory_path(const std::string &path) {
  std::string directory = directory_of(path);
  // Given a null buffer, realpath allocates the result, which is freed below once it has been
  // copied.
  char *real = realpath(directory.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string whole = join_path(real, base_name(path));
  free(real);
  return whole;
}

}  // namespace quarvel
