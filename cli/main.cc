// quarvel: asks the per-user product registry what is installed, which
// product owns a file, what changed since installation and what an
// uninstall would remove, and builds a product's registry from a shell
// installer. The command line is described in quarvel(1).
//
// Exit status: 0 on success; 2 for a usage error (an unknown subcommand or
// option, a missing or unusable argument, input that cannot be read as
// paths); 1 for anything else, among them "not found" and a difference
// found by verify; track ends with its command's status. --help and
// --version print and end with 0.
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "registry/locations.h"
#include "support/paths.h"
#include "support/text.h"

using namespace quarvel_cli;

namespace {

// Keeps an optional positional argument unset unless it was given.
template <typename T>
void fill(CLI::Option *option, std::optional<T> &target, const T &value) {
  if (option->count() > 0) target = value;
}

// The arguments of the subcommands about one product: the product, an
// optional component and --json. Returns the component's option.
CLI::Option *product_arguments(CLI::App *command, std::string &product, std::string &component,
                               const std::string &component_help, bool &json) {
  command->add_option("product", product, "Product name or manifest path.")->required();
  CLI::Option *component_option = command->add_option("component", component, component_help);
  command->add_flag("--json", json, "Print one JSON object.");
  return component_option;
}

// quarvel's messages come from the same catalogs as the uninstaller's: the
// ones deployed below the home directory, or else those of the installation
// that this program belongs to (share/locale beside its bin directory).
void init_messages() {
  setlocale(LC_ALL, "");
  if (const char *home = quarvel::home_directory())
    bindtextdomain(kTextDomain, quarvel::catalog_root(home).c_str());
  textdomain(kTextDomain);
  // The catalog's header is the translation of the empty text: none means
  // that no catalog for the user's language was found there.
  const char *empty = "";
  if (gettext(empty)[0] != '\0') return;
  std::string self;
  if (!quarvel::read_link("/proc/self/exe", self) || self.find('/') == std::string::npos) return;
  std::string dir = quarvel::directory_of(self);
  dir += "/" QUARVEL_LOCALE_FROM_BIN;
  bindtextdomain(kTextDomain, dir.c_str());
}

// Where the installer command of `quarvel track` begins in argv: after
// "--", or at the fourth word that is neither an option nor an option's
// value. Everything from there on is the command's, even words that look
// like quarvel's options. argc when there is none.
int track_command_start(int argc, char **argv) {
  int positional = 0;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") return i;
    if (word.size() > 1 && word[0] == '-') {
      if (word == "--watch" || word == "--config") ++i;  // its value is quarvel's
      continue;
    }
    if (++positional == 4) return i;
  }
  return argc;
}

// Complains about the first word of the command line that should name a
// subcommand (of quarvel, or of "component", "option" ...) or one of the
// options allowed before it, and names neither; true when it did. CLI11
// would only say that a subcommand is required.
bool unknown_subcommand_or_option(CLI::App *app, int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    std::vector<CLI::App *> subcommands = app->get_subcommands([](CLI::App *) { return true; });
    if (subcommands.empty() || word.empty()) return false;
    if (word[0] == '-') {
      if (app->get_option_no_throw(word.substr(0, word.find('='))) != nullptr) return false;
      complain(_("unknown option %s"), word.c_str());
      return true;
    }
    auto named = std::find_if(subcommands.begin(), subcommands.end(),
                              [&](CLI::App *sub) { return sub->get_name() == word; });
    if (named == subcommands.end()) {
      complain(_("unknown subcommand %s"), word.c_str());
      return true;
    }
    app = *named;
  }
  return false;
}

// CLI11's reasons, with "quarvel: " before every line as for every other
// message of the command.
std::string usage_failure(const CLI::App *, const CLI::Error &e) {
  std::string text = "quarvel: ";
  for (char c : std::string(e.what())) {
    text += c;
    if (c == '\n') text += "quarvel: ";
  }
  return text + "\nquarvel: " + _("\"quarvel --help\" shows the usage") + "\n";
}

}  // namespace

int main(int argc, char **argv) {
  init_messages();
  quarvel_set_message_handler(library_message, nullptr);
  // A manifest written beyond the file-size limit must fail and be reported
  // (the old one stays), not end the process half-way.
  signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"Query, verify, preview and build the per-user product registry.", "quarvel"};
  app.set_version_flag("--version", "quarvel " QUARVEL_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);
  app.failure_message(usage_failure);

  // The installer command that track runs is not quarvel's to parse.
  std::vector<std::string> track_command;
  int parsed_argc = argc;
  if (argc > 1 && std::string(argv[1]) == "track") {
    parsed_argc = track_command_start(argc, argv);
    int first = parsed_argc < argc && std::string(argv[parsed_argc]) == "--" ? parsed_argc + 1
                                                                              : parsed_argc;
    for (int i = first; i < argc; ++i) track_command.emplace_back(argv[i]);
  }

  int status = 0;
  bool json = false;
  std::string product, component, option, name, version, path;
  std::optional<std::string> maybe_component;
  std::vector<std::string> paths;

  // list
  CLI::App *list = app.add_subcommand("list", "List the installed products.");
  list->add_flag("--json", json, "Print one JSON array.");
  list->callback([&] { status = list_products(json); });

  // files
  CLI::App *files = app.add_subcommand("files", "List the entries of a product in list order.");
  CLI::Option *files_component =
      product_arguments(files, product, component, "Only the entries of this component.", json);
  bool null_output = false;
  files->add_flag("-0,--null", null_output, "End every field with a NUL byte; nothing escaped.");
  files->callback([&] {
    fill(files_component, maybe_component, component);
    status = list_files(product, maybe_component, json, null_output);
  });

  // owner
  CLI::App *owner = app.add_subcommand("owner", "Name the products that record these paths.");
  owner->add_option("paths", paths, "Absolute paths, or paths relative to the current directory.")
      ->required();
  owner->add_flag("--json", json, "Print one JSON array.");
  owner->add_flag("-0,--null", null_output, "End every field with a NUL byte; nothing escaped.");
  owner->callback([&] { status = find_owners(paths, json, null_output); });

  // verify
  CLI::App *verify =
      app.add_subcommand("verify", "Check every recorded item of a product against the disk.");
  CLI::Option *verify_component =
      product_arguments(verify, product, component, "Only the items of this component.", json);
  verify->callback([&] {
    fill(verify_component, maybe_component, component);
    status = verify_product(product, maybe_component, json);
  });

  // uninstall --dry-run
  bool dry_run = false;
  CLI::App *uninstall = app.add_subcommand(
      "uninstall", "Show what uninstalling a product or one component would do.");
  uninstall->add_flag("--dry-run", dry_run, "Required: change nothing, print every step.");
  CLI::Option *uninstall_component =
      product_arguments(uninstall, product, component, "Only this component.", json);
  uninstall->callback([&] {
    if (!dry_run) {
      complain(_("uninstall only previews (--dry-run); the product's own \"uninstall\" script or "
               "zubo_uninstall removes it"));
      status = kUsageError;
      return;
    }
    fill(uninstall_component, maybe_component, component);
    status = preview_uninstall(product, maybe_component, json);
  });

  // create
  CreateArguments create_args;
  std::string desc, url;
  CLI::App *create =
      app.add_subcommand("create", "Create a product, its directories and registry link.");
  create->add_option("name", create_args.name, "Product name.")->required();
  create->add_option("root", create_args.root, "Installation directory (created if missing).")
      ->required();
  CLI::Option *desc_option = create->add_option("--desc", desc, "Description.");
  CLI::Option *url_option = create->add_option("--url", url, "Update URL.");
  create->callback([&] {
    fill(desc_option, create_args.desc, desc);
    fill(url_option, create_args.url, url);
    status = create_product(create_args);
  });

  // component add
  CLI::App *component_command = app.add_subcommand("component", "Work on components.");
  component_command->require_subcommand(1, 1);
  bool make_default = false;
  CLI::App *component_add = component_command->add_subcommand("add", "Add a component.");
  component_add->add_option("product", product, "Product name or manifest path.")->required();
  component_add->add_option("name", name, "Component name.")->required();
  component_add->add_option("version", version, "Component version.")->required();
  component_add->add_flag("--default", make_default, "Make it the product's default component.");
  component_add->callback(
      [&] { status = add_component(product, name, version, make_default); });

  // option add
  CLI::App *option_command = app.add_subcommand("option", "Work on options.");
  option_command->require_subcommand(1, 1);
  CLI::App *option_add = option_command->add_subcommand("add", "Add an option to a component.");
  option_add->add_option("product", product, "Product name or manifest path.")->required();
  option_add->add_option("component", component, "Component name.")->required();
  option_add->add_option("name", name, "Option name.")->required();
  option_add->callback([&] { status = add_option(product, component, name); });

  // register
  RegisterArguments register_args;
  CLI::App *register_command = app.add_subcommand(
      "register", "Record installed paths in an option (from standard input when none given).");
  register_command->add_option("product", register_args.product, "Product name or manifest path.")
      ->required();
  register_command->add_option("component", register_args.component, "Component name.")
      ->required();
  register_command->add_option("option", register_args.option, "Option name.")->required();
  register_command->add_option("paths", register_args.paths,
                               "Paths to record; none: one per line from standard input.");
  register_command->add_flag("--mode", register_args.record_mode,
                             "Record each item's permission bits (the default).");
  register_command->add_flag("--no-mode{false}", register_args.record_mode,
                             "Do not record permission bits.");
  register_command->add_flag("--config", register_args.config,
                             "The files are configuration: the uninstaller keeps one whose "
                             "content changed.");
  register_command->add_flag("--preexisting", register_args.preexisting,
                             "The items were there before the installer ran, which only "
                             "changed them: the uninstaller keeps them.");
  register_command->add_flag("-0,--null", register_args.null_separated,
                             "Standard input holds paths each ended by a NUL byte.");
  register_command->callback([&] { status = register_paths(register_args); });

  // track
  TrackArguments track_args;
  CLI::App *track = app.add_subcommand(
      "track", "Run an installer command and record what it puts in the root and watched "
               "directories.");
  track->add_option("product", track_args.product, "Product name or manifest path.")->required();
  track->add_option("component", track_args.component, "Component name.")->required();
  track->add_option("option", track_args.option, "Option name.")->required();
  track->add_option("--watch", track_args.watch,
                    "Also record what the command creates in this directory (repeatable).")
      ->allow_extra_args(false);  // one directory per --watch, so the product follows
  track->add_flag("--snapshot", track_args.snapshot,
                  "Compare the root and watched directories before and after the command "
                  "instead of tracing it.");
  track->add_flag("--json", track_args.json, "Print what was recorded and seen as JSON.");
  track->add_option("--config", track_args.config,
                    "Files whose path (below the root, or whole) matches this pattern are "
                    "configuration (repeatable).")
      ->allow_extra_args(false);
  track->add_flag("--mode", track_args.record_mode,
                  "Record each item's permission bits (the default).");
  track->add_flag("--no-mode{false}", track_args.record_mode, "Do not record permission bits.");
  track->footer("After the option name (and \"--\"): COMMAND [ARG...], run as given.");
  track->callback([&] {
    if (track_command.empty()) {
      complain(_("track needs the command to run, after the option name"));
      status = kUsageError;
      return;
    }
    track_args.command = track_command;
    status = track_installation(track_args);
  });

  // script add
  ScriptArguments script_args;
  std::string script_option;
  CLI::App *script_command = app.add_subcommand("script", "Work on uninstall scripts.");
  script_command->require_subcommand(1, 1);
  CLI::App *script_add = script_command->add_subcommand("add", "Add an uninstall script.");
  script_add->add_option("product", script_args.product, "Product name or manifest path.")
      ->required();
  script_add->add_option("component", script_args.component, "Component name.")->required();
  CLI::Option *script_option_flag =
      script_add->add_option("--option", script_option, "Attach it to this option.");
  script_add->add_option("phase", script_args.phase, "When it runs.")
      ->required()
      ->check(CLI::IsMember({"pre-uninstall", "post-uninstall"}));
  script_add->add_option("name", script_args.name, "Script name.")->required();
  script_add->add_option("file", script_args.file, "Its body; \"-\" reads standard input.")
      ->required();
  script_add->callback([&] {
    fill(script_option_flag, script_args.option, script_option);
    status = add_script(script_args);
  });

  // package add
  PackageArguments package_args;
  CLI::App *package_command = app.add_subcommand("package", "Work on package records.");
  package_command->require_subcommand(1, 1);
  CLI::App *package_add =
      package_command->add_subcommand("add", "Record a system package installed for the product.");
  package_add->add_option("product", package_args.product, "Product name or manifest path.")
      ->required();
  package_add->add_option("component", package_args.component, "Component name.")->required();
  package_add->add_option("option", package_args.option, "Option name.")->required();
  package_add->add_option("name", package_args.name, "Package name.")->required();
  package_add->add_option("version", package_args.version, "Package version.")->required();
  package_add->add_option("revision", package_args.revision, "Package revision (a number).")
      ->required();
  package_add->add_flag("--autoremove", package_args.autoremove,
                        "Mark the package for removal with the product.");
  package_add->callback([&] { status = add_package(package_args); });

  // forget
  ForgetArguments forget_args;
  std::string forget_component, forget_option;
  CLI::App *forget = app.add_subcommand(
      "forget", "Take records out of the registry (a product, a component, an option or paths), "
                "leaving the items on disk.");
  forget->add_option("product", forget_args.product, "Product name.")->required();
  CLI::Option *forget_component_option =
      forget->add_option("component", forget_component, "Forget this component only.");
  CLI::Option *forget_option_option =
      forget->add_option("option", forget_option, "Forget this option of the component only.");
  forget->add_option("paths", forget_args.paths,
                     "Forget only these paths of the option; \"-\": one per line from standard "
                     "input.");
  forget->add_flag("-0,--null", forget_args.null_separated,
                   "Standard input holds paths each ended by a NUL byte.");
  forget->callback([&] {
    fill(forget_component_option, forget_args.component, forget_component);
    fill(forget_option_option, forget_args.option, forget_option);
    status = forget_records(forget_args);
  });

  // show
  CLI::App *show = app.add_subcommand(
      "show", "Show a product's components, options, scripts and packages as recorded.");
  show->add_option("product", product, "Product name or manifest path.")->required();
  show->add_flag("--json", json, "Print one JSON object.");
  show->callback([&] { status = show_product(product, json); });

  // deploy
  std::string uninstaller, locale_dir;
  CLI::App *deploy_command = app.add_subcommand(
      "deploy", "Deploy the uninstaller and write the product's uninstall script.");
  deploy_command->add_option("product", product, "Product name or manifest path.")->required();
  deploy_command->add_option("uninstaller", uninstaller, "The zubo_uninstall program to deploy.")
      ->required();
  CLI::Option *locale_option = deploy_command->add_option(
      "localedir", locale_dir, "Directory of catalogs: LANG/LC_MESSAGES/zubo-uninstall.mo.");
  deploy_command->callback([&] {
    std::optional<std::string> locale;
    fill(locale_option, locale, locale_dir);
    status = deploy(product, uninstaller, locale);
  });

  if (unknown_subcommand_or_option(&app, parsed_argc, argv)) {
    complain(_("\"quarvel --help\" shows the usage"));
    return kUsageError;
  }
  try {
    app.parse(parsed_argc, argv);
  } catch (const CLI::ParseError &e) {
    fflush(stdout);
    return app.exit(e) == 0 ? 0 : kUsageError;
  } catch (const std::exception &e) {
    complain("%s", e.what());
    return 1;
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    complain(_("writing the output failed"));
    return 1;
  }
  return status;
}
