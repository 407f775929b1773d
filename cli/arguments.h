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

}  // namespace quarvel_cli
