/*
 * A program outside the tree that uses the installed quarvel package:
 *
 *   consumer ROOT
 *
 * It installs one file into ROOT (which must exist), records it in a new
 * product "consumer" (registry below $HOME), closes the product, which
 * writes the manifest, and opens it again by name to check what was kept.
 * Prints the library's version beside the headers' and then the manifest's
 * path on success; any failure exits non-zero.
 */
#include <stdio.h>
#include <string.h>

#include <quarvel/quarvel.h>

static int fail(const char *what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  char path[4096];
  FILE *file;
  registry_product *product;
  registry_component *component;
  registry_option *option;
  registry_entry *entry;

  if (argc != 2) return fail("usage: consumer ROOT");
  printf("quarvel %s, headers %d.%d.%d\n", quarvel_version(), QUARVEL_VERSION_MAJOR,
         QUARVEL_VERSION_MINOR, QUARVEL_VERSION_PATCH);
  snprintf(path, sizeof path, "%s/tool.txt", argv[1]);
  file = fopen(path, "w");
  if (file == NULL) return fail("cannot write tool.txt");
  fputs("abc", file);
  fclose(file);

  product = registry_create_product("consumer", argv[1], "A consumer", "https://example.com");
  if (product == NULL) return fail("registry_create_product");
  component = component_create(product, "main", "2.1");
  option = component ? option_create(component, "files") : NULL;
  if (option == NULL) return fail("component_create or option_create");
  if (option_register_path(option, path, NULL) == NULL) return fail("option_register_path");
  if (registry_close_product(product) != 0) return fail("registry_close_product");

  product = registry_open_product("CONSUMER");
  if (product == NULL) return fail("registry_open_product");
  component = product_find_component(product, "main");
  option = component ? component_find_option(component, "files") : NULL;
  entry = option ? option_first_entry(option) : NULL;
  if (entry == NULL || entry_get_kind(entry) != ENTRY_FILE) return fail("entry not kept");
  if (strcmp(entry_path(entry), path) != 0) return fail("entry path differs");
  /* MD5 of "abc". */
  if (strcmp(digest_to_hex(entry_digest(entry)), "900150983cd24fb0d6963f7d28e17f72") != 0)
    return fail("digest differs");
  if (!component_is_default(component) || strcmp(component_version(component), "2.1") != 0)
    return fail("component differs");
  printf("%s\n", product_get_details(product)->manifest_file);
  return registry_close_product(product) == 0 ? 0 : 1;
}
