// Building a registry from the shell: products, components, options,
// registered paths, scripts, package records and the deployed uninstaller.
//
// Each subcommand opens the product, locks it, makes its change and closes
// it; the close writes the manifest back atomically, so an interrupted
// command leaves the manifest as it was before or as it is after, never half
// written, and the lock keeps two runs from writing it back from their own
// copies. A failed write-back ends the command with status 1.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/digests.h"
#include "cli/made_directories.h"
#include "cli/terminal.h"
#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/locations.h"
#include "registry/originals.h"
#include "support/paths.h"
#include "support/resources.h"

namespace quarvel_cli {

namespace {

// Names end up in file names ("<name>.xml" in the registry directory,
// "<name>.sh" in the scripts directory): a name with a slash, or one that
// is "." or "..", would put the file somewhere else.
bool usable_file_name(const std::string &name, const char *what) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    complain(_("%s \"%s\" cannot be used: it must be a plain file name (no \"/\", not \".\" or "
             "\"..\")"),
             what, name.c_str());
    return false;
  }
  return true;
}

// The products whose manifests lie in `root`'s ".manifest" directory, other
// than `name`: the root's "uninstall" script can run one product only.
std::vector<std::string> other_products_in(const std::string &root, const std::string &name) {
  std::vector<std::string> others;
  quarvel::DirPtr dir(opendir(quarvel::manifest_directory(root.c_str()).c_str()));
  if (!dir) return others;
  while (const struct dirent *entry = readdir(dir.get())) {
    std::string file = entry->d_name;
    if (file.empty() || file[0] == '.' || file.size() <= 4 ||
        file.compare(file.size() - 4, 4, ".xml") != 0)
      continue;
    file.resize(file.size() - 4);
    if (strcasecmp(file.c_str(), name.c_str()) != 0) others.push_back(file);
  }
  std::sort(others.begin(), others.end());
  return others;
}

// The name of the installed product that `name` opens, as it is recorded
// (letter case may differ); `name` itself when none opens.
std::string installed_name(const std::string &name) {
  registry_product *installed = registry_open_product(name.c_str());
  if (installed == nullptr) return name;
  std::string recorded = product_get_details(installed)->name;
  registry_close_product(installed);
  return recorded;
}

bool read_all(FILE *in, std::string *out) {
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) out->append(buffer, n);
  return !ferror(in);
}

}  // namespace

int create_product(const CreateArguments &args) {
  if (!usable_file_name(args.name, _("the product name"))) return kUsageError;
  // A relative root would be made below the working directory, and so
  // would a "~" that the shell left alone inside quotes.
  if (args.root.empty() || args.root[0] != '/') {
    complain(_("the root \"%s\" is not an absolute path: give the whole path of the directory"),
             args.root.c_str());
    if (args.root[0] == '~')
      complain(_("a \"~\" inside quotes is not the home directory: write \"$HOME\" instead"));
    return kUsageError;
  }
  if (registry_product *existing = registry_open_product(args.name.c_str())) {
    // Named as it is recorded, which may differ from the name given in
    // letter case.
    std::string name = product_get_details(existing)->name;
    std::string root = product_get_details(existing)->root;
    registry_close_product(existing);
    complain(_("a product named %s is installed already (in %s)"), name.c_str(), root.c_str());
    return 1;
  }
  std::string root = quarvel::clean_path(args.root);
  MadeDirectories made;
  if (!made.make(root)) return 1;
  for (const std::string &other : other_products_in(root, args.name))
    complain(_("warning: %s holds the product %s already; only one product there can have the "
               "uninstall script"),
             root.c_str(), other.c_str());
  registry_product *created =
      registry_create_product(args.name.c_str(), root.c_str(),
                              args.desc ? args.desc->c_str() : nullptr,
                              args.url ? args.url->c_str() : "");
  if (created == nullptr) {
    // Another run created the name meanwhile; the library said where.
    if (errno == EEXIST)
      complain(_("a product named %s is installed already"), installed_name(args.name).c_str());
    else
      complain(_("cannot create product %s"), args.name.c_str());
    return 1;
  }
  std::string manifest = product_get_details(created)->manifest_file;
  // The product's removal takes them away again.
  if (!made.above_root().empty()) quarvel::product_note_made_parents(created, made.above_root());
  if (registry_close_product(created) != 0) {
    complain(_("product %s was not created: its manifest %s could not be written"),
             args.name.c_str(), manifest.c_str());
    return 1;
  }
  made.keep();
  return 0;
}

namespace {

// True when `path` (absolute, cleaned) is the product's own bookkeeping,
// `own` ("<root>/.manifest", cleaned) or anything below it.
bool is_bookkeeping(const std::string &own, std::string_view path) {
  return path.compare(0, own.size(), own) == 0 &&
         (path.size() == own.size() || path[own.size()] == '/');
}

}  // namespace

registry_entry *record_item(registry_option *option, const char *path, bool record_mode,
                            const char *digest, const struct stat *seen,
                            const quarvel::FileStamp &stamp) {
  registry_entry *entry =
      seen != nullptr || stamp.known()
          ? quarvel::option_register_seen_path(option, path, digest, seen, stamp)
          : option_register_path(option, path, digest);
  if (entry != nullptr && !record_mode) return entry;
  struct stat st;
  if (seen != nullptr) {
    st = *seen;
  } else if (lstat(path, &st) != 0) {
    // The library has named a path that is too long already.
    if (errno != ENAMETOOLONG) complain(_("cannot register %s: %s"), path, strerror(errno));
    return nullptr;
  }
  if (entry == nullptr) {
    complain(_("cannot register %s: a socket is not an item that can be recorded"), path);
    return nullptr;
  }
  // Links have no permission bits of their own; packages and scripts are
  // names, not items.
  int kind = entry_get_kind(entry);
  if (!S_ISLNK(st.st_mode) && kind != ENTRY_RPM && kind != ENTRY_SCRIPT)
    entry_set_mode(entry, st.st_mode & 07777);
  return entry;
}

// Every path is registered (or refreshed, or moved here from another option)
// in memory and the manifest is written once at the end, so that thousands
// of paths cost one write-back. A path that cannot be registered is
// reported and the others are still saved; the status is then 1. The list
// on standard input is read whole first: one that cannot be read, or that
// holds a NUL byte without -0 (a path cut there would name another file),
// saves nothing. The product's own ".manifest" is skipped with a note, so
// that `find "$ROOT"` can feed the command. A path that another installed
// product records already is recorded all the same, with a warning: the
// uninstaller keeps such an item until the last product that records it
// goes. A path recorded as the user's ("preexisting") becomes the
// product's unless --preexisting is given again, and each is said once.
int register_paths(const RegisterArguments &args) {
  PathList from_input;
  if (args.paths.empty()) {
    int status = read_input_paths(args.null_separated, &from_input);
    if (status != 0) return status;
  }

  Product product(args.product);
  if (!product || product.lock_for_change() != 0) return 1;
  registry_component *component = find_component(product, args.component);
  if (component == nullptr) return 1;
  registry_option *option = find_option(component, args.option);
  if (option == nullptr) return 1;
  const std::string own =
      quarvel::clean_path(quarvel::manifest_directory(product.details().root));

  int status = 0;
  PathList paths;
  auto take = [&](const char *given) {
    // A ".." as typed, resolved by text, could name another item than the
    // one the kernel would find through a link.
    if (quarvel::path_has_dot_dot(given)) {
      complain(_("cannot register %s: a path with a \"..\" part could lead anywhere; give it "
                 "without one"),
               given);
      status = 1;
      return;
    }
    std::string path = quarvel::absolute_path(given);
    if (is_bookkeeping(own, path)) {
      complain(_("skipping %s: it is the product's own registry, never one of its items"),
               path.c_str());
      return;
    }
    paths.add(path);
  };
  if (args.paths.empty()) {
    paths.reserve(from_input.size(), from_input.bytes());
    for (size_t i = 0; i < from_input.size(); ++i) take(from_input[i]);
    from_input.release();
  } else {
    for (const std::string &given : args.paths) take(given.c_str());
  }

  // One pass over the other products for every path; what other products
  // record is rare, and held for those paths alone.
  std::unordered_map<size_t, std::string> recorded_by;
  {
    std::vector<const char *> asked(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) asked[i] = paths[i];
    registry_find_owners(
        asked.data(), asked.size(), product.details().manifest_file,
        [](size_t index, const char *other, registry_option *found, registry_entry *,
           void *context) {
          auto *by = static_cast<std::unordered_map<size_t, std::string> *>(context);
          if (found != nullptr) by->emplace(index, other);
        },
        &recorded_by);
  }

  // Each path is looked at once, by the workers: the records are made from
  // what they saw.
  std::vector<Examined> seen =
      examine_files(paths.size(), [&paths](size_t i) { return paths[i]; });
  std::vector<std::string> dropped;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (auto by = recorded_by.find(i); by != recorded_by.end())
      complain(_("warning: %s is recorded by product %s too; it stays until both are removed"),
               paths[i], by->second.c_str());
    // An item adopted with its original kept: that original was the
    // product's own earlier version, not the user's, and goes with its
    // record (its copy once the manifest no longer names it).
    bool adopted = false;
    if (!args.preexisting) {
      registry_entry *held = product_find_entry(paths[i], product.get());
      quarvel::KeptOriginal kept;
      if (held != nullptr && entry_is_preexisting(held) != 0 && quarvel::kept_original(held, kept) &&
          entry_remove(held) == 0) {
        dropped.push_back(kept.copy);
        adopted = true;
      }
    }
    char text[33];
    struct stat st;
    registry_entry *entry = record_item(option, paths[i], args.record_mode,
                                        seen[i].digest_text(text), seen[i].seen(st),
                                        seen[i].stamp);
    if (entry == nullptr) {
      status = 1;
      continue;
    }
    // Registering a path again without --preexisting adopts it: an install
    // tracked over an earlier, untracked one left its files marked as the
    // user's, and the uninstaller would keep them for ever.
    if (args.preexisting)
      entry_set_preexisting(entry, 1);
    else if (adopted || entry_is_preexisting(entry)) {
      entry_set_preexisting(entry, 0);
      complain(_("%s was recorded as the user's: it is the product's now, and its removal "
                 "deletes it"),
               paths[i]);
    }
    if (args.config) entry_set_config(entry, 1);
  }
  int closed = product.close();
  if (closed == 0)
    for (const std::string &copy : dropped) unlink(copy.c_str());
  return status != 0 ? status : closed;
}

int add_script(const ScriptArguments &args) {
  if (!usable_file_name(args.name, _("the script name"))) return kUsageError;
  script_phase phase = args.phase == "post-uninstall" ? PHASE_POST_UNINSTALL : PHASE_PRE_UNINSTALL;
  std::string body;
  if (args.file == "-") {
    if (!read_all(stdin, &body)) {
      complain(_("reading the script from standard input failed"));
      return 1;
    }
  } else {
    quarvel::FilePtr in(fopen(args.file.c_str(), "re"));
    if (!in) {
      complain(_("cannot read %s: %s"), args.file.c_str(), strerror(errno));
      return 1;
    }
    if (!read_all(in.get(), &body)) {
      complain(_("cannot read %s"), args.file.c_str());
      return 1;
    }
  }
  if (body.find('\0') != std::string::npos) {
    complain(_("the script %s holds a NUL byte: a script is text"), args.file.c_str());
    return 1;
  }

  Product product(args.product);
  if (!product || product.lock_for_change() != 0) return 1;
  registry_component *component = find_component(product, args.component);
  if (component == nullptr) return 1;
  int added;
  if (args.option) {
    registry_option *option = find_option(component, *args.option);
    if (option == nullptr) return 1;
    added = option_add_script(option, phase, args.name.c_str(), body.c_str());
  } else {
    added = component_add_script(component, phase, args.name.c_str(), body.c_str());
  }
  if (added != 0) {
    complain(_("cannot write the script file %s"),
             product_script_path(product.get(), args.name.c_str()));
    return 1;
  }
  return product.close();
}

int add_package(const PackageArguments &args) {
  errno = 0;
  char *end = nullptr;
  long revision = strtol(args.revision.c_str(), &end, 10);
  if (args.revision.empty() || *end != '\0' || errno != 0 || revision < 0 ||
      revision > INT_MAX) {
    complain(_("the revision must be a whole number from 0 to %d, not \"%s\""), INT_MAX,
             args.revision.c_str());
    return kUsageError;
  }
  Product product(args.product);
  if (!product || product.lock_for_change() != 0) return 1;
  registry_component *component = find_component(product, args.component);
  if (component == nullptr) return 1;
  registry_option *option = find_option(component, args.option);
  if (option == nullptr) return 1;
  if (option_add_package(option, args.name.c_str(), args.version.c_str(),
                         static_cast<int>(revision), args.autoremove ? 1 : 0) != 0) {
    complain(_("cannot add package %s"), args.name.c_str());
    return 1;
  }
  return product.close();
}

int forget_product(const std::string &name) {
  int rc = registry_forget_product(
      name.c_str(),
      [](const char *path, int, registry_component *, void *) { terminal().out("%s\n", path); },
      nullptr);
  if (rc == 0) return 0;
  if (errno == ENOENT)
    complain(_("no installed product is named %s"), name.c_str());
  else
    complain(_("%s was not forgotten completely: what could not be deleted is listed above"),
             name.c_str());
  return 1;
}

namespace {

// The library's messages during a deployment, held back so that the last
// one, which is the library's last error, is said once: as the reason of
// the command's complaint when the deployment failed.
void hold_message(const char *message, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(message);
}

// A program name without a slash, found on PATH as the shell would run it:
// the first directory (an empty one is the current directory) that holds
// an executable regular file of that name. Empty when there is none.
std::string find_on_path(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return quarvel::absolute_path(candidate);
    start = colon + 1;
  }
  return std::string();
}

}  // namespace

int deploy(const std::string &name, const std::string &given,
           const std::optional<std::string> &locale_dir) {
  std::string uninstaller = given;
  if (!given.empty() && given.find('/') == std::string::npos) {
    uninstaller = find_on_path(given);
    if (uninstaller.empty()) {
      complain(_("cannot find the uninstaller %s on PATH; give its path"), given.c_str());
      return 1;
    }
  }
  if (access(uninstaller.c_str(), R_OK) != 0) {
    complain(_("cannot read the uninstaller %s: %s"), uninstaller.c_str(), strerror(errno));
    return 1;
  }
  Product product(name);
  if (!product) return 1;
  std::vector<std::string> said;
  quarvel_set_message_handler(hold_message, &said);
  int deployed = deploy_uninstaller(product.get(), uninstaller.c_str(),
                                    locale_dir ? locale_dir->c_str() : nullptr);
  // The deployment's own error, read before any other call forgets it; it
  // is said once, in the closing complaint.
  const char *last = deployed != 0 ? quarvel_last_error() : nullptr;
  std::string error = last != nullptr ? last : "";
  quarvel_set_message_handler(library_message, nullptr);
  auto told = said.end();
  auto found = std::find(said.rbegin(), said.rend(), error);
  if (!error.empty() && found != said.rend()) told = std::prev(found.base());
  for (auto m = said.begin(); m != said.end(); ++m)
    if (m != told) library_message(m->c_str(), nullptr);
  int closed = product.close();
  if (deployed != 0) {
    if (error.empty())  // only a catalog fails without a message
      complain(_("the deployment is incomplete: a message catalog could not be written"));
    else
      complain(_("the deployment is incomplete: %s"), error.c_str());
    return 1;
  }
  return closed;
}

void add_create_command(CLI::App &app, int &status) {
  struct CreateOptions {
    CreateArguments args;
    std::string desc, url;
    const CLI::Option *desc_option = nullptr, *url_option = nullptr;
  };
  auto create_options = std::make_shared<CreateOptions>();
  CreateOptions &o = *create_options;
  CLI::App *create =
      app.add_subcommand("create", "Create a product, its directories and registry link.");
  create->add_option("name", o.args.name, "Product name.")->required();
  create->add_option("root", o.args.root, "Installation directory (created if missing).")
      ->required();
  o.desc_option = create->add_option("--desc", o.desc, "Description.");
  o.url_option = create->add_option("--url", o.url, "Update URL.");
  create->callback([create_options, &status] {
    CreateOptions &given = *create_options;
    fill(given.desc_option, given.args.desc, given.desc);
    fill(given.url_option, given.args.url, given.url);
    status = create_product(given.args);
  });
}

void add_register_command(CLI::App &app, int &status) {
  auto args = std::make_shared<RegisterArguments>();
  CLI::App *command = app.add_subcommand(
      "register", "Record installed paths in an option (from standard input when none given).");
  command->add_option("product", args->product, "Product name or manifest path.")->required();
  command->add_option("component", args->component, "Component name.")->required();
  command->add_option("option", args->option, "Option name.")->required();
  command->add_option("paths", args->paths,
                      "Paths to record; none: one per line from standard input.");
  add_mode_flags(command, args->record_mode);
  command->add_flag("--config", args->config,
                    "The files are configuration: the uninstaller keeps one whose content "
                    "changed.");
  command->add_flag("--preexisting", args->preexisting,
                    "The items were there before the installer ran, which only changed them: "
                    "the uninstaller keeps them.");
  command->add_flag("-0,--null", args->null_separated,
                    "Standard input holds paths each ended by a NUL byte.");
  command->callback([args, &status] { status = register_paths(*args); });
}

void add_script_command(CLI::App &app, int &status) {
  struct ScriptOptions {
    ScriptArguments args;
    std::string option;
    const CLI::Option *option_option = nullptr;
  };
  auto script_options = std::make_shared<ScriptOptions>();
  ScriptOptions &o = *script_options;
  CLI::App *script = app.add_subcommand("script", "Work on uninstall scripts.");
  script->require_subcommand(1, 1);
  CLI::App *add = script->add_subcommand("add", "Add an uninstall script.");
  add->add_option("product", o.args.product, "Product name or manifest path.")->required();
  add->add_option("component", o.args.component, "Component name.")->required();
  o.option_option = add->add_option("--option", o.option, "Attach it to this option.");
  add->add_option("phase", o.args.phase, "When it runs.")
      ->required()
      ->check(CLI::IsMember({"pre-uninstall", "post-uninstall"}));
  add->add_option("name", o.args.name, "Script name.")->required();
  add->add_option("file", o.args.file, "Its body; \"-\" reads standard input.")->required();
  add->callback([script_options, &status] {
    ScriptOptions &given = *script_options;
    fill(given.option_option, given.args.option, given.option);
    status = add_script(given.args);
  });
}

void add_package_command(CLI::App &app, int &status) {
  auto args = std::make_shared<PackageArguments>();
  CLI::App *package = app.add_subcommand("package", "Work on package records.");
  package->require_subcommand(1, 1);
  CLI::App *add =
      package->add_subcommand("add", "Record a system package installed for the product.");
  add->add_option("product", args->product, "Product name or manifest path.")->required();
  add->add_option("component", args->component, "Component name.")->required();
  add->add_option("option", args->option, "Option name.")->required();
  add->add_option("name", args->name, "Package name.")->required();
  add->add_option("version", args->version, "Package version.")->required();
  add->add_option("revision", args->revision, "Package revision (a number).")->required();
  add->add_flag("--autoremove", args->autoremove,
                "Mark the package for removal with the product.");
  add->callback([args, &status] { status = add_package(*args); });
}

void add_deploy_command(CLI::App &app, int &status) {
  struct DeployArguments {
    std::string product, uninstaller, locale_dir;
    const CLI::Option *locale_option = nullptr;
  };
  auto args = std::make_shared<DeployArguments>();
  CLI::App *command = app.add_subcommand(
      "deploy", "Deploy the uninstaller and write the product's uninstall script.");
  command->add_option("product", args->product, "Product name or manifest path.")->required();
  command->add_option("uninstaller", args->uninstaller, "The zubo_uninstall program to deploy.")
      ->required();
  args->locale_option = command->add_option(
      "localedir", args->locale_dir, "Directory of catalogs: LANG/LC_MESSAGES/zubo-uninstall.mo.");
  command->callback([args, &status] {
    std::optional<std::string> locale;
    fill(args->locale_option, locale, args->locale_dir);
    status = deploy(args->product, args->uninstaller, locale);
  });
}

}  // namespace quarvel_cli
