// The library's own operations behind support's C entry points (api_*.cc):
// the public header's signatures, each name with "_impl" added. They may
// throw; only the entry points are exported. Library code calls these,
// never the entry points: the guard belongs at the boundary alone, where
// an exception becomes the caller's failure result. A guarded name called
// from inside would turn a failure into a null result that the code around
// it goes on to use.
#pragma once

#include "quarvel/quarvel.h"

namespace quarvel {

void quarvel_set_message_handler_impl(quarvel_message_handler handler, void *context);
void quarvel_set_report_handler_impl(quarvel_report_handler handler, void *context);
const char *quarvel_last_error_impl(void);
void md5_init_impl(md5_context *ctx);
void md5_transform_impl(md5_context *ctx, const unsigned char *block);
void md5_update_impl(md5_context *ctx, const void *data, uint32_t len);
void md5_final_impl(md5_context *ctx);
const char *digest_to_hex_impl(const unsigned char *digest);
// The same text into the caller's 33 bytes.
void digest_to_text(const unsigned char *digest, char *text);
const unsigned char *digest_from_hex_impl(const char *hex);
// The same decoding into the caller's 16 bytes.
void digest_from_text(const char *hex, unsigned char *digest);
// The 32 characters at `text`, when each is a lowercase hexadecimal digit
// (the form this library writes), into `digest`; false, with `digest`
// unspecified, for any other text.
bool digest_from_written_text(const char *text, unsigned char *digest);
int digest_file_impl(const char *path, char *out, int use_gzip);
const char *platform_arch_name_impl(void);
const char *platform_os_name_impl(void);
const char *platform_libc_name_impl(void);

}  // namespace quarvel
