// `quarvel show`: prints what the registry holds for a product (its
// components, options, scripts and packages), as text or as one JSON
// object, so that a wrong record can be found before it is forgotten.
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal.h"

using json = nlohmann::ordered_json;

namespace quarvel_cli {

namespace {

// Counts by walking the option's entries on each call, with packages and scripts left out.
// `summarize` in cli/query.cc applies the same exclusion, so the counts of a product's options add
// up to the ITEMS column of `list`; change both together.
size_t item_count(const registry_option *option) {
  size_t n = 0;
  for (registry_entry *e = option_first_entry(option); e; e = entry_next(e)) {
    int kind = entry_get_kind(e);
    if (kind != ENTRY_RPM && kind != ENTRY_SCRIPT) ++n;
  }
  return n;
}

// For a script, `entry_path` gives the name that is shown. Both keys are set for every script, and
// `print_script` relies on that: looking up a missing key in a const json object is undefined
// behaviour.
json script_json(const registry_entry *e) {
  return {{"name", entry_path(e)}, {"phase", phase_name(entry_get_phase(e))}};
}

json package_json(const registry_entry *e) {
  // An attribute may be absent, which comes back as null. It is stored as an empty string, since a
  // json string cannot be built from a null pointer and the text output reads these fields as
  // strings.
  const char *version = entry_attribute(e, "version");
  json out = {{"name", entry_path(e)}, {"version", version != nullptr ? version : ""}};
  const char *revision = entry_attribute(e, "revision");
  out["revision"] = revision != nullptr ? revision : "";
  const char *autoremove = entry_attribute(e, "autoremove");
  // Only the exact value "yes" gives true; an absent attribute or any other spelling gives false.
  out["autoremove"] = autoremove != nullptr && strcmp(autoremove, "yes") == 0;
  return out;
}

// Gathers the whole record into one object that serves both output forms. The product must have
// been opened already. The keys are printed in the order written here, because `ordered_json`
// keeps insertion order.
json product_json(const Product &product) {
  const product_details &d = product.details();
  json components = json::array();
  for (registry_component *c = product_first_component(product.get()); c; c = component_next(c)) {
    json options = json::array();
    for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
      json scripts = json::array(), packages = json::array(), originals = json::array();
      // The three tests are independent, so one entry may land in two arrays. A plain item with no
      // kept original lands in none and shows only in the count: three files, one of them with an
      // original, plus one script give items 3, scripts 1, originals 1.
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        if (entry_get_kind(e) == ENTRY_SCRIPT) scripts.push_back(script_json(e));
        if (entry_get_kind(e) == ENTRY_RPM) packages.push_back(package_json(e));
        if (entry_has_original(e)) originals.push_back(entry_path(e));
      }
      options.push_back({{"name", option_name(o)},
                         {"items", item_count(o)},
                         {"scripts", scripts},
                         {"packages", packages},
                         {"originals", originals}});
    }
    // The component's own scripts hang on a separate chain from those of its options, so neither
    // loop sees the other's.
    json scripts = json::array();
    for (registry_entry *e = component_first_script(c); e; e = entry_next(e))
      scripts.push_back(script_json(e));
    // The comparison with 0 stores "default" as a JSON boolean; `get<bool>()` in `show_product`
    // throws on a number.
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
  terminal().out("%s%s %s %s\n", indent, _("script"), script["phase"].get<std::string>().c_str(),
                 escape_field(script["name"].get<std::string>()).c_str());
}

}  // namespace

// Returns 1 if the product cannot be opened, otherwise 0. A field added to `product_json` appears
// in the JSON output by itself, but the text output needs its own line below.
int show_product(const std::string &name, bool as_json) {
  Product product(name);
  if (!product) return 1;
  product.warn_if_unsafe();
  json shown = product_json(product);
  if (as_json) {
    print_json(shown);
    return 0;
  }
  // Only for string fields, as `get` throws on other types. The returned temporary lives until the
  // end of the full statement, so its `c_str()` is valid during the `out` call.
  auto text = [](const json &value) { return escape_field(value.get<std::string>()); };
  terminal().out(_("Product: %s\n"), text(shown["name"]).c_str());
  if (!shown["description"].get<std::string>().empty())
    terminal().out(_("Description: %s\n"), text(shown["description"]).c_str());
  terminal().out(_("Root: %s\n"), text(shown["root"]).c_str());
  terminal().out(_("Manifest: %s\n"), text(shown["manifest"]).c_str());
  for (const json &c : shown["components"]) {
    if (c["default"].get<bool>())
      terminal().out(_("component %s %s (default)\n"), text(c["name"]).c_str(),
                     text(c["version"]).c_str());
    else
      terminal().out(_("component %s %s\n"), text(c["name"]).c_str(), text(c["version"]).c_str());
    for (const json &s : c["scripts"]) print_script("  ", s);
    for (const json &o : c["options"]) {
      size_t items = o["items"].get<size_t>();
      // The count is passed twice: once to choose the singular or plural form, once to be printed.
      terminal().out(ngettext("  option %s: %zu item\n", "  option %s: %zu items\n", items),
                     text(o["name"]).c_str(), items);
      for (const json &s : o["scripts"]) print_script("    ", s);
      for (const json &p : o["packages"])
        terminal().out(
            p["autoremove"].get<bool>() ? _("    package %s %s, revision %s (removed with "
                                            "the product)\n")
                                        : _("    package %s %s, revision %s\n"),
            text(p["name"]).c_str(), text(p["version"]).c_str(), text(p["revision"]).c_str());
      // The user's items that the product changed, which a removal puts back.
      for (const json &item : o["originals"])
        terminal().out(_("    original of %s kept: the removal puts it back\n"),
                       text(item).c_str());
    }
  }
  return 0;
}

void add_show_command(CLI::App &app, int &status) {
  struct ShowArguments {
    std::string product;
    bool json = false;
  };
  // The callback runs during parsing, after this function has returned. Its copy of the shared
  // pointer keeps the bound option variables alive; `status` is held by reference and must outlive
  // the parse.
  auto args = std::make_shared<ShowArguments>();
  CLI::App *show = app.add_subcommand(
      "show", "Show a product's components, options, scripts and packages as recorded.");
  show->add_option("product", args->product, "Product name or manifest path.")->required();
  show->add_flag("--json", args->json, "Print one JSON object.");
  show->callback([args, &status] { status = show_product(args->product, args->json); });
}

}  // namespace quarvel_cli
