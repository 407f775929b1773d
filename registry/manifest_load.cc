// Reading a manifest: the product's records (registry/manifest_stream.cc)
// and the details of its product element.
#include <stdio.h>

#include <optional>
#include <string>

#include "registry/api.h"
#include "registry/forms.h"
#include "registry/locations.h"
#include "registry/manifest_io.h"
#include "registry/manifest_stream.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/messages.h"
#include "support/text.h"

namespace quarvel {

namespace {

// The product element's details, as every way of reading a manifest gives
// them, with the warning about a manifest of a later version. True when the
// root or the manifest path did not fit its field.
template <typename Attribute>
bool read_details(Attribute attribute, const char *argument, product_details &d) {
  copy_cut(d.name, sizeof d.name, attribute("name").c_str());
  copy_cut(d.desc, sizeof d.desc, attribute("desc").c_str());
  std::string root_path = attribute("root");
  copy_cut(d.root, sizeof d.root, root_path.c_str());
  copy_cut(d.update_url, sizeof d.update_url, attribute("update_url").c_str());
  std::string manifest = argument[0] == '/' ? std::string(argument) : manifest_path(d.root, d.name);
  copy_cut(d.manifest_file, sizeof d.manifest_file, manifest.c_str());

  int major = 0, minor = 0;
  std::string version = attribute("xmlversion");
  if (sscanf(version.c_str(), "%d.%d", &major, &minor) < 2) {
    // A number that cannot be read counts as 0; sscanf leaves it alone.
  }
  if (major > 1 || (major == 1 && minor > 0))
    warn(
        "Warning: This XML file was generated with a later version of quarvel (%d.%d).\n"
        "Problems may occur.",
        major, minor);
  return root_path.size() >= sizeof d.root || manifest.size() >= sizeof d.manifest_file;
}

// Reads the manifest into a new product, or only its product element.
registry_product *read_manifest(const char *file, const char *argument, bool product_element_only,
                                const EntryProbe *probe, bool *probe_stopped) {
  ManifestInput input;
  if (!input.open(file)) return nullptr;
  OwnedProduct owner(product_new());
  registry_product *product = owner.get();
  StreamRequest request{file, product_element_only, probe};
  bool stopped = false;
  if (!stream_records(input, request, product, &stopped)) {
    if (probe_stopped != nullptr) *probe_stopped = stopped;
    return nullptr;
  }
  product->source = file;
  product->opened_as = argument;
  product->source_known = input.regular();
  product->source_stat = input.status();
  const ElementForm &root = product->form;
  std::string refused;
  auto attribute = [&](const char *name) -> std::string {
    std::optional<XmlAttribute> a = root.find(name);
    if (!a) return std::string();
    // Decoded as the records are.
    if (!is_marked(root, name)) return std::string(a->value);
    std::string plain;
    if (!mark_decode(a->c_value(), plain) && refused.empty()) refused = name;
    return plain;
  };
  product->paths_cut = read_details(attribute, argument, product->details);
  if (!refused.empty()) {
    report("%s: a value marked as encoded (%s) is not in the encoded form", file, refused.c_str());
    return nullptr;
  }
  return owner.release();
}

}  // namespace

registry_product *load_product(const char *file, const char *argument, const EntryProbe *probe,
                               bool *probe_stopped) {
  if (probe_stopped != nullptr) *probe_stopped = false;
  return read_manifest(file, argument, false, probe, probe_stopped);
}

int load_product_details(const char *file, const char *argument, product_details *details) {
  OwnedProduct product(read_manifest(file, argument, true, nullptr, nullptr));
  if (!product) {
    errno = EINVAL;
    return -1;
  }
  *details = product->details;
  return 0;
}

}  // namespace quarvel
