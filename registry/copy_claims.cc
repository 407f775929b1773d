// Which kept originals records still name (registry/copy_claims.h).
#include "registry/copy_claims.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "registry/locations.h"
#include "registry/manifest_io.h"
#include "registry/originals.h"
#include "registry/records.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/resources.h"

namespace quarvel {

namespace {

// Whether the two paths lead to one file or directory.
bool same_object(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The names of the copies that `product`'s entries name, those that stay
// when `staying` is given.
void add_names(const registry_product *product,
               const std::function<bool(const registry_entry *)> &staying,
               std::unordered_set<std::string> &names) {
  KeptOriginal kept;
  for (const registry_component *c = product->components; c; c = c->next)
    for (const registry_option *o = c->options; o; o = o->next)
      for (const registry_entry *e = o->entries; e; e = e->next) {
        if (e->form.attributes.empty() || (staying && !staying(e))) continue;
        if (kept_original(e, kept)) names.insert(std::string(base_name(kept.copy)));
      }
}

}  // namespace

CopyClaims::CopyClaims(const registry_product *product,
                       std::function<bool(const registry_entry *)> staying)
    : product_(product), staying_(std::move(staying)) {}

bool CopyClaims::claimed(const std::string &copy) {
  if (!read_) read_others();
  return all_claimed_ || names_.count(std::string(base_name(copy))) != 0;
}

void CopyClaims::read_others() {
  read_ = true;
  if (staying_) add_names(product_, staying_, names_);
  const product_details &d = product_->details;
  std::string own = originals_directory(d.root);
  std::string dir = manifest_directory(d.root);
  DirPtr listing(opendir(dir.c_str()));
  if (!listing) return;
  std::vector<std::string> manifests;
  while (struct dirent *e = readdir(listing.get())) {
    std::string_view name = e->d_name;
    // Lock files and a write-back's temporaries begin with a dot.
    if (name.empty() || name[0] == '.' || name.size() <= 4 ||
        name.substr(name.size() - 4) != ".xml")
      continue;
    std::string path = join_path(dir, std::string(name));
    if (path == d.manifest_file || same_object(d.manifest_file, path.c_str())) continue;
    manifests.push_back(std::move(path));
  }
  for (const std::string &path : manifests) {
    OwnedProduct other(load_product(path.c_str(), path.c_str()));
    if (!other) {
      warn("Keeping the kept originals in %s: the manifest %s, which may name them, cannot be "
           "read",
           own.c_str(), path.c_str());
      all_claimed_ = true;
      return;
    }
    // Its copies are in its own root's directory of originals.
    if (same_object(originals_directory(other->details.root).c_str(), own.c_str()))
      add_names(other.get(), nullptr, names_);
  }
}

}  // namespace quarvel
