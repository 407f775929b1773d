// The C entry points for options. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "registry/originals.h"
#include "support/messages.h"

using quarvel::guard;
using quarvel::guard_void;

extern "C" {

// Passes calls on options to the matching _impl operations, first through C entry points and then
// through two C++ ones in namespace quarvel. When an operation throws, pointer results become null
// and int results become -1, while option_remove has no result to carry the failure. The two C++
// functions take references to C++ types and so stand outside the extern "C" block. They report
// under the names of the public operations they extend.
registry_option *option_create(registry_component *component, const char *name) {
  return guard<registry_option *>(__func__, nullptr,
                                  [&] { return quarvel::option_create_impl(component, name); });
}

registry_option *option_next(const registry_option *option) {
  return guard<registry_option *>(__func__, nullptr,
                                  [&] { return quarvel::option_next_impl(option); });
}

const char *option_name(const registry_option *option) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::option_name_impl(option); });
}

registry_entry *option_first_entry(const registry_option *option) {
  return guard<registry_entry *>(__func__, nullptr,
                                 [&] { return quarvel::option_first_entry_impl(option); });
}

registry_entry *option_find_entry(registry_option *option, const char *name) {
  return guard<registry_entry *>(__func__, nullptr,
                                 [&] { return quarvel::option_find_entry_impl(option, name); });
}

int option_size(registry_option *option) {
  // Failure is -1 and not 0, so an operation that threw is not read as an option of size nothing.
  return guard<int>(__func__, -1, [&] { return quarvel::option_size_impl(option); });
}

int option_visit_entries(registry_option *option, entry_visitor visitor) {
  // No context pointer goes with this visitor, unlike the one for option_finish_replace, so a
  // callback has to find its own state elsewhere.
  return guard<int>(__func__, -1,
                    [&] { return quarvel::option_visit_entries_impl(option, visitor); });
}

registry_entry *option_register_path(registry_option *option, const char *path, const char *md5) {
  return guard<registry_entry *>(
      __func__, nullptr, [&] { return quarvel::option_register_path_impl(option, path, md5); });
}

int option_unregister_path(registry_option *option, const char *path) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::option_unregister_path_impl(option, path); });
}

int option_add_package(registry_option *option, const char *name, const char *version, int revision,
                       int autoremove) {
  return guard<int>(__func__, -1, [&] {
    // revision and autoremove are both plain ints side by side; swapping them here would still
    // compile, so keep the order of the declaration in registry/api.h.
    return quarvel::option_add_package_impl(option, name, version, revision, autoremove);
  });
}

registry_entry *option_keep_original(registry_option *option, const char *path,
                                     const char *copy) {
  // The operation comes from registry/originals.h, not registry/api.h.
  return guard<registry_entry *>(
      __func__, nullptr, [&] { return quarvel::option_keep_original_impl(option, path, copy); });
}

void option_remove(registry_option *option) {
  guard_void(__func__, [&] { quarvel::option_remove_impl(option); });
}

int option_begin_replace(registry_option *option) {
  return guard<int>(__func__, -1, [&] { return quarvel::option_begin_replace_impl(option); });
}

int entry_mark_current(registry_entry *entry) {
  // Takes an entry yet stands among the options: registry/api.h declares its operation between
  // those that begin and finish a replace.
  return guard<int>(__func__, -1, [&] { return quarvel::entry_mark_current_impl(entry); });
}

int option_finish_replace(registry_option *option, replace_visitor visitor, void *context) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::option_finish_replace_impl(option, visitor, context); });
}

}  // extern "C"

namespace quarvel {

// The default for stamp is given in the declaration in registry/api.h and must not be repeated
// here, since C++ rejects a second default for the same parameter.
registry_entry *option_register_seen_path(registry_option *option, const char *path,
                                          const char *md5, const struct stat *seen,
                                          const FileStamp &stamp) {
  // The name is written out because __func__ would give option_register_seen_path. A failure is
  // thus reported as option_register_path, the name the public header uses.
  return guard<registry_entry *>("option_register_path", nullptr, [&] {
    return option_register_seen_path_impl(option, path, md5, seen, stamp);
  });
}

registry_entry *option_keep_known_original(registry_option *option, const char *path,
                                           const char *copy, const KeepKnown &known) {
  // As above, failures carry the public name, option_keep_original, whichever of the two functions
  // was called.
  return guard<registry_entry *>("option_keep_original", nullptr, [&] {
    return option_keep_known_original_impl(option, path, copy, known);
  });
}

}  // namespace quarvel
