#include "registry/locations.h"

#include <string>

#include "registry/api.h"
#include "registry/registry.h"
#include "support/api.h"
#include "support/paths.h"
#include "support/text.h"

namespace quarvel {

namespace {

// Joined as they always were, with one slash added whatever `directory`
// ends with: the manifest path is also stored (in the registry link and the
// uninstall script), and a product made before must be found by the same
// text.
std::string under(const std::string &directory, const char *name) {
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
  if (home == nullptr) return std::string();
  return under(installed_directory(home), registry_base_impl());
}

std::string registry_link(const std::string &registry_dir, const char *name) {
  std::string file = name;
  file += ".xml";
  return under(registry_dir, file.c_str());
}

std::string manifest_directory(const char *root) { return under(root, ".manifest"); }

std::string manifest_path(const char *root, const char *name) {
  std::string file = name;
  file += ".xml";
  return under(manifest_directory(root), file.c_str());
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
  at.system_dir = under(at.program_root, platform_os_name_impl());
  at.arch_dir = under(at.system_dir, platform_arch_name_impl());
  at.program = under(at.arch_dir, "uninstall");
  return at;
}

}  // namespace quarvel
