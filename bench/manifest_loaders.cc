// Loads the manifest given by its absolute path, walks every record,
// optionally writes the manifest's text to memory as a write-back would,
// and releases the product.
//
//   manifest_loaders records [write] /abs/path/manifest.xml
#include <stdio.h>
#include <string.h>

#include <string>

#include "registry/registry.h"

int main(int argc, char **argv) {
  bool write = argc == 4 && strcmp(argv[2], "write") == 0;
  const char *path = argv[argc - 1];
  if ((argc != 3 && !write) || path[0] != '/' || strcmp(argv[1], "records") != 0) {
    fprintf(stderr, "usage: manifest_loaders records [write] /absolute/manifest.xml\n");
    return 2;
  }
  registry_product *product = quarvel::load_product(path, path);
  if (product == nullptr) return 1;
  unsigned long count = 0, kinds = 0;
  for (registry_component *c = product->components; c; c = c->next) {
    ++count;
    for (registry_option *o = c->options; o; o = o->next) {
      ++count;
      for (registry_entry *e = o->entries; e; e = e->next) {
        ++count;
        kinds += static_cast<unsigned long>(e->kind) + e->mode;
      }
    }
  }
  size_t written = 0;
  if (write) {
    const char *problem = nullptr;
    std::string text;
    if (!quarvel::emit_manifest(product, text, problem)) return 1;
    written = text.size();
  }
  printf("%lu records (%lu), %zu bytes written\n", count, kinds, written);
  fflush(stdout);
  quarvel::product_free(product);
  return 0;
}
