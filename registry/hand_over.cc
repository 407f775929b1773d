// Handing kept directories over: one pass over the other products for all
// the directories (registry_find_owners), then each taker opened, locked
// and edited in turn. Kept originals go the same way, one product each.
//
// The removal goes on whatever fails here, so each registry step runs as
// its own guarded operation, as the entry point of that name would: a
// failure is reported under that name and leaves that directory alone.
#include "registry/hand_over.h"

#include "registry/api.h"
#include "registry/originals.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/text.h"

namespace quarvel {

namespace {

// The option of another product that takes a directory.
struct Taker {
  std::string product, component, option;
};

// What the search fills in: for each path asked about, the kept directory
// it stays in.
struct Search {
  std::vector<Taker> *takers;
  const std::vector<size_t> *asked_for;
};

// Registers `directory` in the option that `taker` names, under the
// product's lock; true when the product took it and was written back.
bool take(const Taker &taker, const std::string &directory) {
  registry_product *other = guard<registry_product *>(
      "registry_open_product", nullptr,
      [&] { return registry_open_product_impl(taker.product.c_str()); });
  if (other == nullptr) return false;
  auto find_option = [&](registry_component *&c) {
    c = guard<registry_component *>("product_find_component", nullptr, [&] {
      return product_find_component_impl(other, taker.component.c_str());
    });
    return c != nullptr ? guard<registry_option *>("component_find_option", nullptr, [&] {
      return component_find_option_impl(c, taker.option.c_str());
    })
                        : nullptr;
  };
  // Looked for again once locked: the product may have changed meanwhile.
  registry_component *c = nullptr;
  registry_option *o = find_option(c);
  bool taken = o != nullptr &&
               guard<int>("registry_lock_product", -1,
                          [&] { return registry_lock_product_impl(other, 1); }) == 0 &&
               (o = find_option(c)) != nullptr &&
               guard<registry_entry *>("option_register_path", nullptr, [&] {
                 return option_register_path_impl(o, directory.c_str(), nullptr);
               }) != nullptr;
  if (guard<int>("registry_close_product", -1,
                 [&] { return registry_close_product_impl(other); }) != 0)
    taken = false;
  return taken;
}

}  // namespace

void hand_over_kept_directories(
    const std::vector<KeptDirectory> &kept, const char *manifest,
    const std::function<void(const std::string &directory, const std::string &product)> &taken) {
  if (kept.empty()) return;
  std::vector<Taker> takers(kept.size());
  std::vector<const char *> paths;
  std::vector<size_t> asked_for;
  for (size_t i = 0; i < kept.size(); ++i) {
    for (const std::string &child : kept[i].staying) {
      paths.push_back(child.c_str());
      asked_for.push_back(i);
    }
  }
  Search search{&takers, &asked_for};
  if (!paths.empty())
    guard<int>("registry_find_owners", -1, [&] {
      return registry_find_owners_impl(
          paths.data(), paths.size(), manifest,
          [](size_t index, const char *product, registry_option *option, registry_entry *entry,
             void *context) {
            auto *s = static_cast<Search *>(context);
            Taker &taker = (*s->takers)[(*s->asked_for)[index]];
            if (option == nullptr || !taker.product.empty()) return;
            taker = {product, component_name_impl(entry_component_impl(entry)),
                     option_name_impl(option)};
          },
          &search);
    });
  // Deepest first: a parent whose kept child went to a product goes there too.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!takers[i].product.empty()) continue;
    std::string base = normal_path(kept[i].path) + "/";
    for (size_t j = 0; j < i && takers[i].product.empty(); ++j)
      if (!takers[j].product.empty() && normal_path(kept[j].path).rfind(base, 0) == 0)
        takers[i] = takers[j];
  }
  for (size_t i = 0; i < kept.size(); ++i)
    if (!takers[i].product.empty() && take(takers[i], kept[i].path))
      taken(kept[i].path, takers[i].product);
}

bool hand_over_original(const registry_entry *entry, const std::string &keeper,
                        std::string &reason) {
  registry_product *other = guard<registry_product *>(
      "registry_open_product", nullptr,
      [&] { return registry_open_product_impl(keeper.c_str()); });
  if (other == nullptr) {
    reason = formatted("product %s cannot be opened", keeper.c_str());
    return false;
  }
  // Looked for once locked: the product may have changed meanwhile.
  std::string full = entry_path_impl(entry);
  registry_entry *taker = nullptr;
  KeptOriginal theirs;
  PassedOriginal passed;
  bool passed_on = false;
  if (guard<int>("registry_lock_product", -1,
                 [&] { return registry_lock_product_impl(other, 1); }) != 0)
    reason = formatted("product %s cannot be locked", keeper.c_str());
  else if ((taker = product_find_entry_impl(full.c_str(), other)) == nullptr ||
           !entry_is_preexisting_impl(taker) || !kept_original(taker, theirs) ||
           !kept_as_left(theirs, entry))
    reason = formatted("product %s no longer keeps it as this product left it", keeper.c_str());
  else
    passed_on = guard<bool>("pass_original", false,
                            [&] { return pass_original(entry, taker, passed, reason); });
  bool written = guard<int>("registry_close_product", -1,
                            [&] { return registry_close_product_impl(other); }) == 0;
  if (!passed_on) return false;
  settle_passed_original(passed, written);
  if (!written) reason = formatted("the manifest of product %s could not be written", keeper.c_str());
  return written;
}

}  // namespace quarvel
