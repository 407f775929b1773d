// Creating components and options, and editing the values of a product's
// records (the product itself is created in product_lifecycle.cc).
// Every edit changes the record and the form of its element together and
// marks the product modified.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "registry/api.h"
#include "registry/forms.h"
#include "registry/locations.h"
#include "registry/manifest_io.h"
#include "registry/originals.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/messages.h"
#include "support/text.h"

namespace quarvel {

namespace {

void set_attribute(ElementForm &form, const char *name, const char *value) {
  store_attribute(form, name, value);
}

}  // namespace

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
  // The product's own directory is no longer one the installer left alone.
  if (!preexisting) entry_set_untouched_impl(entry, 0);
}

// Only a directory of the user's can have been left alone for what it holds.
void entry_set_untouched_impl(registry_entry *entry, int untouched) {
  if (entry->option == nullptr) return;
  bool marked = entry_attribute_impl(entry, "untouched") != nullptr;
  bool mark = untouched && entry->preexisting && entry->kind == ENTRY_DIRECTORY;
  if (mark == marked) return;
  if (mark)
    set_attribute(editable_form(entry), "untouched", "yes");
  else
    remove_attribute(editable_form(entry), "untouched");
  entry->option->component->product->modified = 1;
}

// Only an item that was there before can have been moved from elsewhere.
void entry_set_moved_from_impl(registry_entry *entry, const char *from) {
  if (entry->option == nullptr || from == nullptr || !entry->preexisting) return;
  set_attribute(editable_form(entry), "moved-from", from);
  entry->option->component->product->modified = 1;
}

void entry_set_moved_in_impl(registry_entry *entry, int moved_in) {
  if (entry->option == nullptr || !moved_in || !entry->preexisting) return;
  set_attribute(editable_form(entry), "moved-in", "yes");
  entry->option->component->product->modified = 1;
}

void entry_set_original_owner_impl(registry_entry *entry, const char *product) {
  if (entry->option == nullptr || product == nullptr || !entry_has_original_impl(entry)) return;
  set_attribute(editable_form(entry), "original-owner", product);
  entry->option->component->product->modified = 1;
}

// Only files hold configuration.
void entry_set_config_impl(registry_entry *entry, int config) {
  if (entry->option == nullptr || entry->kind != ENTRY_FILE) return;
  set_mark(entry, entry->config, "config", config);
}

}  // namespace quarvel
