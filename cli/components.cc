// Components and options of a product: adding them, and the version that
// an upgrade gives a component.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"

namespace quarvel_cli {

// Creates the component under the product's lock and saves it. A name already in use is an error
// and leaves the existing component and its version alone.
int add_component(const std::string &name, const std::string &component_name_,
                  const std::string &version, bool make_default) {
  Product product(name);
  // The test for an open product must come first, since locking uses its handle. Both steps have
  // complained on failure, so nothing is added here.
  if (!product || product.lock_for_change() != 0) return 1;
  // Asked after locking, so that a component another run added during the wait is seen.
  if (product_find_component(product.get(), component_name_.c_str()) != nullptr) {
    complain(_("product %s has a component %s already"), product.details().name,
             component_name_.c_str());
    return 1;
  }
  registry_component *component =
      component_create(product.get(), component_name_.c_str(), version.c_str());
  if (component == nullptr) {
    complain(_("cannot add component %s"), component_name_.c_str());
    return 1;
  }
  // Without make_default, this function leaves the choice of default to component_create.
  if (make_default && !component_is_default(component)) component_set_default(component);
  // The change counts as made only once it is written back, so the result of close() is the exit
  // status.
  return product.close();
}

// Unlike a missing option name, a missing component is not created: find_component complains and
// the registry stays unchanged.
int add_option(const std::string &name, const std::string &component_name_,
               const std::string &option_name_) {
  Product product(name);
  if (!product || product.lock_for_change() != 0) return 1;
  // Looked up after locking, because waiting for another run can replace the records and leave an
  // older pointer dangling.
  registry_component *component = find_component(product, component_name_);
  if (component == nullptr) return 1;
  if (component_find_option(component, option_name_.c_str()) != nullptr) {
    complain(_("component %s has an option %s already"), component_name_.c_str(),
             option_name_.c_str());
    return 1;
  }
  if (option_create(component, option_name_.c_str()) == nullptr) {
    complain(_("cannot add option %s"), option_name_.c_str());
    return 1;
  }
  return product.close();
}

// The new version is not compared with the recorded one, so giving the same version again is no
// error.
int set_component_version(const std::string &name, const std::string &component_name_,
                          const std::string &version) {
  Product product(name);
  if (!product || product.lock_for_change() != 0) return 1;
  registry_component *component = find_component(product, component_name_);
  if (component == nullptr) return 1;
  component_set_version(component, version.c_str());
  return product.close();
}

void add_component_command(CLI::App &app, int &status) {
  struct ComponentArguments {
    std::string product, name, version;
    bool make_default = false;
  };
  // CLI11 writes the parsed words into this object and runs the callback after this function has
  // returned. The callback's copy of the shared pointer keeps it alive until then; `status` is
  // captured by reference and must outlive the parsing.
  auto args = std::make_shared<ComponentArguments>();
  CLI::App *component = app.add_subcommand("component", "Work on components.");
  // Exactly one nested subcommand has to follow, so a bare "quarvel component" is a parsing error.
  component->require_subcommand(1, 1);
  CLI::App *add = component->add_subcommand("add", "Add a component.");
  add->add_option("product", args->product, "Product name or manifest path.")->required();
  add->add_option("name", args->name, "Component name.")->required();
  add->add_option("version", args->version, "Component version.")->required();
  add->add_flag("--default", args->make_default, "Make it the product's default component.");
  add->callback([args, &status] {
    status = add_component(args->product, args->name, args->version, args->make_default);
  });
  // A second object, so that the options of "set-version" are bound to their own strings; its
  // make_default is not used.
  auto change = std::make_shared<ComponentArguments>();
  CLI::App *set_version =
      component->add_subcommand("set-version", "Set a component's version (after an upgrade).");
  set_version->add_option("product", change->product, "Product name or manifest path.")
      ->required();
  set_version->add_option("name", change->name, "Component name.")->required();
  set_version->add_option("version", change->version, "Its new version.")->required();
  set_version->callback([change, &status] {
    status = set_component_version(change->product, change->name, change->version);
  });
}

void add_option_command(CLI::App &app, int &status) {
  struct OptionArguments {
    std::string product, component, name;
  };
  // Shared with the callback for the same reason as in add_component_command: a local object would
  // be gone when parsing fills it.
  auto args = std::make_shared<OptionArguments>();
  CLI::App *option = app.add_subcommand("option", "Work on options.");
  option->require_subcommand(1, 1);
  CLI::App *add = option->add_subcommand("add", "Add an option to a component.");
  add->add_option("product", args->product, "Product name or manifest path.")->required();
  add->add_option("component", args->component, "Component name.")->required();
  add->add_option("name", args->name, "Option name.")->required();
  // Runs during parsing, once the required words are stored.
  add->callback(
      [args, &status] { status = add_option(args->product, args->component, args->name); });
}

}  // namespace quarvel_cli
