// Opens the manifest given by its absolute path, removes one component by
// its name and closes the product, which writes the manifest back: the
// work of an uninstaller that takes one component away, without the
// command around it.
//
//   component_remove_tool /abs/path/manifest.xml COMPONENT
#include <stdio.h>

#include "quarvel/quarvel.h"

int main(int argc, char **argv) {
  if (argc != 3 || argv[1][0] != '/') {
    fprintf(stderr, "usage: component_remove_tool /absolute/manifest.xml COMPONENT\n");
    return 2;
  }
  registry_product *product = registry_open_product(argv[1]);
  if (product == nullptr) return 1;
  registry_component *component = product_find_component(product, argv[2]);
  if (component == nullptr) {
    registry_close_product(product);
    return 1;
  }
  component_remove(component);
  return registry_close_product(product) == 0 ? 0 : 1;
}
