// Mending a product's registry from the shell: `forget` takes records out
// (a path, an option, a component) without touching the items they name,
// and `show` prints what the registry holds for a product, so that a wrong
// record can be found and forgotten without editing the manifest by hand.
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
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "support/paths.h"

using json = nlohmann::ordered_json;

namespace quarvel_cli {

namespace {

// The script files that removing `component` (or only `option`, when given)
// deletes, taken before the records go.
std::vector<std::string> script_files(registry_component *component, registry_option *option) {
  std::vector<std::string> files;
  // The callback is a plain function pointer, so the lambda captures nothing and gets the vector
  // through `context`. Each path is copied into a string of its own, since the list is read after
  // the records are removed.
  auto collect = [](const char *path, int, registry_component *, void *context) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(path);
  };
  if (option == nullptr) {
    component_visit_bookkeeping(component, collect, &files);
    return files;
  }
  // For one option the list is built here from its own entries, as the bookkeeping visit covers
  // the whole component. A script name holding a slash is passed over: "setup" is listed,
  // "sub/setup" is not.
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
    // lstat looks at the name itself, so a dangling link still counts as a file that stayed. Only
    // ENOENT proves that it is gone; another error, such as a directory that may not be searched,
    // is reported as a failure.
    if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) {
      printf("%s\n", file.c_str());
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
  // Entries are only gathered in the first loop and removed in the second, once every path has
  // been found.
  std::vector<registry_entry *> found;
  int status = 0;
  for (const std::string &text : given) {
    // The user's spelling is first made absolute, then put relative to the product's root, which
    // is the form the option is searched with.
    std::string path = quarvel::absolute_path(text);
    registry_entry *entry =
        option_find_entry(option, path_relative_to_root(product, path.c_str()));
    int kind = entry != nullptr ? entry_get_kind(entry) : ENTRY_NONE;
    // Packages and scripts are entries too, but hold a name and no installed item, so a match on
    // one is refused like an unknown path.
    if (entry == nullptr || kind == ENTRY_RPM || kind == ENTRY_SCRIPT) {
      complain(_("option %s does not record %s"), option_name(option), path.c_str());
      status = 1;
      // Going on with the next path lets one run name every path that is not recorded.
      continue;
    }
    // Two spellings of one path can lead to the same entry. It is kept once, because removing it a
    // second time would use a pointer to an entry already removed.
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

// Each argument given narrows what is forgotten: product alone, then component, option and paths.
// The result is kUsageError for a misplaced -0, 1 when something is not found or stays behind, or
// the status of the step that failed.
int forget_records(const ForgetArguments &args) {
  std::vector<std::string> paths = args.paths;
  // "-" means standard input only when it is the sole path; among several it is taken as a file of
  // that name.
  bool from_input = paths.size() == 1 && paths[0] == "-";
  if (args.null_separated && !from_input) {
    complain(_("-0 is for paths read from standard input: give \"-\" as the only path"));
    return kUsageError;
  }
  if (!args.component) return forget_product(args.product);
  // Standard input is read to its end before the product is opened and locked, so a slow or
  // interactive sender does not hold the lock.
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
    // The file names have to be taken first: after component_remove neither the component nor its
    // entries may be used.
    std::vector<std::string> files = script_files(component, nullptr);
    component_remove(component);
    // The product is closed before the script files are looked at, and a failed close returns its
    // own status without any report on them.
    int closed = product.close();
    if (closed != 0) return closed;
    return report_script_files(files);
  }
  registry_option *option = find_option(component, *args.option);
  if (option == nullptr) return 1;
  // This tests the arguments as given, not the list read. With "-" and empty input `paths` is
  // empty while args.paths still holds "-"; testing `paths` would fall through and forget the
  // whole option.
  if (!args.paths.empty()) {
    if (forget_paths(product.get(), option, paths) != 0) return 1;
    // No script files to report here, as forget_paths refuses script entries.
    return product.close();
  }
  std::vector<std::string> files = script_files(component, option);
  option_remove(option);
  int closed = product.close();
  if (closed != 0) return closed;
  return report_script_files(files);
}

namespace {

// Counts what forget_paths would accept as an item: entries that are neither packages nor scripts.
size_t item_count(const registry_option *option) {
  size_t n = 0;
  for (registry_entry *e = option_first_entry(option); e; e = entry_next(e)) {
    int kind = entry_get_kind(e);
    if (kind != ENTRY_RPM && kind != ENTRY_SCRIPT) ++n;
  }
  return n;
}

// For a script entry, entry_path gives the script's name. print_script reads both keys back as
// strings, so they must stay present.
json script_json(const registry_entry *e) {
  return {{"name", entry_path(e)}, {"phase", phase_name(entry_get_phase(e))}};
}

json package_json(const registry_entry *e) {
  const char *version = entry_attribute(e, "version");
  // A missing version or revision becomes an empty string rather than null, because show_product
  // reads both with get<std::string>(), which throws on null.
  json out = {{"name", entry_path(e)}, {"version", version != nullptr ? version : ""}};
  const char *revision = entry_attribute(e, "revision");
  out["revision"] = revision != nullptr ? revision : "";
  const char *autoremove = entry_attribute(e, "autoremove");
  // Only the exact value "yes" counts; a missing attribute or "YES" gives false.
  out["autoremove"] = autoremove != nullptr && strcmp(autoremove, "yes") == 0;
  return out;
}

// Builds the one tree that both outputs of show_product are made from, so a key renamed here must
// be renamed there too. The ordered json type prints keys in the order written here.
json product_json(const Product &product) {
  const product_details &d = product.details();
  // Made an array explicitly: a default json value is null, and a product without components would
  // print null instead of [].
  json components = json::array();
  for (registry_component *c = product_first_component(product.get()); c; c = component_next(c)) {
    json options = json::array();
    for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
      json scripts = json::array(), packages = json::array();
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        // Other kinds are not listed one by one; they appear only as the number from item_count.
        if (entry_get_kind(e) == ENTRY_SCRIPT) scripts.push_back(script_json(e));
        if (entry_get_kind(e) == ENTRY_RPM) packages.push_back(package_json(e));
      }
      options.push_back({{"name", option_name(o)},
                         {"items", item_count(o)},
                         {"scripts", scripts},
                         {"packages", packages}});
    }
    // Scripts recorded on the component itself form a list apart from those of its options.
    json scripts = json::array();
    for (registry_entry *e = component_first_script(c); e; e = entry_next(e))
      scripts.push_back(script_json(e));
    components.push_back({{"name", component_name(c)},
                          {"version", component_version(c)},
                          {"default", component_is_default(c) != 0},
                          {"scripts", scripts},
                          {"options", options}});
  }
  return {{"name", d.name},     {"description", d.desc},       {"root", d.root},
          {"manifest", d.manifest_file}, {"components", components}};
}

void print_script(const char *indent, const json &script) {
  printf("%s%s %s %s\n", indent, _("script"), script["phase"].get<std::string>().c_str(),
         escape_field(script["name"].get<std::string>()).c_str());
}

}  // namespace

// The tree is complete before anything is printed. The JSON form prints it as it is; the text form
// walks it and escapes the recorded names, paths and versions.
int show_product(const std::string &name, bool as_json) {
  Product product(name);
  if (!product) return 1;
  product.warn_if_unsafe();
  json shown = product_json(product);
  if (as_json) {
    print_json(shown);
    return 0;
  }
  auto text = [](const json &value) { return escape_field(value.get<std::string>()); };
  printf(_("Product: %s\n"), text(shown["name"]).c_str());
  if (!shown["description"].get<std::string>().empty())
    printf(_("Description: %s\n"), text(shown["description"]).c_str());
  printf(_("Root: %s\n"), text(shown["root"]).c_str());
  printf(_("Manifest: %s\n"), text(shown["manifest"]).c_str());
  for (const json &c : shown["components"]) {
    if (c["default"].get<bool>())
      printf(_("component %s %s (default)\n"), text(c["name"]).c_str(),
             text(c["version"]).c_str());
    else
      printf(_("component %s %s\n"), text(c["name"]).c_str(), text(c["version"]).c_str());
    for (const json &s : c["scripts"]) print_script("  ", s);
    for (const json &o : c["options"]) {
      // The count is read back as size_t to match %zu, and also picks the plural form: 1 gives "1
      // item", 0 gives "0 items" in English.
      size_t items = o["items"].get<size_t>();
      printf(ngettext("  option %s: %zu item\n", "  option %s: %zu items\n", items),
             text(o["name"]).c_str(), items);
      for (const json &s : o["scripts"]) print_script("    ", s);
      for (const json &p : o["packages"])
        printf(p["autoremove"].get<bool>() ? _("    package %s %s, revision %s (removed with "
                                               "the product)\n")
                                           : _("    package %s %s, revision %s\n"),
               text(p["name"]).c_str(), text(p["version"]).c_str(),
               text(p["revision"]).c_str());
    }
  }
  return 0;
}

// CLI11 keeps references to the fields and fills them while parsing, after this function has
// returned. The shared pointer held by the callback keeps them alive until then; `status` must
// outlive the parse as well.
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
  // Positional arguments are filled in the order they are added, so product, component, option and
  // paths must stay in this sequence.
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
    // The option object goes along with the string, which by itself is empty both when the
    // argument was left out and when it was given as "".
    fill(given.component_option, given.args.component, given.component);
    fill(given.option_option, given.args.option, given.option);
    status = forget_records(given.args);
  });
}

void add_show_command(CLI::App &app, int &status) {
  struct ShowArguments {
    std::string product;
    bool json = false;
  };
  // Shared for the same reason as in add_forget_command: parsing writes into it after this
  // function has ended.
  auto args = std::make_shared<ShowArguments>();
  CLI::App *show = app.add_subcommand(
      "show", "Show a product's components, options, scripts and packages as recorded.");
  show->add_option("product", args->product, "Product name or manifest path.")->required();
  show->add_flag("--json", args->json, "Print one JSON object.");
  show->callback([args, &status] { status = show_product(args->product, args->json); });
}

}  // namespace quarvel_cli
