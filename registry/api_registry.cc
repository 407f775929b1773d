// The C entry points for the registry as a whole: enumeration, opening, closing, creating and
// removing products. Each one runs the library's own operation behind the guard, so that no C++
// exception reaches a C caller: it comes back as the failure result, with errno and a message
// saying why.
#include "registry/api.h"
#include "support/messages.h"

using quarvel::guard;

extern "C" {

// Routes registry-wide calls, from finding and opening products to locking, removing and
// forgetting them, to the operations in namespace quarvel. Each int result here fails as -1 and
// each pointer result as null. The guard replaces only the return value: it does not undo what an
// operation had already done, or written through a pointer, before it threw.
const char *registry_base(void) {
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::registry_base_impl(); });
}

const char *registry_first_product(void) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::registry_first_product_impl(); });
}

const char *registry_next_product(void) {
  // Takes no cursor, so the position of the walk is kept behind the call, not by the caller. A
  // loop that runs until null also stops when the operation throws, so check errno before taking
  // the list as complete.
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::registry_next_product_impl(); });
}

registry_product *registry_open_product(const char *name) {
  return guard<registry_product *>(__func__, nullptr,
                                   [&] { return quarvel::registry_open_product_impl(name); });
}

int registry_read_product_details(const char *name, product_details *details) {
  return guard<int>(__func__, -1, [&] {
    // After -1, do not rely on details: fields filled before an exception stay as they were
    // written.
    return quarvel::registry_read_product_details_impl(name, details);
  });
}

int registry_product_link(const char *name, const char **manifest) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::registry_product_link_impl(name, manifest); });
}

int registry_list_products(product_list_visitor visitor, void *context) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::registry_list_products_impl(visitor, context); });
}

int registry_close_product(registry_product *product) {
  return guard<int>(__func__, -1, [&] { return quarvel::registry_close_product_impl(product); });
}

int registry_lock_product(registry_product *product, int wait) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::registry_lock_product_impl(product, wait); });
}

registry_product *registry_create_product(const char *name, const char *root, const char *desc,
                                          const char *update_url) {
  return guard<registry_product *>(__func__, nullptr, [&] {
    // All four arguments are const char pointers, so a swapped pair would compile without a
    // warning; the order has to match registry_create_product_impl.
    return quarvel::registry_create_product_impl(name, root, desc, update_url);
  });
}

int registry_remove_product(registry_product *product) {
  return guard<int>(__func__, -1, [&] { return quarvel::registry_remove_product_impl(product); });
}

int registry_find_owners(const char *const *paths, size_t count, const char *except_manifest,
                         owner_visitor visitor, void *context) {
  return guard<int>(__func__, -1, [&] {
    // count must match the array behind paths. The guard turns C++ exceptions into -1, but reading
    // past the end of an array raises none.
    return quarvel::registry_find_owners_impl(paths, count, except_manifest, visitor, context);
  });
}

int registry_forget_product(const char *name, bookkeeping_visitor removed, void *context) {
  return guard<int>(__func__, -1,
                    [&] { return quarvel::registry_forget_product_impl(name, removed, context); });
}

int product_visit_bookkeeping(registry_product *product, bookkeeping_visitor visitor,
                              void *context) {
  return guard<int>(__func__, -1, [&] {
    // The operation's last parameter, claimed, is a C++ vector that a C caller cannot supply. It
    // stays null here, so kept originals that are passed over are not reported.
    return quarvel::product_visit_bookkeeping_impl(product, visitor, context);
  });
}

const char *xml_escape(const char *text) {
  // Null on failure, so test the result before handing it to printf or a string function.
  return guard<const char *>(__func__, nullptr, [&] { return quarvel::xml_escape_impl(text); });
}

char *product_name_from_path(char *path) {
  // path is not const, so the operation may write into it: pass a modifiable buffer, not a string
  // literal.
  return guard<char *>(__func__, nullptr,
                       [&] { return quarvel::product_name_from_path_impl(path); });
}

}  // extern "C"
