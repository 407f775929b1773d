// Where the registry keeps everything: every registry path is composed
// here, and only here.
//
// Below the user's home directory: "~/.zubo/installed" holds the deployed
// uninstaller and its catalogs, and the registry directory (its
// subdirectory $QUARVEL_XML_BASE, "." by default) holds one link
// "NAME.xml" per product. Below a product's root: ".manifest/NAME.xml" (the
// manifest), its lock ".manifest/.NAME.xml.lock", the script files
// ".manifest/scripts/SCRIPT.sh", and the "uninstall" script.
//
// Paths are whole strings, never cut to a width: a cut path names another
// file, which acting on would reach what is not ours. One too long for the
// system fails where it is used, as such (ENAMETOOLONG).
#pragma once

#include <string>
#include <string_view>

#include "quarvel/quarvel.h"

namespace quarvel {

// "<home>/.zubo" and "<home>/.zubo/installed".
std::string zubo_directory(const char *home);
std::string installed_directory(const char *home);
// "<home>/.zubo/installed/<base>", with the user's home directory; empty
// when the home directory is unknown.
std::string registry_directory();
// "<registry directory>/<name>.xml": the link of product `name`.
std::string registry_link(const std::string &registry_dir, const char *name);
// "<name>.xml", the file name of product `name`'s link.
std::string link_file_name(std::string_view name);
// The product that the link file name `file` (no directory part) stands
// for: what comes before its last ".xml", which is the link's suffix, or
// all of `file` when it holds none. Cutting at the first one would turn
// "Editor.xml-kit.xml" into "Editor", which then hides the product "editor".
std::string_view link_product_name(std::string_view file);
// True when the entry `file` of the registry directory is a product's link
// as registry_link_pattern() matches them: not hidden, and a name before
// its ".xml" at the end.
bool is_link_file_name(std::string_view file);
// "<registry directory>/*.xml", the glob pattern of every product's link,
// or empty when the home directory is unknown. The directory's own glob
// characters are escaped, so that they match only themselves.
std::string registry_link_pattern();
// "<root>/.manifest", "<root>/.manifest/<name>.xml" and
// "<root>/.manifest/scripts".
std::string manifest_directory(const char *root);
std::string manifest_path(const char *root, const char *name);
std::string scripts_directory(const char *root);
// "<root>/.manifest/originals", where the items of the user's that the
// product changed are kept as they were (registry/originals.h).
std::string originals_directory(const char *root);
// "<root>/.manifest/scripts/<name>.sh", for a root and for a product.
std::string script_file(const char *root, const char *name);
std::string script_file_path(const registry_product *product, const char *name);
// The lock file of the manifest file `manifest`: ".NAME.xml.lock" beside it.
std::string lock_file(const std::string &manifest);
// "<root>/uninstall", the script that the deployment writes.
std::string uninstall_script_path(const char *root);

// Whether the recorded part of the full path `full` of an entry (below the
// root, or all of an absolute path elsewhere) has a ".." part: such a path
// could lead anywhere, and no removal acts on it. The root's own path is
// the user's and is not judged.
bool recorded_path_leads_anywhere(const char *full, const char *root);
// Whether `full` is the root itself or a directory above it, compared as
// text: the root begins with it. "ROOT/" and "ROOT/." are the root too.
bool is_root_or_above(const char *full, const char *root);

// The deployed uninstaller and its catalogs below "~/.zubo/installed".
struct UninstallerLocations {
  std::string catalog_root;  // ".../locale"
  std::string program_root;  // ".../bin"
  std::string system_dir;    // ".../bin/<system>"
  std::string arch_dir;      // ".../bin/<system>/<architecture>"
  std::string program;       // ".../bin/<system>/<architecture>/uninstall"
};
UninstallerLocations uninstaller_locations(const char *home);
// "<home>/.zubo/installed/locale", where the uninstaller's catalogs go.
std::string catalog_root(const char *home);
// "<catalog root>/<language>/LC_MESSAGES" and the catalog file in it.
std::string catalog_directory(const std::string &root, const std::string &language);
std::string catalog_file(const std::string &root, const std::string &language);

}  // namespace quarvel
