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
#include <signal.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal.h"
#include "registry/locations.h"
#include "support/catalogs.h"
#include "support/paths.h"

using namespace quarvel_cli;

namespace {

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
  // quarvel's messages come from the same catalogs as the uninstaller's.
  const char *home = quarvel::home_directory();
  quarvel::init_messages(home != nullptr ? quarvel::catalog_root(home) : std::string(),
                         QUARVEL_LOCALE_FROM_BIN);
  quarvel_set_message_handler(library_message, nullptr);
  // A manifest written beyond the file-size limit must fail and be reported
  // (the old one stays), not end the process half-way.
  signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"Query, verify, preview and build the per-user product registry.", "quarvel"};
  app.set_version_flag("--version", "quarvel " QUARVEL_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough(false);
  app.failure_message(usage_failure);

  std::vector<std::string> track_command;
  int parsed_argc = split_track_command(argc, argv, track_command);

  int status = 0;
  add_list_command(app, status);
  add_files_command(app, status);
  add_owner_command(app, status);
  add_verify_command(app, status);
  add_uninstall_command(app, status);
  add_create_command(app, status);
  add_component_command(app, status);
  add_option_command(app, status);
  add_register_command(app, status);
  add_track_command(app, status, track_command);
  add_script_command(app, status);
  add_package_command(app, status);
  add_forget_command(app, status);
  add_show_command(app, status);
  add_deploy_command(app, status);

  if (unknown_subcommand_or_option(&app, parsed_argc, argv)) {
    complain(_("\"quarvel --help\" shows the usage"));
    return kUsageError;
  }
  try {
    app.parse(parsed_argc, argv);
  } catch (const CLI::ParseError &e) {
    std::ostringstream out, err;
    int exited = app.exit(e, out, err);
    terminal().out_text(out.str());
    terminal().err_text(err.str());
    return exited == 0 ? 0 : kUsageError;
  } catch (const std::exception &e) {
    complain("%s", e.what());
    return 1;
  }
  if (!terminal().finish_out()) {
    complain(_("writing the output failed"));
    return 1;
  }
  return status;
}
