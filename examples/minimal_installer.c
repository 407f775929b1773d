#include <stdio.h>
#include <quarvel/quarvel.h>

/* minimal_installer ROOT UNINSTALLER LOCALE_DIR: records ROOT/bin
 * and ROOT/bin/tool, installed already, as the product "tool". */
int main(int argc, char **argv) {
  char bin[4096], tool[4096];
  if (argc != 4) return 2;
  snprintf(bin, sizeof bin, "%s/bin", argv[1]);
  snprintf(tool, sizeof tool, "%s/bin/tool", argv[1]);
  registry_product *product =
      registry_create_product("tool", argv[1], "A tool", "");
  if (product == NULL) return 1;
  registry_component *base = component_create(product, "base", "1.0");
  registry_option *files = option_create(base, "files");
  option_register_path(files, bin, NULL);  /* a directory */
  option_register_path(files, tool, NULL); /* a file and its MD5 */
  component_add_script(base, PHASE_POST_UNINSTALL, "bye", "echo bye\n");
  deploy_uninstaller(product, argv[2], argv[3]); /* ROOT/uninstall */
  return registry_close_product(product) == 0 ? 0 : 1; /* the manifest */
}
