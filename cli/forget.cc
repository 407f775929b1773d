// `quarvel forget` with a component: takes records out of a product's
// registry (a path, an option, a component) without touching the items
// they name, so that a wrong record can be taken out without editing the
// manifest by hand (`quarvel show` finds it). Without a component it
// forgets the whole product (forget_product in cli/build.cc).
//
// Forgetting an option or a component also deletes the script files of
// the scripts recorded there. Those files are the registry's own
// bookkeeping in ".manifest/scripts", never installed items, and a script
// file without its record would be run by nothing and would keep the
// scripts directory (and so the root) from going when the product is
// removed.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal.h"
#include "support/paths.h"

namespace quarvel_cli {

namespace {

// The script files that removing `component` (or only `option`, when given)
// deletes, taken before the records go.
std::vector<std::string> script_files(registry_component *component, registry_option *option) {
  std::vector<std::string> files;
  auto collect = [](const char *path, int, registry_component *, void *context) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(path);
  };
  if (option == nullptr) {
    component_visit_bookkeeping(component, collect, &files);
    return files;
  }
  for (registry_entry *e = option_first_entry(option); e; e = entry_next(e))
    if (entry_get_kind(e) == ENTRY_SCRIPT && strchr(entry_path(e), '/') == nullptr)
      files.emplace_back(product_script_path(entry_product(e), entry_path(e)));
  return files;
}

// Prints the script files that are gone now and complains about those that
// stayed; 0, or 1 when one stayed.
int report_script_files(const std::vector<std::string> &files) {
  int status = 0;
  for (const std::string &file : files) {
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
      terminal().out("%s\n", file.c_str());
    } else {
      complain(_("the script file %s could not be deleted"), file.c_str());
      status = 1;
    }
  }
  return status;
}

// Forgets the recorded `paths` of `option`. Every path must be recorded
// there as an item; when one is not, nothing is forgotten, so that a
// mistyped list never leaves the registry half mended.
int forget_paths(registry_product *product, registry_option *option,
                 const std::vector<std::string> &given) {
  std::vector<registry_entry *> found;
  int status = 0;
  for (const std::string &text : given) {
    std::string path = quarvel::absolute_path(text);
    registry_entry *entry =
        option_find_entry(option, path_relative_to_root(product, path.c_str()));
    int kind = entry != nullptr ? entry_get_kind(entry) : ENTRY_NONE;
    if (entry == nullptr || kind == ENTRY_RPM || kind == ENTRY_SCRIPT) {
      complain(_("option %s does not record %s"), option_name(option), path.c_str());
      status = 1;
      continue;
    }
    if (std::find(found.begin(), found.end(), entry) == found.end()) found.push_back(entry);
  }
  if (status != 0) {
    complain(_("nothing was forgotten"));
    return 1;
  }
  for (registry_entry *entry : found) entry_remove(entry);
  return 0;
}

}  // namespace

int forget_records(const ForgetArguments &args) {
  std::vector<std::string> paths = args.paths;
  bool from_input = paths.size() == 1 && paths[0] == "-";
  if (args.null_separated && !from_input) {
    complain(_("-0 is for paths read from standard input: give \"-\" as the only path"));
    return kUsageError;
  }
  if (!args.component) return forget_product(args.product);
  if (from_input) {
    paths.clear();
    int status = read_input_paths(args.null_separated, &paths);
    if (status != 0) return status;
  }

  Product product(args.product);
  if (!product || product.lock_for_change() != 0) return 1;
  registry_component *component = find_component(product, *args.component);
  if (component == nullptr) return 1;

  if (!args.option) {
    std::vector<std::string> files = script_files(component, nullptr);
    component_remove(component);
    int closed = product.close();
    if (closed != 0) return closed;
    return report_script_files(files);
  }
  registry_option *option = find_option(component, *args.option);
  if (option == nullptr) return 1;
  if (!args.paths.empty()) {
    if (forget_paths(product.get(), option, paths) != 0) return 1;
    return product.close();
  }
  std::vector<std::string> files = script_files(component, option);
  option_remove(option);
  int closed = product.close();
  if (closed != 0) return closed;
  return report_script_files(files);
}

void add_forget_command(CLI::App &app, int &status) {
  struct ForgetOptions {
    ForgetArguments args;
    std::string component, option;
    const CLI::Option *component_option = nullptr, *option_option = nullptr;
  };
  auto forget_options = std::make_shared<ForgetOptions>();
  ForgetOptions &o = *forget_options;
  CLI::App *forget = app.add_subcommand(
      "forget", "Take records out of the registry (a product, a component, an option or paths), "
                "leaving the items on disk.");
  forget->add_option("product", o.args.product, "Product name.")->required();
  o.component_option = forget->add_option("component", o.component, "Forget this component only.");
  o.option_option =
      forget->add_option("option", o.option, "Forget this option of the component only.");
  forget->add_option("paths", o.args.paths,
                     "Forget only these paths of the option; \"-\": one per line from standard "
                     "input.");
  forget->add_flag("-0,--null", o.args.null_separated,
                   "Standard input holds paths each ended by a NUL byte.");
  forget->callback([forget_options, &status] {
    ForgetOptions &given = *forget_options;
    fill(given.component_option, given.args.component, given.component);
    fill(given.option_option, given.args.option, given.option);
    status = forget_records(given.args);
  });
}

}  // namespace quarvel_cli
