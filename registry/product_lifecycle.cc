// A product's lifecycle: creating it, opening it, closing it (written back
// when it changed) and removing it with its bookkeeping. What the steps
// share lives with their subjects: the registry's links in
// installed_products.cc, the write-back in manifest_write.cc, the
// bookkeeping's removal in remove.cc.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/forms.h"
#include "registry/locations.h"
#include "registry/lock.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "registry/trust.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/text.h"

namespace quarvel {

namespace {

// A product's name is the name of two files ("NAME.xml" in the registry
// directory and in the manifest directory) and is found again by cutting
// ".xml" off the link's name: a name that holds a '/' or ".xml", or a
// control character, or that does not fit the name field, would be found
// as another name or not at all. False, with errno and a message, for
// such a name.
bool usable_product_name(const char *name) {
  const char *problem = nullptr;
  int error = EINVAL;
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    problem = "a product name must be a plain file name";
  } else if (strchr(name, '/') != nullptr) {
    problem = "a product name cannot hold \"/\"";
  } else if (strstr(name, ".xml") != nullptr) {
    problem = "a product name cannot hold \".xml\"";
  } else if (strlen(name) >= sizeof(product_details{}.name)) {
    problem = "a product name has at most 63 bytes";
    error = ENAMETOOLONG;
  } else {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
      if (*p < 0x20 || *p == 0x7f) {
        problem = "a product name cannot hold control characters";
        error = EILSEQ;
        break;
      }
  }
  if (problem == nullptr) return true;
  report("Could not create product \"%s\": %s", name, problem);
  errno = error;
  return false;
}

// A root that does not fit its field would be read back cut: another
// directory. So would the manifest's path below it, and the product would
// be written to another file than the one its link names.
bool usable_root(const char *root, const char *name) {
  if (strlen(root) < sizeof(product_details{}.root) &&
      manifest_path(root, name).size() < sizeof(product_details{}.manifest_file))
    return true;
  report("Could not create a product in %s: %s", root, strerror(ENAMETOOLONG));
  errno = ENAMETOOLONG;
  return false;
}

// The link of an installed product that opening `name` would find (letter
// case ignored), or empty.
std::string installed_link(const char *name) {
  for (const std::string &link : registry_links()) {
    std::string copy = link;
    if (strcasecmp(product_name_from_path_impl(copy.data()), name) == 0) return link;
  }
  return std::string();
}

}  // namespace

// Creating a product claims its name under the registry's lock for that
// name: two installers that create one name at once would otherwise both
// succeed, and the second link would hide the first manifest, left behind.
// The manifest is written before its link is made, so that no failure (a
// full disk) leaves a link that leads nowhere; the link then makes the
// product installed in one step.
registry_product *registry_create_product_impl(const char *name, const char *root, const char *desc,
                                               const char *update_url) {
  if (name == nullptr || root == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (!usable_product_name(name) || !usable_root(root, name)) return nullptr;
  // A relative root names another directory from every other working
  // directory, and the link to its manifest would lead nowhere.
  if (root[0] != '/') {
    report("Could not create product %s: its root %s is not an absolute path", name, root);
    errno = EINVAL;
    return nullptr;
  }
  const char *home = home_directory();
  if (home == nullptr) {
    report("Could not create product %s: the home directory is unknown", name);
    return nullptr;
  }
  // Whole paths: cut ones would link and make other places than these.
  mkdir(zubo_directory(home).c_str(), 0700);
  mkdir(installed_directory(home).c_str(), 0700);
  const std::string registry_dir = registry_directory();
  mkdir(registry_dir.c_str(), 0700);

  std::string lock_path;
  UniqueFd lock = lock_registry_name(registry_dir, name, &lock_path);
  if (!lock) {
    int error = errno;
    report("Could not lock the registry for product %s: %s", name, strerror(error));
    errno = error;
    return nullptr;
  }
  struct Unlock {
    std::string &path;
    UniqueFd &fd;
    ~Unlock() { unlock_manifest_file(path, fd); }
  } unlock{lock_path, lock};

  // An installed product keeps its name. Only the link of one that can no
  // longer be read (its manifest gone or damaged) gives way.
  const std::string existing = installed_link(name);
  if (!existing.empty()) {
    registry_product *installed = load_product(existing.c_str(), name);
    if (installed != nullptr) {
      std::string at = installed->details.manifest_file;
      product_free(installed);
      report("Could not create product %s: a product of that name is installed already (%s)", name,
             at.c_str());
      errno = EEXIST;
      return nullptr;
    }
    warn("Replacing the registry link %s: the product it leads to cannot be read",
         existing.c_str());
    unlink(existing.c_str());
  }

  mkdir(manifest_directory(root).c_str(), 0755);
  const std::string link = registry_link(registry_dir, name);
  const std::string manifest = manifest_path(root, name);
  mkdir(scripts_directory(root).c_str(), 0755);

  // Released here if anything below throws (a failed allocation), until it
  // is handed to the caller.
  OwnedProduct owner(product_new());
  registry_product *product = owner.get();
  product->modified = 1;
  ElementForm &element = product->form;
  element.name = "product";

  product_details &d = product->details;
  copy_cut(d.name, sizeof d.name, name);
  store_attribute(element, "name", name);
  if (desc != nullptr) {
    copy_cut(d.desc, sizeof d.desc, desc);
    store_attribute(element, "desc", desc);
  }
  char version[32];
  format_cut(version, sizeof version, "%d.%d", 1, 0);
  store_attribute(element, "xmlversion", version);
  copy_cut(d.root, sizeof d.root, root);
  store_attribute(element, "root", root);
  copy_cut(d.update_url, sizeof d.update_url, update_url);
  store_attribute(element, "update_url", update_url ? update_url : "");
  copy_cut(d.manifest_file, sizeof d.manifest_file, manifest.c_str());

  // The product as created is its first manifest; closing writes the rest.
  if (product_write_back(product) != 0) {
    int error = errno;
    owner.reset();
    errno = error;
    return nullptr;
  }
  if (symlink(manifest.c_str(), link.c_str()) != 0)
    report("Could not create symlink : %s", link.c_str());
  return owner.release();
}

registry_product *registry_open_product_impl(const char *name) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (name[0] == '/') return load_product(name, name);

  std::string link = installed_link_for(name);
  return link.empty() ? nullptr : load_product(link.c_str(), name);
}

int registry_close_product_impl(registry_product *product) {
  if (product == nullptr) return 0;
  // Released whatever happens, a failed allocation in the write-back too.
  struct Release {
    registry_product *product;
    ~Release() {
      product_unlock(product);
      product_free(product);
    }
  } release{product};
  return product->modified ? product_write_back(product) : 0;
}

int registry_remove_product_impl(registry_product *product) {
  if (product == nullptr) return 0;  // nothing to remove, as closing none closes nothing
  // Judged before anything is deleted; an allocation that fails meanwhile
  // still releases the product.
  bool trusted = false;
  {
    OwnedProduct hold(product);
    trusted = product_trusted(product, ScriptScope::kAll, ScriptUse::kDelete);
    hold.release();
  }
  if (!trusted) {
    // Released as it is, without deleting or writing anything.
    product_free(product);
    errno = EPERM;
    return -1;
  }
  // Released without writing back, whatever `modified` says: the manifest
  // is gone. Releasing lets go of the lock. Also when an allocation fails
  // half-way.
  struct Release {
    registry_product *product;
    ~Release() {
      product->lock_path.clear();
      product_free(product);
    }
  } release{product};
  bool removed = delete_bookkeeping(product);
  if (product->paths_cut) {
    report("Could not remove the registry files of %s: %s", product->details.name,
           strerror(ENAMETOOLONG));
    removed = false;
  }
  return removed ? 0 : -1;
}

}  // namespace quarvel
