// The C entry points for entries. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "registry/api.h"
#include "registry/originals.h"
#include "support/messages.h"

using quarvel::guard;
using quarvel::guard_void;

extern "C" {

// Hands each call on an entry to the operation of the same name plus _impl, with the arguments
// unchanged, and returns what that operation returns. No state is kept here. The second argument
// to guard is what the caller gets when the operation throws: null for pointers, otherwise a value
// picked for each query. __func__ is passed from outside the closure because inside a lambda it
// would name the closure's call operator, not the entry point. The closures capture by reference,
// which holds because guard needs their result before the entry point returns.
registry_entry *entry_next(const registry_entry *entry) {
  return guard<registry_entry *>(__func__, nullptr,
                                 [&] { return quarvel::entry_next_impl(entry); });
}

int entry_get_kind(const registry_entry *entry) {
  // A throw gives ENTRY_NONE, so a switch over kinds has to handle that value as well as the real
  // ones.
  return guard<int>(__func__, ENTRY_NONE, [&] { return quarvel::entry_get_kind_impl(entry); });
}

unsigned int entry_get_mode(const registry_entry *entry) {
  return guard<unsigned int>(__func__, 0u, [&] { return quarvel::entry_get_mode_impl(entry); });
}

int entry_is_patched(const registry_entry *entry) {
  // Failure gives 0, the same as a plain "no". If the operation throws, a caller that tests only
  // the result takes the entry for unpatched; errno tells the two apart. The other yes-or-no
  // queries below work the same way.
  return guard<int>(__func__, 0, [&] { return quarvel::entry_is_patched_impl(entry); });
}

int entry_is_preexisting(const registry_entry *entry) {
  return guard<int>(__func__, 0, [&] { return quarvel::entry_is_preexisting_impl(entry); });
}

int entry_is_config(const registry_entry *entry) {
  return guard<int>(__func__, 0, [&] { return quarvel::entry_is_config_impl(entry); });
}

int entry_has_original(const registry_entry *entry) {
  // Its operation is not declared in registry/api.h with the others, which is what the include of
  // registry/originals.h is for.
  return guard<int>(__func__, 0, [&] { return quarvel::entry_has_original_impl(entry); });
}

int entry_get_phase(const registry_entry *entry) {
  // Unlike the flag queries, failure here is -1, so it cannot be mistaken for a phase numbered 0.
  return guard<int>(__func__, -1, [&] { return quarvel::entry_get_phase_impl(entry); });
}

const char *entry_attribute(const registry_entry *entry, const char *name) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::entry_attribute_impl(entry, name); });
}

const unsigned char *entry_digest(const registry_entry *entry) {
  return guard<const unsigned char *>(__func__, nullptr,
                                      [&] { return quarvel::entry_digest_impl(entry); });
}

registry_option *entry_option(const registry_entry *entry) {
  return guard<registry_option *>(__func__, nullptr,
                                  [&] { return quarvel::entry_option_impl(entry); });
}

registry_component *entry_component(const registry_entry *entry) {
  return guard<registry_component *>(__func__, nullptr,
                                     [&] { return quarvel::entry_component_impl(entry); });
}

registry_product *entry_product(const registry_entry *entry) {
  return guard<registry_product *>(__func__, nullptr,
                                   [&] { return quarvel::entry_product_impl(entry); });
}

const char *entry_path(const registry_entry *entry) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::entry_path_impl(entry); });
}

registry_entry *entry_register(registry_option *option, const char *path, const char *md5) {
  return guard<registry_entry *>(__func__, nullptr,
                                 [&] { return quarvel::entry_register_impl(option, path, md5); });
}

registry_entry *entry_refresh(registry_option *option, registry_entry *entry, const char *md5) {
  // The operation also takes a file stamp, which this C signature has no room for. The default, an
  // empty FileStamp, goes in, so a refresh made through here brings a digest without a stamp.
  return guard<registry_entry *>(__func__, nullptr,
                                 [&] { return quarvel::entry_refresh_impl(option, entry, md5); });
}

void entry_set_mode(registry_entry *entry, unsigned int mode) {
  // With no return value, a failed setter shows itself only through errno and the message. The
  // same goes for the three setters after it.
  guard_void(__func__, [&] { quarvel::entry_set_mode_impl(entry, mode); });
}

void entry_set_patched(registry_entry *entry, int patched) {
  guard_void(__func__, [&] { quarvel::entry_set_patched_impl(entry, patched); });
}

void entry_set_preexisting(registry_entry *entry, int preexisting) {
  guard_void(__func__, [&] { quarvel::entry_set_preexisting_impl(entry, preexisting); });
}

void entry_set_config(registry_entry *entry, int config) {
  guard_void(__func__, [&] { quarvel::entry_set_config_impl(entry, config); });
}

int entry_remove(registry_entry *entry) {
  return guard<int>(__func__, -1, [&] { return quarvel::entry_remove_impl(entry); });
}

}  // extern "C"
