// The C entry points for MD5 digests. Each one runs the library's own operation
// behind the guard, so that no C++ exception reaches a C caller: it comes
// back as the failure result, with errno and a message saying why.
#include "support/api.h"
#include "support/messages.h"

using quarvel::guard;
using quarvel::guard_void;

extern "C" {

void md5_init(md5_context *ctx) {
  guard_void(__func__, [&] { quarvel::md5_init_impl(ctx); });
}

void md5_transform(md5_context *ctx, const unsigned char *block) {
  guard_void(__func__, [&] { quarvel::md5_transform_impl(ctx, block); });
}

void md5_update(md5_context *ctx, const void *data, uint32_t len) {
  guard_void(__func__, [&] { quarvel::md5_update_impl(ctx, data, len); });
}

void md5_final(md5_context *ctx) {
  guard_void(__func__, [&] { quarvel::md5_final_impl(ctx); });
}

const char *digest_to_hex(const unsigned char *digest) {
  return guard<const char *>(__func__, nullptr,
                             [&] { return quarvel::digest_to_hex_impl(digest); });
}

const unsigned char *digest_from_hex(const char *hex) {
  return guard<const unsigned char *>(__func__, nullptr,
                                      [&] { return quarvel::digest_from_hex_impl(hex); });
}

int digest_file(const char *path, char *out, int use_gzip) {
  return guard<int>(__func__, -1, [&] { return quarvel::digest_file_impl(path, out, use_gzip); });
}

}  // extern "C"
