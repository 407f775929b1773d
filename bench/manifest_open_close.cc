// Opens the manifest given by its absolute path, walks every component,
// option and entry through the public accessors, and closes it: the work of
// loading and releasing a product, without the command around it.
//
//   manifest_open_close /abs/path/manifest.xml
#include <stdio.h>

#include "quarvel/quarvel.h"

int main(int argc, char **argv) {
  if (argc != 2 || argv[1][0] != '/') {
    fprintf(stderr, "usage: manifest_open_close /absolute/manifest.xml\n");
    return 2;
  }
  registry_product *product = registry_open_product(argv[1]);
  if (product == nullptr) return 1;
  unsigned long records = 0, kinds = 0;
  for (registry_component *c = product_first_component(product); c; c = component_next(c)) {
    ++records;
    for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
      ++records;
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        ++records;
        kinds += static_cast<unsigned long>(entry_get_kind(e)) + entry_get_mode(e);
      }
    }
  }
  // Printed so that the walk cannot be optimised away; before closing, so
  // that the stream's buffer is not allocated on top of the freed records
  // (glibc then consolidates every freed chunk, which is no part of closing).
  printf("%lu records (%lu)\n", records, kinds);
  fflush(stdout);
  return registry_close_product(product) == 0 ? 0 : 1;
}
