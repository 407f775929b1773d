// The subcommands of quarvel. Each returns the exit status: 0 on success,
// 2 (kUsageError) for a command line or input that cannot be used, 1
// otherwise (see quarvel(1) for what each one prints).
//
// Each subcommand also adds itself to the command line, with its options
// and help texts, through an add_..._command function in its own file; when
// the subcommand is the one given, its callback runs it during parsing and
// sets `status` to its exit status. main adds them in the order in which
// --help lists them.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/file_stamp.h"

namespace CLI {
class App;
}

namespace quarvel_cli {

// Queries (query.cc).
void add_list_command(CLI::App &app, int &status);
void add_files_command(CLI::App &app, int &status);
void add_owner_command(CLI::App &app, int &status);
// Whether `list` looks up the sizes of the recorded files, and how it prints
// them: in bytes, or in KiB, MiB, GiB for people (JSON holds bytes).
enum class Sizes { kNone, kBytes, kHuman };
int list_products(bool json, Sizes sizes);
// For people: "512 B", "1.5 KiB", "20.0 MiB", "3.0 GiB".
std::string human_size(uint64_t bytes);
// With `null_output`, every field ends with a NUL byte instead of a tab or
// newline and nothing is escaped; otherwise fields are tab-separated and
// escaped with escape_field.
int list_files(const std::string &product, const std::optional<std::string> &component, bool json,
               bool null_output);
int find_owners(const std::vector<std::string> &paths, bool json, bool null_output);
// Every recorded path that matches the shell pattern (fnmatch, "*" crossing
// "/"), with its owners, as find_owners prints them; 1 when none matches.
int find_owners_by_pattern(const std::string &pattern, bool json, bool null_output);

// verify.cc
void add_verify_command(CLI::App &app, int &status);
int verify_product(const std::string &product, const std::optional<std::string> &component,
                   bool json);

// preview.cc: the subcommand "uninstall", which uninstalls as zubo_uninstall
// does or, with --dry-run, says what that would do, without doing it.
void add_uninstall_command(CLI::App &app, int &status);
int preview_uninstall(const std::string &product, const std::optional<std::string> &component,
                      bool json);

// Building a registry from the shell (build.cc): "create", "component add",
// "option add", "register", "script add", "package add" and "deploy".
void add_create_command(CLI::App &app, int &status);
void add_component_command(CLI::App &app, int &status);
void add_option_command(CLI::App &app, int &status);
void add_register_command(CLI::App &app, int &status);
void add_script_command(CLI::App &app, int &status);
void add_package_command(CLI::App &app, int &status);
void add_deploy_command(CLI::App &app, int &status);
struct CreateArguments {
  std::string name, root;
  std::optional<std::string> desc, url;
};
int create_product(const CreateArguments &args);
int add_component(const std::string &product, const std::string &name, const std::string &version,
                  bool make_default);
int set_component_version(const std::string &product, const std::string &component,
                          const std::string &version);
int add_option(const std::string &product, const std::string &component, const std::string &name);
struct RegisterArguments {
  std::string product, component, option;
  std::vector<std::string> paths;  // none: one per line from standard input
  bool record_mode = true;
  bool preexisting = false;  // mark them as there before the installer ran
  bool config = false;       // mark the files as configuration
  bool null_separated = false;  // standard input holds NUL-separated paths
};
int register_paths(const RegisterArguments &args);
// Records the item at the absolute, clean `path` in `option` (or brings
// its entry up to date), as register does for every path; with
// `record_mode` its permission bits too. None after a complaint when the
// path was refused. track records through this as well, so that both
// refuse the same paths. `digest` is the file's digest text when it was
// computed already (see cli/digests.h), or null, with the `stamp` taken
// then; `seen`, when given, is the lstat of the path that was taken then,
// which is not looked at again.
registry_entry *record_item(registry_option *option, const char *path, bool record_mode,
                            const char *digest = nullptr, const struct stat *seen = nullptr,
                            const quarvel::FileStamp &stamp = quarvel::FileStamp());

// track.cc: records what an installer command puts on disk.
//
// The installer command that track runs is not quarvel's to parse: for
// "quarvel track", the words of the command (after "--", or from the
// fourth word that is neither an option nor an option's value) go to
// `command`, and the number of words before them, which are quarvel's, is
// returned. For any other subcommand, argc.
int split_track_command(int argc, char **argv, std::vector<std::string> &command);
// `command` is read when the subcommand runs, after parsing.
void add_track_command(CLI::App &app, int &status, const std::vector<std::string> &command);
struct TrackArguments {
  std::string product, component, option;
  std::vector<std::string> watch;    // directories outside the root to record in too
  std::vector<std::string> command;  // the installer and its arguments
  bool snapshot = false;             // compare before and after instead of tracing
  bool wait = false;                 // wait for the processes the command leaves running
  bool json = false;
  std::vector<std::string> config;   // patterns of configuration files
  bool record_mode = true;
  bool replace = false;  // remove what the option had that the run did not make or change
  std::optional<std::string> version;  // the component's version after a run that succeeded
};
// The command's status (128 + N after signal N), or 1 when the product,
// component or option is not found or a path was refused.
int track_installation(const TrackArguments &args);
struct ScriptArguments {
  std::string product, component;
  std::optional<std::string> option;
  std::string phase, name, file;  // file "-": standard input
};
int add_script(const ScriptArguments &args);
struct PackageArguments {
  std::string product, component, option, name, version;
  std::string revision;
  bool autoremove = false;
};
int add_package(const PackageArguments &args);
// Takes a product out of the registry, leaving its items on disk.
int forget_product(const std::string &product);
int deploy(const std::string &product, const std::string &uninstaller,
           const std::optional<std::string> &locale_dir);

// forget.cc: forgetting records without touching the items.
void add_forget_command(CLI::App &app, int &status);
struct ForgetArguments {
  std::string product;
  std::optional<std::string> component, option;
  std::vector<std::string> paths;  // {"-"}: one per line from standard input
  bool null_separated = false;     // standard input holds NUL-separated paths
};
// Without a component, forget_product; without an option, the component's
// records; without paths, the option's; else those paths of the option.
int forget_records(const ForgetArguments &args);

// show.cc: what the registry holds for a product.
void add_show_command(CLI::App &app, int &status);
int show_product(const std::string &product, bool json);

}  // namespace quarvel_cli
