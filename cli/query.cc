// Queries: the installed products, the entries of one product, and the
// owners of paths across all installed products.
#include <errno.h>
#include <fnmatch.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal.h"
#include "support/paths.h"

using json = nlohmann::ordered_json;

namespace quarvel_cli {

namespace {

// The names of the installed products, taken before any of them is opened.
std::vector<std::string> installed_products() {
  std::vector<std::string> names;
  // registry_next_product takes no argument, so the position in the walk is kept by the registry,
  // not by this loop. The names are copied into strings that do not depend on it.
  for (const char *name = registry_first_product(); name != nullptr;
       name = registry_next_product())
    names.emplace_back(name);
  return names;
}

}  // namespace

namespace {

// What `list` shows of one product.
struct ProductSummary {
  std::string name;
  // While this is false only `name` means anything; the other fields keep their defaults.
  bool opened = false;
  // The version is that of the default component, and stays empty when no component is the
  // default.
  std::string version, description, root, manifest;
  // `entries` adds up the registry's own counts, while `items` is counted in summarize without
  // packages and scripts, so the two can differ.
  size_t components = 0, entries = 0, items = 0;
  uint64_t bytes = 0;  // 64 bits: products beyond 2 or 4 GiB are common
};

// With `sizes`, the sizes of the recorded files are looked up on disk:
// one lstat per file, which over 1,000 products of 1,000 entries took 1.7 s
// of the 2.1 s that the listing took, so it is done only when asked for.
ProductSummary summarize(const std::string &name, bool sizes) {
  ProductSummary s;
  s.name = name;
  registry_product *product = registry_open_product(name.c_str());
  if (product == nullptr) return s;
  warn_if_unsafe(product, name);
  s.opened = true;
  const product_details *d = product_get_details(product);
  s.description = d->desc;
  s.root = d->root;
  s.manifest = d->manifest_file;
  for (registry_component *c = product_first_component(product); c; c = component_next(c)) {
    ++s.components;
    s.entries += component_entry_count(c);
    if (component_is_default(c)) s.version = component_version(c);
    for (registry_option *o = component_first_option(c); o; o = option_next(o))
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        int kind = entry_get_kind(e);
        if (kind == ENTRY_RPM || kind == ENTRY_SCRIPT) continue;
        ++s.items;
        struct stat st;
        if (sizes && kind == ENTRY_FILE && lstat(entry_path(e), &st) == 0 && S_ISREG(st.st_mode))
          s.bytes += static_cast<uint64_t>(st.st_size);
      }
  }
  registry_close_product(product);
  return s;
}

// Width on a terminal: UTF-8 continuation bytes take no column.
size_t columns(const std::string &text) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 & C0 is C0 and counts, A9 & C0 is
  // 80 and does not, which makes one column.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string human_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1023.95 KiB would print as 1024.0 KiB: it is 1.0 MiB.
  while (value >= 1023.95 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

int list_products(bool as_json, Sizes shown) {
  const bool sizes = shown != Sizes::kNone;
  std::vector<ProductSummary> products;
  for (const std::string &name : installed_products()) products.push_back(summarize(name, sizes));

  if (as_json) {
    json out = json::array();
    for (const ProductSummary &s : products) {
      if (!s.opened) {
        out.push_back({{"name", s.name}, {"opened", false}});
        continue;
      }
      json product = {{"name", s.name},
                      {"opened", true},
                      {"version", s.version},
                      {"description", s.description},
                      {"root", s.root},
                      {"manifest", s.manifest},
                      {"components", s.components},
                      {"entries", s.entries},
                      {"items", s.items}};
      if (sizes) product["bytes"] = s.bytes;
      out.push_back(std::move(product));
    }
    print_json(out);
    return 0;
  }
  if (products.empty()) {
    // Said on standard output, as the listing itself would be: an empty
    // output looked like a command that had failed silently.
    terminal().out_text(_("No product is installed.\n"));
    return 0;
  }
  // BYTES (or SIZE for people) only when the sizes were looked up.
  std::vector<std::string> heading{"PRODUCT", "VERSION", "ITEMS",
                                   shown == Sizes::kHuman ? "SIZE" : "BYTES", "ROOT"};
  if (!sizes) heading.erase(heading.begin() + 3);
  const size_t fields = heading.size();
  std::vector<std::vector<std::string>> rows{heading};
  for (const ProductSummary &s : products) {
    if (s.opened) {
      rows.push_back({escape_field(s.name), s.version.empty() ? "-" : escape_field(s.version),
                      std::to_string(s.items)});
      if (sizes)
        rows.back().push_back(shown == Sizes::kHuman ? human_size(s.bytes)
                                                     : std::to_string(s.bytes));
      rows.back().push_back(escape_field(s.root));
    } else {
      rows.push_back({escape_field(s.name), "(cannot be opened)"});
    }
  }
  // The columns before the last are padded to their widest cell; numbers
  // are aligned on the right. A product that cannot be opened spans the
  // other columns with its note.
  std::vector<size_t> width(fields - 1, 0);
  for (const auto &row : rows)
    if (row.size() == fields)
      for (size_t i = 0; i + 1 < fields; ++i) width[i] = std::max(width[i], columns(row[i]));
  std::string text;
  for (const auto &row : rows) {
    std::string &line = text;
    for (size_t i = 0; i < row.size(); ++i) {
      bool last = i + 1 == row.size();
      size_t pad = last ? 0 : width[i] - std::min(width[i], columns(row[i]));
      bool right = i == 2 || (sizes && i == 3);
      if (right) line.append(pad, ' ');
      line += row[i];
      if (!last) line.append(right ? 0 : pad, ' ').append("  ");
    }
    line += '\n';
  }
  terminal().out_text(text);
  return 0;
}

namespace {

// One record of tab-separated output: the fields escaped and separated by
// tabs, a newline at the end; with `null_output` each field as it is,
// ended by a NUL byte.
void print_record(std::initializer_list<std::string> fields, bool null_output) {
  std::string line;
  for (const std::string &field : fields) {
    if (null_output) {
      line.append(field).push_back('\0');
    } else {
      if (!line.empty()) line.push_back('\t');
      line.append(escape_field(field));
    }
  }
  if (!null_output) line.push_back('\n');
  terminal().out_text(line);
}

}  // namespace

int list_files(const std::string &name, const std::optional<std::string> &only, bool as_json,
               bool null_output) {
  Product product(name);
  if (!product) return 1;
  product.warn_if_unsafe();
  registry_component *selected = nullptr;
  if (only && (selected = find_component(product, *only)) == nullptr) return 1;

  json entries = json::array();
  auto show = [&](registry_component *c, registry_option *o, registry_entry *e) {
    int kind = entry_get_kind(e);
    const char *path = entry_path(e);
    if (as_json) {
      json item = {{"component", component_name(c)},
                   {"option", o != nullptr ? json(option_name(o)) : json(nullptr)},
                   {"kind", kind_name(kind)},
                   {"path", path}};
      if (kind == ENTRY_SCRIPT) item["phase"] = phase_name(entry_get_phase(e));
      if (entry_is_preexisting(e)) item["preexisting"] = true;
      if (entry_is_config(e)) item["config"] = true;
      if (entry_has_original(e)) item["original"] = true;
      entries.push_back(std::move(item));
    } else if (entry_is_preexisting(e) || entry_is_config(e) || entry_has_original(e)) {
      // The user's item that the installer changed, a configuration file:
      // the uninstaller may keep them, and a fifth field says why; one whose
      // original is kept, which the uninstaller puts back.
      std::string marks = entry_is_preexisting(e) ? "preexisting" : "";
      if (entry_is_config(e)) marks += marks.empty() ? "config" : ",config";
      if (entry_has_original(e)) marks += marks.empty() ? "original" : ",original";
      print_record({component_name(c), option_name(o), kind_name(kind), path, marks}, null_output);
    } else {
      print_record({component_name(c), o != nullptr ? option_name(o) : "-", kind_name(kind), path},
                   null_output);
    }
  };
  for (registry_component *c = product_first_component(product.get()); c; c = component_next(c)) {
    if (selected != nullptr && c != selected) continue;
    for (registry_entry *e = component_first_script(c); e; e = entry_next(e)) show(c, nullptr, e);
    for (registry_option *o = component_first_option(c); o; o = option_next(o))
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) show(c, o, e);
  }
  if (as_json) print_json({{"product", product.details().name}, {"entries", entries}});
  return 0;
}

namespace {

// The names are copied into strings, so owners can be printed after the search has moved on to
// other products.
struct Owner {
  std::string product, component, option;
  int kind;
};

// A query's position in the vector is the index that the search reports its matches under, so
// queries are neither sorted nor thinned out; a path asked twice is answered twice.
struct Query {
  std::string path;  // absolute, cleaned
  std::vector<Owner> owners;
};

// Each path with its owners: a line for each owner, or one JSON array.
void print_owners(const std::vector<Query> &queries, bool as_json, bool null_output);

}  // namespace

// One pass over the installed products (registry_find_owners), whatever the
// number of paths. An option that stores a path twice (relative to its
// root and absolute) owns it once.
int find_owners(const std::vector<std::string> &paths, bool as_json, bool null_output) {
  std::vector<Query> queries;
  for (const std::string &p : paths) queries.push_back({quarvel::absolute_path(p), {}});
  std::vector<const char *> asked;
  for (const Query &q : queries) asked.push_back(q.path.c_str());

  struct Search {
    std::vector<Query> *queries;
  } search{&queries};
  int read = registry_find_owners(
      asked.data(), asked.size(), nullptr,
      [](size_t index, const char *product, registry_option *option, registry_entry *entry,
         void *context) {
        auto *s = static_cast<Search *>(context);
        if (option == nullptr) {
          complain(_("cannot open product %s: its paths were not searched"), product);
          return;
        }
        std::vector<Owner> &owners = (*s->queries)[index].owners;
        registry_component *component = entry_component(entry);
        if (!owners.empty() && owners.back().product == product &&
            owners.back().component == component_name(component) &&
            owners.back().option == option_name(option))
          return;
        owners.push_back({product, component_name(component), option_name(option),
                          entry_get_kind(entry)});
      },
      &search);
  if (read < 0) {
    complain(_("cannot search the registry: %s"), strerror(errno));
    return 1;
  }

  int status = 0;
  for (const Query &q : queries)
    if (q.owners.empty()) {
      complain(_("%s is not owned by any installed product"), q.path.c_str());
      status = 1;
    }
  print_owners(queries, as_json, null_output);
  return status;
}

// Every product is opened once and each of its recorded items is matched
// once, so the cost is one pass over all entries, as `files` for each.
// Paths are grouped (an item that several products record is listed once,
// with each owner) and printed in sorted order, as dpkg -S prints them.
int find_owners_by_pattern(const std::string &pattern, bool as_json, bool null_output) {
  std::vector<Query> found;
  std::unordered_map<std::string, size_t> at;
  for (const std::string &name : installed_products()) {
    registry_product *product = registry_open_product(name.c_str());
    if (product == nullptr) {
      complain(_("cannot open product %s: its paths were not searched"), name.c_str());
      continue;
    }
    const char *product_name = product_get_details(product)->name;
    for (registry_component *c = product_first_component(product); c; c = component_next(c))
      for (registry_option *o = component_first_option(c); o; o = option_next(o))
        for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
          int kind = entry_get_kind(e);
          if (kind == ENTRY_RPM || kind == ENTRY_SCRIPT) continue;
          std::string path = quarvel::normal_path(entry_path(e));
          if (fnmatch(pattern.c_str(), path.c_str(), 0) != 0) continue;
          auto [slot, added] = at.try_emplace(path, found.size());
          if (added) found.push_back({path, {}});
          std::vector<Owner> &owners = found[slot->second].owners;
          // An option that stores the path twice owns it once.
          if (!owners.empty() && owners.back().product == product_name &&
              owners.back().component == component_name(c) &&
              owners.back().option == option_name(o))
            continue;
          owners.push_back({product_name, component_name(c), option_name(o), kind});
        }
    registry_close_product(product);
  }
  std::sort(found.begin(), found.end(),
            [](const Query &a, const Query &b) { return a.path < b.path; });
  if (found.empty()) complain(_("no recorded path matches %s"), pattern.c_str());
  print_owners(found, as_json, null_output);
  return found.empty() ? 1 : 0;
}

namespace {

void print_owners(const std::vector<Query> &queries, bool as_json, bool null_output) {
  json out = json::array();
  for (const Query &q : queries) {
    if (as_json) {
      json owners = json::array();
      for (const Owner &o : q.owners)
        owners.push_back({{"product", o.product},
                          {"component", o.component},
                          {"option", o.option},
                          {"kind", kind_name(o.kind)}});
      out.push_back({{"path", q.path}, {"owners", owners}});
    } else {
      for (const Owner &o : q.owners)
        print_record({q.path, o.product, o.component, o.option}, null_output);
    }
  }
  if (as_json) print_json(out);
}

}  // namespace

void add_list_command(CLI::App &app, int &status) {
  auto json = std::make_shared<bool>(false);
  auto bytes = std::make_shared<bool>(false);
  CLI::App *list = app.add_subcommand("list", "List the installed products.");
  list->add_flag("--json", *json, "Print one JSON array.");
  list->add_flag("--bytes", *bytes,
                 "Add the sizes of the recorded files as they are on disk now (one lookup per "
                 "file).");
  // -h is the sizes for people, as ls and du take it; --help stays.
  auto human = std::make_shared<bool>(false);
  list->set_help_flag("--help", "Print this help message and exit");
  list->add_flag("-h,--human-readable", *human,
                 "Sizes as KiB, MiB, GiB (looked up as --bytes does it).");
  list->callback([json, bytes, human, &status] {
    Sizes sizes = *human ? Sizes::kHuman : *bytes ? Sizes::kBytes : Sizes::kNone;
    status = list_products(*json, sizes);
  });
}

void add_files_command(CLI::App &app, int &status) {
  // Deriving from ProductArguments lets add_product_arguments register the common arguments on
  // this struct, next to the flag that only `files` has.
  struct FilesArguments : ProductArguments {
    bool null_output = false;
  };
  auto args = std::make_shared<FilesArguments>();
  CLI::App *files = app.add_subcommand("files", "List the entries of a product in list order.");
  add_product_arguments(files, *args, "Only the entries of this component.");
  files->add_flag("-0,--null", args->null_output,
                  "End every field with a NUL byte; nothing escaped.");
  files->callback([args, &status] {
    status = list_files(args->product, args->given_component(), args->json, args->null_output);
  });
}

void add_owner_command(CLI::App &app, int &status) {
  struct OwnerArguments {
    std::vector<std::string> paths;
    std::string pattern;
    const CLI::Option *glob = nullptr;
    bool json = false, null_output = false;
  };
  auto args = std::make_shared<OwnerArguments>();
  CLI::App *owner = app.add_subcommand("owner", "Name the products that record these paths.");
  CLI::Option *paths = owner->add_option(
      "paths", args->paths, "Absolute paths, or paths relative to the current directory.");
  args->glob = owner->add_option("--glob", args->pattern,
                                 "Every recorded path that matches this shell pattern (\"*\" "
                                 "matches \"/\" too).")
                   ->excludes(paths);
  owner->add_flag("--json", args->json, "Print one JSON array.");
  owner->add_flag("-0,--null", args->null_output,
                  "End every field with a NUL byte; nothing escaped.");
  owner->callback([args, &status] {
    if (args->glob->count() > 0)
      status = find_owners_by_pattern(args->pattern, args->json, args->null_output);
    else if (args->paths.empty()) {
      complain(_("give the paths to look up, or --glob PATTERN"));
      status = kUsageError;
    } else
      status = find_owners(args->paths, args->json, args->null_output);
  });
}

}  // namespace quarvel_cli
