// Creating products, components and options, and editing their values.
// Every edit changes the record and the form of its element together and
// marks the product modified.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/forms.h"
#include "registry/locations.h"
#include "registry/lock.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/text.h"

namespace quarvel {

namespace {

void set_attribute(ElementForm &form, const char *name, const char *value) {
  store_attribute(form, name, value);
}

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
      report("Could not create product %s: a product of that name is installed already (%s)",
             name, at.c_str());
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
  set_attribute(element, "name", name);
  if (desc != nullptr) {
    copy_cut(d.desc, sizeof d.desc, desc);
    set_attribute(element, "desc", desc);
  }
  char version[32];
  format_cut(version, sizeof version, "%d.%d", 1, 0);
  set_attribute(element, "xmlversion", version);
  copy_cut(d.root, sizeof d.root, root);
  set_attribute(element, "root", root);
  copy_cut(d.update_url, sizeof d.update_url, update_url);
  set_attribute(element, "update_url", update_url ? update_url : "");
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

registry_component *component_create_impl(registry_product *product, const char *name,
                                          const char *version) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (version == nullptr) version = "";
  Unlinked<registry_component> held(component_new(product));
  registry_component *component = held.get();
  component->position = place_last(product, component->form, "component");
  ElementForm &element = component->form;
  component->name = name;
  component->version = version;
  component->is_default = product->default_component == nullptr;
  set_attribute(element, "name", name);
  set_attribute(element, "version", version);
  if (component->is_default) set_attribute(element, "default", "yes");
  if (component->is_default) product->default_component = component;
  component_push_front(product, held.release());
  product->modified = 1;
  return component;
}

void component_set_default_impl(registry_component *component) {
  registry_product *product = component->product;
  if (product->default_component != nullptr) {
    set_attribute(product->default_component->form, "default", "");
    product->default_component->is_default = 0;
  }
  set_attribute(component->form, "default", "yes");
  component->is_default = 1;
  product->default_component = component;
  product->modified = 1;
}

void component_set_version_impl(registry_component *component, const char *version) {
  if (version == nullptr) version = "";
  set_attribute(component->form, "version", version);
  component->version = version;
  component->product->modified = 1;
}

void component_set_update_url_impl(registry_component *component, const char *url) {
  set_attribute(component->form, "update_url", url ? url : "");
  if (url != nullptr)
    component->update_url = url;
  else
    component->update_url.reset();
  component->product->modified = 1;
}

registry_option *option_create_impl(registry_component *component, const char *name) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  Unlinked<registry_option> held(option_new(component));
  registry_option *option = held.get();
  option->position = place_last(component->product, option->form, "option");
  option->name = name;
  set_attribute(option->form, "name", name);
  option_push_front(component, held.release());
  component->product->modified = 1;
  return option;
}

// A component's own scripts are no installed items: they have no mode and
// are never patched, so these leave them alone.
void entry_set_mode_impl(registry_entry *entry, unsigned int mode) {
  if (entry->option == nullptr) return;
  entry->mode = mode;
  // With no other attribute after it, the mode is held by the record
  // alone, as a loaded entry's is: written the same, "%04o" after any md5.
  if (entry->form.attributes.empty()) {
    entry->form.derived |= ElementForm::kDerivedMode;
  } else {
    char text[20];
    format_cut(text, sizeof text, "%04o", mode);
    set_attribute(editable_form(entry), "mode", text);
  }
  entry->option->component->product->modified = 1;
}

void entry_set_patched_impl(registry_entry *entry, int patched) {
  if (entry->option == nullptr) return;
  entry->patched = patched ? 1 : 0;
  set_attribute(editable_form(entry), "patched", patched ? "yes" : "no");
  entry->option->component->product->modified = 1;
}

namespace {

// Sets a yes-or-no mark of an entry and its attribute. The attribute is
// written only while the mark is set, so that manifests of installers that
// never mark anything stay as they were.
void set_mark(registry_entry *entry, uint8_t &field, const char *attribute, int value) {
  uint8_t mark = value ? 1 : 0;
  if (field == mark) return;
  field = mark;
  if (mark)
    set_attribute(editable_form(entry), attribute, "yes");
  else
    remove_attribute(editable_form(entry), attribute);
  entry->option->component->product->modified = 1;
}

}  // namespace

// Only items are marked: a package or a script is the product's by nature.
void entry_set_preexisting_impl(registry_entry *entry, int preexisting) {
  if (entry->option == nullptr || entry->kind == ENTRY_RPM || entry->kind == ENTRY_SCRIPT) return;
  set_mark(entry, entry->preexisting, "preexisting", preexisting);
}

// Only files hold configuration.
void entry_set_config_impl(registry_entry *entry, int config) {
  if (entry->option == nullptr || entry->kind != ENTRY_FILE) return;
  set_mark(entry, entry->config, "config", config);
}

}  // namespace quarvel
