// The subcommands of quarvel. Each returns the exit status: 0 on success,
// 1 otherwise (see quarvel(1) for what each one prints).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarvel_cli {

// Queries (query.cc).
int list_products(bool json);
int list_files(const std::string &product, const std::optional<std::string> &component, bool json);
int find_owners(const std::vector<std::string> &paths, bool json);

// verify.cc
int verify_product(const std::string &product, const std::optional<std::string> &component,
                   bool json);

// preview.cc: what an uninstall would do, without doing it.
int preview_uninstall(const std::string &product, const std::optional<std::string> &component,
                      bool json);

// Building a registry from the shell (build.cc).
struct CreateArguments {
  std::string name, root;
  std::optional<std::string> desc, url;
};
int create_product(const CreateArguments &args);
int add_component(const std::string &product, const std::string &name, const std::string &version,
                  bool make_default);
int add_option(const std::string &product, const std::string &component, const std::string &name);
struct RegisterArguments {
  std::string product, component, option;
  std::vector<std::string> paths;  // none: one per line from standard input
  bool record_mode = false;
};
int register_paths(const RegisterArguments &args);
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

}  // namespace quarvel_cli
