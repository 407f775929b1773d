// The pieces of the command line that several subcommands share. Each
// subcommand keeps the values its options are parsed into in an object of
// its own, which its callback holds (a std::shared_ptr), so that they live
// as long as the application that parses into them.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>

namespace quarvel_cli {

// Keeps an optional argument unset unless it was given.
template <typename T>
void fill(const CLI::Option *option, std::optional<T> &target, const T &value) {
  if (option->count() > 0) target = value;
}

// The arguments of the subcommands about one product: the product, an
// optional component and --json.
struct ProductArguments {
  std::string product, component;
  bool json = false;
  const CLI::Option *component_option = nullptr;

  // The component, when one was given.
  std::optional<std::string> given_component() const {
    std::optional<std::string> given;
    fill(component_option, given, component);
    return given;
  }
};

// Adds the product, the component (described by `component_help`) and
// --json to `command`, in that order, parsed into `args`.
inline void add_product_arguments(CLI::App *command, ProductArguments &args,
                                  const std::string &component_help) {
  command->add_option("product", args.product, "Product name or manifest path.")->required();
  args.component_option = command->add_option("component", args.component, component_help);
  command->add_flag("--json", args.json, "Print one JSON object.");
}

// Adds --mode (the default) and --no-mode, which record an item's
// permission bits or leave them out, to `command`, parsed into `record_mode`.
inline void add_mode_flags(CLI::App *command, bool &record_mode) {
  command->add_flag("--mode", record_mode, "Record each item's permission bits (the default).");
  // A flag of its own: bound to the same value as --mode, CLI11 would show
  // it with its value ("--no-mode{false}").
  command->add_flag_callback(
      "--no-mode", [&record_mode] { record_mode = false; }, "Do not record permission bits.");
}

}  // namespace quarvel_cli
