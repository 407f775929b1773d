// Queries: the installed products, the entries of one product, and the
// owners of paths across all installed products.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"

using json = nlohmann::ordered_json;

namespace quarvel_cli {

namespace {

// The names of the installed products, taken before any of them is opened.
std::vector<std::string> installed_products() {
  std::vector<std::string> names;
  for (const char *name = registry_first_product(); name != nullptr;
       name = registry_next_product())
    names.emplace_back(name);
  return names;
}

}  // namespace

int list_products(bool as_json) {
  json products = json::array();
  for (const std::string &name : installed_products()) {
    fflush(stdout);
    registry_product *product = registry_open_product(name.c_str());
    if (product == nullptr) {
      if (as_json)
        products.push_back({{"name", name}, {"opened", false}});
      else
        printf("%s\t(cannot be opened)\n", name.c_str());
      continue;
    }
    const product_details *d = product_get_details(product);
    size_t components = 0, entries = 0;
    for (registry_component *c = product_first_component(product); c; c = component_next(c)) {
      ++components;
      entries += component_entry_count(c);
    }
    if (as_json) {
      products.push_back({{"name", name},
                          {"opened", true},
                          {"description", d->desc},
                          {"root", d->root},
                          {"manifest", d->manifest_file},
                          {"components", components},
                          {"entries", entries}});
    } else {
      printf("%s\t%zu\t%zu\t%s\t%s\t%s\n", name.c_str(), components, entries, d->root,
             d->manifest_file, d->desc);
    }
    registry_close_product(product);
  }
  if (as_json) print_json(products);
  return 0;
}

int list_files(const std::string &name, const std::optional<std::string> &only, bool as_json) {
  Product product(name);
  if (!product) return 1;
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
      entries.push_back(std::move(item));
    } else {
      printf("%s\t%s\t%s\t%s\n", component_name(c), o != nullptr ? option_name(o) : "-",
             kind_name(kind), path);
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

struct Owner {
  std::string product, component, option;
  int kind;
};

struct Query {
  std::string path;  // absolute, cleaned
  std::vector<Owner> owners;
};

}  // namespace

// One pass over the installed products (registry_find_owners), whatever the
// number of paths. An option that stores a path twice (relative to its
// root and absolute) owns it once.
int find_owners(const std::vector<std::string> &paths, bool as_json) {
  std::vector<Query> queries;
  for (const std::string &p : paths) queries.push_back({absolute_path(p), {}});
  std::vector<const char *> asked;
  for (const Query &q : queries) asked.push_back(q.path.c_str());

  struct Search {
    std::vector<Query> *queries;
  } search{&queries};
  fflush(stdout);
  int read = registry_find_owners(
      asked.data(), asked.size(), nullptr,
      [](size_t index, const char *product, registry_option *option, registry_entry *entry,
         void *context) {
        auto *s = static_cast<Search *>(context);
        if (option == nullptr) {
          complain("cannot open product %s: its paths were not searched", product);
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
    complain("cannot search the registry: %s", strerror(errno));
    return 1;
  }

  int status = 0;
  json out = json::array();
  for (const Query &q : queries) {
    if (q.owners.empty()) {
      complain("%s is not owned by any installed product", q.path.c_str());
      status = 1;
    }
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
        printf("%s\t%s\t%s\t%s\n", q.path.c_str(), o.product.c_str(), o.component.c_str(),
               o.option.c_str());
    }
  }
  if (as_json) print_json(out);
  return status;
}

}  // namespace quarvel_cli
