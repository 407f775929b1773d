// The library's own operations behind the registry's C entry points (api_*.cc):
// the public header's signatures, each name with "_impl" added. They may
// throw; only the entry points are exported. Library code calls these,
// never the entry points: the guard belongs at the boundary alone, where
// an exception becomes the caller's failure result. A guarded name called
// from inside would turn a failure into a null result that the code around
// it goes on to use.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/file_stamp.h"

namespace quarvel {

const char *registry_base_impl(void);
const char *registry_first_product_impl(void);
const char *registry_next_product_impl(void);
registry_product *registry_open_product_impl(const char *name);
int registry_read_product_details_impl(const char *name, product_details *details);
int registry_product_link_impl(const char *name, const char **manifest);
int registry_list_products_impl(product_list_visitor visitor, void *context);
int registry_close_product_impl(registry_product *product);
int registry_lock_product_impl(registry_product *product, int wait);
registry_product *registry_create_product_impl(const char *name, const char *root, const char *desc,
                                               const char *update_url);
int registry_remove_product_impl(registry_product *product);
int registry_find_owners_impl(const char *const *paths, size_t count, const char *except_manifest,
                              owner_visitor visitor, void *context);
int registry_forget_product_impl(const char *name, bookkeeping_visitor removed, void *context);
// `claimed`, when given, gets the kept originals that are passed over
// because a record that stays names them too.
int product_visit_bookkeeping_impl(registry_product *product, bookkeeping_visitor visitor,
                                   void *context, std::vector<std::string> *claimed = nullptr);
const char *xml_escape_impl(const char *text);
char *product_name_from_path_impl(char *path);
const product_details *product_get_details_impl(const registry_product *product);
registry_component *product_first_component_impl(const registry_product *product);
registry_component *product_default_component_impl(const registry_product *product);
registry_component *product_find_component_impl(const registry_product *product, const char *name);
registry_entry *product_find_entry_impl(const char *path, registry_product *product);
int product_remove_package_impl(registry_product *product);
int product_check_trust_impl(const registry_product *product, const registry_component *component);
registry_component *component_create_impl(registry_product *product, const char *name,
                                          const char *version);
registry_component *component_next_impl(const registry_component *component);
const char *component_name_impl(const registry_component *component);
const char *component_version_impl(const registry_component *component);
int component_is_default_impl(const registry_component *component);
const char *component_update_url_impl(const registry_component *component);
registry_option *component_first_option_impl(const registry_component *component);
registry_option *component_find_option_impl(const registry_component *component, const char *name);
void component_set_default_impl(registry_component *component);
void component_set_version_impl(registry_component *component, const char *version);
void component_set_update_url_impl(registry_component *component, const char *url);
int component_size_impl(registry_component *component);
void component_remove_impl(registry_component *component);
int component_visit_bookkeeping_impl(registry_component *component, bookkeeping_visitor visitor,
                                     void *context, std::vector<std::string> *claimed = nullptr);
registry_entry *component_first_script_impl(const registry_component *component);
registry_option *option_create_impl(registry_component *component, const char *name);
registry_option *option_next_impl(const registry_option *option);
const char *option_name_impl(const registry_option *option);
registry_entry *option_first_entry_impl(const registry_option *option);
registry_entry *option_find_entry_impl(registry_option *option, const char *name);
int option_size_impl(registry_option *option);
int option_visit_entries_impl(registry_option *option, entry_visitor visitor);
registry_entry *option_register_path_impl(registry_option *option, const char *path,
                                          const char *md5);
int option_unregister_path_impl(registry_option *option, const char *path);
int option_add_package_impl(registry_option *option, const char *name, const char *version,
                            int revision, int autoremove);
void option_remove_impl(registry_option *option);
int option_begin_replace_impl(registry_option *option);
int entry_mark_current_impl(registry_entry *entry);
int option_finish_replace_impl(registry_option *option, replace_visitor visitor, void *context);
registry_entry *entry_next_impl(const registry_entry *entry);
int entry_get_kind_impl(const registry_entry *entry);
unsigned int entry_get_mode_impl(const registry_entry *entry);
int entry_is_patched_impl(const registry_entry *entry);
int entry_is_preexisting_impl(const registry_entry *entry);
int entry_is_config_impl(const registry_entry *entry);
int entry_get_phase_impl(const registry_entry *entry);
const char *entry_attribute_impl(const registry_entry *entry, const char *name);
const unsigned char *entry_digest_impl(const registry_entry *entry);
registry_option *entry_option_impl(const registry_entry *entry);
registry_component *entry_component_impl(const registry_entry *entry);
registry_product *entry_product_impl(const registry_entry *entry);
const char *entry_path_impl(const registry_entry *entry);
registry_entry *entry_register_impl(registry_option *option, const char *path, const char *md5);
registry_entry *entry_refresh_impl(registry_option *option, registry_entry *entry, const char *md5,
                                   const FileStamp &stamp = FileStamp());
void entry_set_mode_impl(registry_entry *entry, unsigned int mode);
void entry_set_patched_impl(registry_entry *entry, int patched);
void entry_set_preexisting_impl(registry_entry *entry, int preexisting);
void entry_set_config_impl(registry_entry *entry, int config);
// Records on a preexisting entry the whole path that the command moved its
// item from (attribute "moved-from"), so that a removal can move it back.
void entry_set_moved_from_impl(registry_entry *entry, const char *from);
// Marks a preexisting entry whose item the command did not make but moved
// or linked to its path, or reached by a name that led elsewhere before
// (attribute "moved-in"): the user's, which the installer did not change.
void entry_set_moved_in_impl(registry_entry *entry, int moved_in);
// Records on an entry with a kept original the registry name of the product
// that recorded the item as its own when the copy was taken (attribute
// "original-owner"): the copy is that product's item, not the user's, and
// a removal puts it back only while some product still records the path.
void entry_set_original_owner_impl(registry_entry *entry, const char *product);
// Marks a preexisting directory that the installer did not change itself,
// recorded for the user's items that it holds (attribute "untouched"), or
// takes the mark away; a removal leaves such a directory without a word.
void entry_set_untouched_impl(registry_entry *entry, int untouched);
int entry_remove_impl(registry_entry *entry);
char *path_expand_impl(const registry_product *product, const char *path, char *buffer, int width);

// Beside the public operations, for a caller that has looked at the item
// already (the quarvel command, whose workers lstat each path as they
// digest it): option_register_path and entry_register with `seen`, that
// lstat, in place of a look of their own; null looks as they do. `stamp`
// is the file's stamp that the caller took when it read the file for
// `md5` (support/file_stamp.h), kept with that digest.
registry_entry *option_register_seen_path_impl(registry_option *option, const char *path,
                                               const char *md5, const struct stat *seen,
                                               const FileStamp &stamp = FileStamp());
registry_entry *entry_register_seen_impl(registry_option *option, const char *path, const char *md5,
                                         const struct stat *seen,
                                         const FileStamp &stamp = FileStamp());
// A file entry's stamp (none for every other kind): what the uninstaller
// compares before it reads a file it deletes.
FileStamp entry_stamp(const registry_entry *entry);
// The one guarded entry point that is not exported: the command links the
// library's objects.
registry_entry *option_register_seen_path(registry_option *option, const char *path,
                                          const char *md5, const struct stat *seen,
                                          const FileStamp &stamp = FileStamp());
const char *path_relative_to_root_impl(const registry_product *product, const char *path);
int component_add_script_impl(registry_component *component, script_phase phase, const char *name,
                              const char *body);
int option_add_script_impl(registry_option *option, script_phase phase, const char *name,
                           const char *body);
int component_add_script_file_impl(registry_component *component, script_phase phase,
                                   const char *name, const char *file);
int option_add_script_file_impl(registry_option *option, script_phase phase, const char *name,
                                const char *file);
int component_remove_script_impl(registry_component *component, const char *name);
int run_script_impl(registry_product *product, const char *name);
int run_phase_scripts_impl(registry_component *component, script_phase phase);
int component_visit_scripts_impl(registry_component *component, script_phase phase,
                                 script_visitor visitor, void *context);
const char *product_script_path_impl(const registry_product *product, const char *name);
const char *quarvel_version_impl(void);
int version_compare_impl(const char *a, const char *b);

}  // namespace quarvel
