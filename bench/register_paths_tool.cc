// Registers every entry of a list of paths, one by one, into a new product
// and closes it (which writes the manifest); with --move, registers them
// all a second time into another option, which moves each one.
//
//   register_paths_tool [--move] NAME ROOT LIST
//
// LIST holds one full path per line. The digests are passed in, so that the
// time is the registry's own work and one lstat per path, not reading files.
// HOME must point at a scratch directory.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"

int main(int argc, char **argv) {
  bool move = argc > 1 && strcmp(argv[1], "--move") == 0;
  int arg = move ? 2 : 1;
  if (arg + 3 != argc) {
    fprintf(stderr, "usage: register_paths_tool [--move] NAME ROOT LIST\n");
    return 2;
  }
  const char *name = argv[arg], *root = argv[arg + 1], *list = argv[arg + 2];

  std::vector<std::string> paths;
  FILE *in = fopen(list, "r");
  if (in == nullptr) {
    perror(list);
    return 1;
  }
  char line[4096];
  while (fgets(line, sizeof line, in) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0] != '\0') paths.push_back(line);
  }
  fclose(in);

  registry_product *product = registry_create_product(name, root, "benchmark", "");
  if (product == nullptr) return 1;
  registry_component *component = component_create(product, "main", "1.0");
  registry_option *first = option_create(component, "first");
  registry_option *second = option_create(component, "second");
  const char *md5 = "d41d8cd98f00b204e9800998ecf8427e";
  size_t missing = 0;
  for (const std::string &path : paths)
    if (option_register_path(first, path.c_str(), md5) == nullptr) ++missing;
  if (move)
    for (const std::string &path : paths)
      if (option_register_path(second, path.c_str(), md5) == nullptr) ++missing;
  if (missing != 0) fprintf(stderr, "%zu paths could not be registered\n", missing);
  return registry_close_product(product) == 0 && missing == 0 ? 0 : 1;
}
