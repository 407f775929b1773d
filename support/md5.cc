// MD5 of a file's contents (RFC 1321), with the registry's own context
// record and length rule.
//
// Whole 64-byte blocks are compressed where they lie in the caller's data;
// only the bytes before the first and after the last whole block pass
// through the context's buffer. The compression function is the hot loop:
// its 64 steps are written out so that every constant, shift and word index
// is a literal, and message words are loaded with memcpy, which compiles to
// one unaligned load on little-endian machines.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "support/api.h"
#include "quarvel/quarvel.h"
#include "support/messages.h"
#include "support/resources.h"

namespace {

inline uint32_t load_le32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store_le32(unsigned char *p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(p, &v, sizeof v);
}

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four round functions, written so that as little as possible waits
// for `x`, the word the previous step has just produced: F and I need two
// operations after it, H one, and G is split into its two disjoint halves
// (bits of y where z is clear, of x where z is set), whose sum is their OR.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((~(z) & (y)) + ((z) & (x)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The message word and the constant are added first: they do not depend on
// the previous step, so they are ready before it ends.
#define MD5_STEP(f, a, b, c, d, w, k, s) \
  a += (w) + (k);                        \
  a += f(b, c, d);                       \
  a = rotl(a, s) + b

// The chunks handed to md5_update stay 4096 bytes (64 whole blocks, so
// they are compressed where they lie); below them the readers fetch from
// the file in larger pieces, which saves most of the system calls.
constexpr unsigned kReadBuffer = 128 * 1024;
// The plain reader's own buffer, on the stack: a whole number of blocks.
constexpr size_t kPlainBuffer = 64 * 1024;

// zlib's message already names the file: "gzread: PATH: reason".
void report_gzip_error(gzFile file) {
  int code = Z_OK;
  quarvel::report("gzread: %s", gzerror(file, &code));
}

}  // namespace

namespace quarvel {

void md5_init_impl(md5_context *ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  ctx->blocks = 0;
  ctx->fill = 0;
}

void md5_transform_impl(md5_context *ctx, const unsigned char *block) {
  const uint32_t w0 = load_le32(block), w1 = load_le32(block + 4), w2 = load_le32(block + 8),
                 w3 = load_le32(block + 12), w4 = load_le32(block + 16),
                 w5 = load_le32(block + 20), w6 = load_le32(block + 24),
                 w7 = load_le32(block + 28), w8 = load_le32(block + 32),
                 w9 = load_le32(block + 36), w10 = load_le32(block + 40),
                 w11 = load_le32(block + 44), w12 = load_le32(block + 48),
                 w13 = load_le32(block + 52), w14 = load_le32(block + 56),
                 w15 = load_le32(block + 60);
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];

  MD5_STEP(MD5_F, a, b, c, d, w0, 0xd76aa478u, 7);
  MD5_STEP(MD5_F, d, a, b, c, w1, 0xe8c7b756u, 12);
  MD5_STEP(MD5_F, c, d, a, b, w2, 0x242070dbu, 17);
  MD5_STEP(MD5_F, b, c, d, a, w3, 0xc1bdceeeu, 22);
  MD5_STEP(MD5_F, a, b, c, d, w4, 0xf57c0fafu, 7);
  MD5_STEP(MD5_F, d, a, b, c, w5, 0x4787c62au, 12);
  MD5_STEP(MD5_F, c, d, a, b, w6, 0xa8304613u, 17);
  MD5_STEP(MD5_F, b, c, d, a, w7, 0xfd469501u, 22);
  MD5_STEP(MD5_F, a, b, c, d, w8, 0x698098d8u, 7);
  MD5_STEP(MD5_F, d, a, b, c, w9, 0x8b44f7afu, 12);
  MD5_STEP(MD5_F, c, d, a, b, w10, 0xffff5bb1u, 17);
  MD5_STEP(MD5_F, b, c, d, a, w11, 0x895cd7beu, 22);
  MD5_STEP(MD5_F, a, b, c, d, w12, 0x6b901122u, 7);
  MD5_STEP(MD5_F, d, a, b, c, w13, 0xfd987193u, 12);
  MD5_STEP(MD5_F, c, d, a, b, w14, 0xa679438eu, 17);
  MD5_STEP(MD5_F, b, c, d, a, w15, 0x49b40821u, 22);

  MD5_STEP(MD5_G, a, b, c, d, w1, 0xf61e2562u, 5);
  MD5_STEP(MD5_G, d, a, b, c, w6, 0xc040b340u, 9);
  MD5_STEP(MD5_G, c, d, a, b, w11, 0x265e5a51u, 14);
  MD5_STEP(MD5_G, b, c, d, a, w0, 0xe9b6c7aau, 20);
  MD5_STEP(MD5_G, a, b, c, d, w5, 0xd62f105du, 5);
  MD5_STEP(MD5_G, d, a, b, c, w10, 0x02441453u, 9);
  MD5_STEP(MD5_G, c, d, a, b, w15, 0xd8a1e681u, 14);
  MD5_STEP(MD5_G, b, c, d, a, w4, 0xe7d3fbc8u, 20);
  MD5_STEP(MD5_G, a, b, c, d, w9, 0x21e1cde6u, 5);
  MD5_STEP(MD5_G, d, a, b, c, w14, 0xc33707d6u, 9);
  MD5_STEP(MD5_G, c, d, a, b, w3, 0xf4d50d87u, 14);
  MD5_STEP(MD5_G, b, c, d, a, w8, 0x455a14edu, 20);
  MD5_STEP(MD5_G, a, b, c, d, w13, 0xa9e3e905u, 5);
  MD5_STEP(MD5_G, d, a, b, c, w2, 0xfcefa3f8u, 9);
  MD5_STEP(MD5_G, c, d, a, b, w7, 0x676f02d9u, 14);
  MD5_STEP(MD5_G, b, c, d, a, w12, 0x8d2a4c8au, 20);

  MD5_STEP(MD5_H, a, b, c, d, w5, 0xfffa3942u, 4);
  MD5_STEP(MD5_H, d, a, b, c, w8, 0x8771f681u, 11);
  MD5_STEP(MD5_H, c, d, a, b, w11, 0x6d9d6122u, 16);
  MD5_STEP(MD5_H, b, c, d, a, w14, 0xfde5380cu, 23);
  MD5_STEP(MD5_H, a, b, c, d, w1, 0xa4beea44u, 4);
  MD5_STEP(MD5_H, d, a, b, c, w4, 0x4bdecfa9u, 11);
  MD5_STEP(MD5_H, c, d, a, b, w7, 0xf6bb4b60u, 16);
  MD5_STEP(MD5_H, b, c, d, a, w10, 0xbebfbc70u, 23);
  MD5_STEP(MD5_H, a, b, c, d, w13, 0x289b7ec6u, 4);
  MD5_STEP(MD5_H, d, a, b, c, w0, 0xeaa127fau, 11);
  MD5_STEP(MD5_H, c, d, a, b, w3, 0xd4ef3085u, 16);
  MD5_STEP(MD5_H, b, c, d, a, w6, 0x04881d05u, 23);
  MD5_STEP(MD5_H, a, b, c, d, w9, 0xd9d4d039u, 4);
  MD5_STEP(MD5_H, d, a, b, c, w12, 0xe6db99e5u, 11);
  MD5_STEP(MD5_H, c, d, a, b, w15, 0x1fa27cf8u, 16);
  MD5_STEP(MD5_H, b, c, d, a, w2, 0xc4ac5665u, 23);

  MD5_STEP(MD5_I, a, b, c, d, w0, 0xf4292244u, 6);
  MD5_STEP(MD5_I, d, a, b, c, w7, 0x432aff97u, 10);
  MD5_STEP(MD5_I, c, d, a, b, w14, 0xab9423a7u, 15);
  MD5_STEP(MD5_I, b, c, d, a, w5, 0xfc93a039u, 21);
  MD5_STEP(MD5_I, a, b, c, d, w12, 0x655b59c3u, 6);
  MD5_STEP(MD5_I, d, a, b, c, w3, 0x8f0ccc92u, 10);
  MD5_STEP(MD5_I, c, d, a, b, w10, 0xffeff47du, 15);
  MD5_STEP(MD5_I, b, c, d, a, w1, 0x85845dd1u, 21);
  MD5_STEP(MD5_I, a, b, c, d, w8, 0x6fa87e4fu, 6);
  MD5_STEP(MD5_I, d, a, b, c, w15, 0xfe2ce6e0u, 10);
  MD5_STEP(MD5_I, c, d, a, b, w6, 0xa3014314u, 15);
  MD5_STEP(MD5_I, b, c, d, a, w13, 0x4e0811a1u, 21);
  MD5_STEP(MD5_I, a, b, c, d, w4, 0xf7537e82u, 6);
  MD5_STEP(MD5_I, d, a, b, c, w11, 0xbd3af235u, 10);
  MD5_STEP(MD5_I, c, d, a, b, w2, 0x2ad7d2bbu, 15);
  MD5_STEP(MD5_I, b, c, d, a, w9, 0xeb86d391u, 21);

  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
}

void md5_update_impl(md5_context *ctx, const void *data, uint32_t len) {
  if (ctx->fill == 64) {
    md5_transform_impl(ctx, ctx->buffer);
    ctx->fill = 0;
    ++ctx->blocks;
  }
  if (data == nullptr) return;
  const unsigned char *in = static_cast<const unsigned char *>(data);

  if (ctx->fill > 0) {
    uint32_t room = 64u - static_cast<uint32_t>(ctx->fill);
    uint32_t take = len < room ? len : room;
    memcpy(ctx->buffer + ctx->fill, in, take);
    ctx->fill += static_cast<int32_t>(take);
    in += take;
    len -= take;
    md5_update_impl(ctx, nullptr, 0);
    if (len == 0) return;
  }
  while (len >= 64) {
    md5_transform_impl(ctx, in);
    ctx->fill = 0;
    ++ctx->blocks;
    in += 64;
    len -= 64;
  }
  if (len > 0) {
    memcpy(ctx->buffer + ctx->fill, in, len);
    ctx->fill += static_cast<int32_t>(len);
  }
}

void md5_final_impl(md5_context *ctx) {
  md5_update_impl(ctx, nullptr, 0);

  // The bit length, formed from the block count and the fill. Digests in
  // registry files were made with exactly this rule: below 2^29 bytes it is
  // the standard length field, above it the high word may differ (a message
  // of 2^29 bytes gets 2 instead of 1). Keep it as it is.
  const uint32_t blocks = ctx->blocks;
  const uint32_t fill = static_cast<uint32_t>(ctx->fill);
  uint32_t t1 = blocks << 6;
  uint32_t hi = (blocks >> 26) + (t1 < blocks ? 1u : 0u);
  uint32_t t2 = t1 + fill;
  if (t2 < t1) ++hi;
  uint32_t lo = t2 << 3;
  if (lo < t2) ++hi;
  hi += t2 >> 29;

  if (ctx->fill > 55) {
    ctx->buffer[ctx->fill++] = 0x80;
    memset(ctx->buffer + ctx->fill, 0, static_cast<size_t>(64 - ctx->fill));
    ctx->fill = 64;
    md5_update_impl(ctx, nullptr, 0);
    memset(ctx->buffer, 0, 56);
  } else {
    ctx->buffer[ctx->fill++] = 0x80;
    memset(ctx->buffer + ctx->fill, 0, static_cast<size_t>(56 - ctx->fill));
    ctx->fill = 56;
  }
  store_le32(ctx->buffer + 56, lo);
  store_le32(ctx->buffer + 60, hi);
  md5_transform_impl(ctx, ctx->buffer);
  for (int i = 0; i < 4; ++i) store_le32(ctx->buffer + 4 * i, ctx->state[i]);
}

namespace {

// Reads into `buffer` until it is full or the file ends; the count, or -1
// with errno set.
ssize_t read_full(int fd, unsigned char *buffer, size_t size) {
  size_t have = 0;
  while (have < size) {
    ssize_t n = read(fd, buffer + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(have);
}

// The decompressed contents of the gzip-compressed file at `path` into
// `ctx`; false when it is damaged or cannot be read, said on standard error.
bool digest_compressed(const char *path, md5_context *ctx) {
  unsigned char chunk[4096];
  quarvel::GzFilePtr file(gzopen(path, "rb"));
  if (!file) {
    quarvel::report_errno("gzopen");
    return false;
  }
  gzbuffer(file.get(), kReadBuffer);
  for (;;) {
    int n = gzread(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      report_gzip_error(file.get());
      return false;
    }
    if (n == 0) break;
    quarvel::md5_update_impl(ctx, chunk, static_cast<uint32_t>(n));
  }
  // A stream cut short reads like its end, with the fault only noted.
  int code = Z_OK;
  gzerror(file.get(), &code);
  if (code != Z_OK) {
    report_gzip_error(file.get());
    return false;
  }
  return true;
}

}  // namespace

// A damaged compressed file, or a read error of either reader, gives -1 with
// a line on standard error: a digest of whatever came before the fault is
// not the file's digest, and recording it would make an intact file look
// patched later.
//
// The file is read straight into one large buffer: stdio would read it in
// pieces of its block size (4 KiB), one system call each, and copy every
// byte once more. With `use_gzip` a file is decompressed when it begins as
// zlib tells a gzip stream (its two magic bytes) and read as it is
// otherwise, which is what zlib's reader does with it; only then is it
// handed to zlib, opened again, so that the usual file costs no position
// query and no buffers of zlib's (of 100,000 files of 1 KiB, one system
// call in six and a third of a megabyte each). The messages stay those of
// the reader that callers have seen: zlib's with `use_gzip`, stdio's
// without.
int digest_file_impl(const char *path, char *out, int use_gzip) {
  if (path == nullptr || out == nullptr) {
    errno = EINVAL;
    return -1;
  }
  md5_context ctx;
  md5_init_impl(&ctx);
  const char *reader = use_gzip ? "gzread" : "fread";
  quarvel::UniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
  if (!file) {
    quarvel::report_errno(use_gzip ? "gzopen" : "fopen");
    return -1;
  }
  alignas(64) unsigned char buffer[kPlainBuffer];
  ssize_t n = read_full(file.get(), buffer, sizeof buffer);
  if (n < 0) {
    quarvel::report("%s: %s: %s", reader, path, strerror(errno));
    return -1;
  }
  if (use_gzip && n >= 2 && buffer[0] == 0x1f && buffer[1] == 0x8b) {
    file.reset();
    if (!digest_compressed(path, &ctx)) return -1;
  } else {
    bool more = static_cast<size_t>(n) == sizeof buffer;
    if (more) posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    md5_update_impl(&ctx, buffer, static_cast<uint32_t>(n));
    while (more) {
      n = read(file.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        quarvel::report("%s: %s: %s", reader, path, strerror(errno));
        return -1;
      }
      if (n == 0) break;
      md5_update_impl(&ctx, buffer, static_cast<uint32_t>(n));
    }
  }
  md5_final_impl(&ctx);
  memcpy(out, digest_to_hex_impl(ctx.buffer), 33);
  return 0;
}

}  // namespace quarvel
