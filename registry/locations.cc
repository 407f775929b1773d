/*
 * Composes the registry's path strings and answers questions about such paths by comparing text.
 * The builders nest: each level calls the one above it and appends one name through under(), so a
 * change to one directory moves everything built on it. One family starts at the user's home
 * directory, the other at a product's root. The link helpers share one suffix, so that making a
 * link name, recognising it, cutting it back to the product's name and globbing for it stay in
 * step.
 */
#include "registry/locations.h"

#include <string.h>

#include <string>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/records.h"
#include "support/api.h"
#include "support/paths.h"
#include "support/text.h"

namespace quarvel {

namespace {

// What a product's link file adds to the product's name.
constexpr std::string_view kLinkSuffix = ".xml";

// Joined as they always were, with one slash added whatever `directory`
// ends with: the manifest path is also stored (in the registry link and the
// uninstall script), and a product made before must be found by the same
// text.
std::string under(const std::string &directory, const char *name) {
  // A directory that already ends in a slash gets a second one: "/opt/a/" and ".manifest" give
  // "/opt/a//.manifest". Code that compares such paths has to normalise them first.
  std::string path = directory;
  path += '/';
  path += name;
  return path;
}

}  // namespace

std::string zubo_directory(const char *home) { return under(home, ".zubo"); }

std::string installed_directory(const char *home) {
  return under(zubo_directory(home), "installed");
}

std::string registry_directory() {
  const char *home = home_directory();
  // An unknown home must give an empty string, because callers test for empty to detect it.
  if (home == nullptr) return std::string();
  return under(installed_directory(home), registry_base_impl());
}

std::string registry_link(const std::string &registry_dir, const char *name) {
  return under(registry_dir, link_file_name(name).c_str());
}

std::string link_file_name(std::string_view name) {
  std::string file(name);
  file += kLinkSuffix;
  return file;
}

// The result is a view into `file`, so the caller's text must outlive it. The suffix need not
// stand at the end: "a.xml.bak" gives "a".
std::string_view link_product_name(std::string_view file) {
  size_t suffix = file.rfind(kLinkSuffix);
  return suffix == std::string_view::npos ? file : file.substr(0, suffix);
}

bool is_link_file_name(std::string_view file) {
  // The size test comes first, so that file[0] is not read from an empty name.
  return file.size() > kLinkSuffix.size() && file[0] != '.' && file.ends_with(kLinkSuffix);
}

std::string registry_link_pattern() {
  std::string dir = registry_directory();
  if (dir.empty()) return dir;
  std::string pattern;
  for (char c : dir) {
    // Only the directory's characters are escaped; the "*" appended after the loop stays a
    // wildcard. A directory "/home/a[1]" becomes "/home/a\[1\]".
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += "/*";
  pattern += kLinkSuffix;
  return pattern;
}

std::string manifest_directory(const char *root) { return under(root, ".manifest"); }

bool is_bookkeeping_path(const registry_product *product, const char *stored) {
  std::string path = normal_path(stored);
  // A relative stored path counts from the product's root.
  if (stored[0] != '/') path = normal_path(std::string(product->details.root) + "/" + path);
  std::string own = normal_path(manifest_directory(product->details.root));
  // The prefix must end at a part boundary: with root "/opt/a", "/opt/a/.manifest/x.xml" matches
  // but "/opt/a/.manifest2" does not.
  return path.compare(0, own.size(), own) == 0 &&
         (path.size() == own.size() || path[own.size()] == '/');
}

std::string manifest_path(const char *root, const char *name) {
  std::string file = name;
  file += ".xml";
  return under(manifest_directory(root), file.c_str());
}

std::string originals_directory(const char *root) {
  return under(manifest_directory(root), "originals");
}

std::string scripts_directory(const char *root) {
  return under(manifest_directory(root), "scripts");
}

std::string script_file(const char *root, const char *name) {
  std::string file = name;
  file += ".sh";
  return under(scripts_directory(root), file.c_str());
}

std::string script_file_path(const registry_product *product, const char *name) {
  return script_file(product->details.root, name);
}

std::string lock_file(const std::string &manifest) {
  size_t slash = manifest.rfind('/');
  // The cut keeps the slash; a bare "NAME.xml" gives "./.NAME.xml.lock".
  std::string path = slash == std::string::npos ? std::string("./") : manifest.substr(0, slash + 1);
  path += '.';
  path.append(base_name(manifest)).append(".lock");
  return path;
}

std::string uninstall_script_path(const char *root) { return under(root, "uninstall"); }

std::string catalog_root(const char *home) {
  return under(installed_directory(home), "locale");
}

std::string catalog_directory(const std::string &root, const std::string &language) {
  return under(under(root, language.c_str()), "LC_MESSAGES");
}

std::string catalog_file(const std::string &root, const std::string &language) {
  return under(catalog_directory(root, language), "zubo-uninstall.mo");
}

UninstallerLocations uninstaller_locations(const char *home) {
  UninstallerLocations at;
  at.catalog_root = catalog_root(home);
  at.program_root = under(installed_directory(home), "bin");
  // Each path extends the one set just before it, so the order of these assignments matters.
  at.system_dir = under(at.program_root, platform_os_name_impl());
  at.arch_dir = under(at.system_dir, platform_arch_name_impl());
  at.program = under(at.arch_dir, "uninstall");
  return at;
}

bool recorded_path_leads_anywhere(const char *full, const char *root) {
  size_t n = strlen(root);
  // Skips the root and its slash: with root "/srv/../a", "/srv/../a/bin/x" is judged by "bin/x"
  // alone. Any path not below the root is judged whole.
  if (n > 0 && strncmp(full, root, n) == 0 && full[n] == '/') return path_has_dot_dot(full + n + 1);
  return path_has_dot_dot(full);
}

bool is_root_or_above(const char *full, const char *root) {
  // Compares only as many characters as `full` has, so an empty `full` counts as above the root.
  if (strncmp(full, root, strlen(full)) == 0) return true;
  size_t n = strlen(root);
  if (strncmp(full, root, n) != 0) return false;
  // Here `full` begins with the root: for root "/opt/a", "/opt/a/." leaves "/." and is the root,
  // while "/opt/ab" leaves "b" and is not.
  std::string rest = normal_path(full + n);
  return rest.empty() || rest == "/";
}

}  // namespace quarvel
