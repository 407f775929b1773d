// The directories that creating a product made above its root: their
// record in the product element ("made_parents", the outermost of them),
// and where that record goes when a removal has to keep one of them.
//
// A directory made for one product may come to hold another's root (a
// later create found it there, so the later product does not record it).
// When the first product goes, the directory stays for what it holds; its
// record would go with the removed manifest, and the last product's
// removal would leave behind a directory that no user made. So the record
// passes to a product that lies in it: its removal then prunes the
// directory when empty, as the removal of the product that made it would
// have.
//
// The record names one outermost directory and means every directory from
// there down to the root's parent, so a product can take only a directory
// that its own chain of made directories (or its root) lies right in:
// anything between would be a directory that neither product made.
#include <optional>
#include <string>
#include <vector>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/forms.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/paths.h"

namespace quarvel {

namespace {

const char kMadeParents[] = "made_parents";

// The uppermost directory that the product's removal takes away: the
// outermost made parent, or the root when its creation made none. Empty
// when the record cannot be relied on (a cut or relative root, a
// "made_parents" that names no directory above the root), so that such a
// product takes nothing.
std::string uppermost_own(const registry_product *product) {
  if (product->paths_cut) return std::string();
  std::string root = normal_path(product->details.root);
  if (root.size() < 2 || root[0] != '/' || path_has_dot_dot(root)) return std::string();
  std::vector<std::string> made = product_made_parents(product);
  if (!made.empty()) return made.back();
  return product->form.find(kMadeParents) ? std::string() : root;
}

// A product that may take some of the kept directories.
struct Taker {
  std::string name;       // to open it by
  std::string uppermost;  // as first read; it must be so still under the lock
  std::string outermost;  // the uppermost kept directory it takes; empty for none
};

// Records `taker.outermost` as the outermost directory made for the
// product, under its lock, when its records are still as they were read.
void take(const Taker &taker) {
  registry_product *product = registry_open_product_impl(taker.name.c_str());
  if (product == nullptr) return;
  try {
    if (registry_lock_product_impl(product, 1) == 0 && uppermost_own(product) == taker.uppermost)
      product_note_made_parents(product, taker.outermost);
  } catch (...) {
    // Memory ran out: released as it was read, unlocked, and not written.
    product->modified = 0;
    registry_close_product_impl(product);
    throw;
  }
  registry_close_product_impl(product);
}

}  // namespace

void product_note_made_parents(registry_product *product, const std::string &outermost) {
  store_attribute(product->form, kMadeParents, outermost.c_str());
  product->modified = 1;
}

std::vector<std::string> product_made_parents(const registry_product *product) {
  std::vector<std::string> parents;
  std::optional<XmlAttribute> made = product->form.find(kMadeParents);
  if (!made || product->paths_cut) return parents;
  std::string outermost = normal_path(made->value);
  std::string dir = normal_path(product->details.root);
  // Only what lies above the root, and never "/" itself; a ".." could
  // lead anywhere.
  if (path_has_dot_dot(outermost) || path_has_dot_dot(dir) || outermost.size() < 2 ||
      outermost[0] != '/' || dir.size() <= outermost.size() + 1 ||
      dir.compare(0, outermost.size(), outermost) != 0 || dir[outermost.size()] != '/')
    return parents;
  while (dir.size() > outermost.size()) {
    dir = directory_of(dir);
    parents.push_back(dir);
  }
  return parents;
}

void hand_over_made_parents(const std::vector<std::string> &kept) {
  if (kept.empty()) return;
  // Only the product element of each manifest is read: one start tag per
  // installed product, and only when a removal kept a made directory.
  std::vector<Taker> takers;
  for (const std::string &link : registry_links()) {
    // The removed product's own link, when it could not be deleted, leads
    // nowhere now; so may others, which are not to be read here either.
    if (registry_product_link_impl(link.c_str(), nullptr) != PRODUCT_LINK_MANIFEST) continue;
    std::string copy = link;
    std::string name = product_name_from_path_impl(copy.data());
    OwnedProduct product(load_product_element(link.c_str(), name.c_str()));
    if (!product) continue;
    std::string uppermost = uppermost_own(product.get());
    if (!uppermost.empty()) takers.push_back({name, uppermost, std::string()});
  }
  // `kept` runs upwards, each the parent of the one before, so a product
  // that took one lies right below the next one too.
  for (const std::string &dir : kept) {
    std::string directory = normal_path(dir);
    for (Taker &taker : takers) {
      const std::string &top = taker.outermost.empty() ? taker.uppermost : taker.outermost;
      if (directory_of(top) != directory) continue;
      taker.outermost = directory;
      break;
    }
  }
  for (const Taker &taker : takers)
    if (!taker.outermost.empty()) take(taker);
}

}  // namespace quarvel
