// MD5 digests: the RFC 1321 vectors, agreement with md5sum however the
// input is split, the registry's length rule at 2^29 bytes, and file
// digests with and without gzip.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

std::string digest_of(const std::string &data, size_t piece, size_t offset = 0) {
  // Copy behind `offset` bytes so that the words are read unaligned too.
  std::vector<unsigned char> storage(offset + data.size() + 1);
  memcpy(storage.data() + offset, data.data(), data.size());
  const unsigned char *p = storage.data() + offset;
  md5_context ctx;
  md5_init(&ctx);
  size_t left = data.size();
  while (left > 0) {
    size_t n = std::min(piece, left);
    md5_update(&ctx, p, static_cast<uint32_t>(n));
    p += n;
    left -= n;
  }
  md5_final(&ctx);
  return digest_to_hex(ctx.buffer);
}

std::string pseudo_random(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    data[i] = static_cast<char>(seed >> 24);
  }
  return data;
}

// The digest that md5sum prints for the file.
std::string md5sum_of(const std::string &path) {
  RunResult r = run("md5sum", {path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 32);
}

// ---- RFC 1321 test suite --------------------------------------------------

struct Vector {
  const char *message;
  const char *digest;
};

class Rfc1321 : public ::testing::TestWithParam<Vector> {};

TEST_P(Rfc1321, OneCallAndByteByByte) {
  const Vector &v = GetParam();
  EXPECT_EQ(digest_of(v.message, SIZE_MAX), v.digest);
  EXPECT_EQ(digest_of(v.message, 1), v.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Suite, Rfc1321,
    ::testing::Values(
        Vector{"", "d41d8cd98f00b204e9800998ecf8427e"},
        Vector{"a", "0cc175b9c0f1b6a831c399e269772661"},
        Vector{"abc", "900150983cd24fb0d6963f7d28e17f72"},
        Vector{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Vector{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Vector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
               "d174ab98d277d9f5a5611c2c9f419d9f"},
        Vector{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
               "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const ::testing::TestParamInfo<Vector> &param_info) {
      return case_name(param_info.index, param_info.param.message);
    });

// ---- Any split of any length gives md5sum's digest ------------------------

class SplitFeeding : public TempHome,
                     public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

TEST_P(SplitFeeding, AgreesWithMd5sum) {
  auto [length, piece] = GetParam();
  std::string data = pseudo_random(length, static_cast<uint32_t>(length));
  std::string file = dir() + "/data";
  write_file(file, data);
  std::string expected = md5sum_of(file);
  EXPECT_EQ(digest_of(data, piece), expected);
  EXPECT_EQ(digest_of(data, piece, 1), expected) << "unaligned input";
  EXPECT_EQ(digest_of(data, piece, 3), expected) << "unaligned input";
}

INSTANTIATE_TEST_SUITE_P(
    LengthsAndPieces, SplitFeeding,
    ::testing::Combine(::testing::Values<size_t>(0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127,
                                                 128, 129, 4095, 4096, 4097, 10007),
                       ::testing::Values<size_t>(1, 7, 63, 64, 65, 4096, SIZE_MAX)),
    PrintedName());

// Uneven pieces that cross block boundaries in every way.
TEST_F(TempHome, GrowingPiecesAgreeWithMd5sum) {
  std::string data = pseudo_random(70000, 7);
  std::string file = dir() + "/data";
  write_file(file, data);
  md5_context ctx;
  md5_init(&ctx);
  size_t at = 0;
  for (size_t piece = 0; at < data.size(); ++piece) {
    size_t n = std::min(piece, data.size() - at);
    md5_update(&ctx, data.data() + at, static_cast<uint32_t>(n));
    at += n;
    ASSERT_EQ(ctx.blocks * 64u + static_cast<uint32_t>(ctx.fill), at);
    ASSERT_LT(ctx.fill, 64);
  }
  md5_final(&ctx);
  EXPECT_EQ(std::string(digest_to_hex(ctx.buffer)), md5sum_of(file));
}

TEST(Md5Update, WholeBlocksAreTransformedWhereTheyLie) {
  std::string data = pseudo_random(200, 3);
  md5_context ctx;
  md5_init(&ctx);
  memset(ctx.buffer, 0xaa, sizeof ctx.buffer);
  md5_update(&ctx, data.data(), 128);
  EXPECT_EQ(ctx.blocks, 2u);
  EXPECT_EQ(ctx.fill, 0);
  for (unsigned char byte : ctx.buffer) ASSERT_EQ(byte, 0xaa) << "a whole block was copied";

  // Only the tail of a call goes through the buffer.
  md5_update(&ctx, data.data() + 128, 66);
  EXPECT_EQ(ctx.blocks, 3u);
  EXPECT_EQ(ctx.fill, 2);
  EXPECT_EQ(ctx.buffer[0], static_cast<unsigned char>(data[192]));
  EXPECT_EQ(ctx.buffer[1], static_cast<unsigned char>(data[193]));
  EXPECT_EQ(ctx.buffer[2], 0xaa);

  // A null feed changes nothing while the buffer is not full.
  md5_update(&ctx, nullptr, 0);
  EXPECT_EQ(ctx.blocks, 3u);
  EXPECT_EQ(ctx.fill, 2);
}

// Registry files hold digests made by this length rule, so it must not
// drift towards the standard one: at exactly 2^29 bytes the high length
// word is 2, and the digest differs from md5sum's.
TEST(Md5Final, TwoToTheTwentyNineBytesKeepHighWordTwo) {
  std::vector<unsigned char> mebibyte(1u << 20, 0);
  md5_context ctx;
  md5_init(&ctx);
  for (int i = 0; i < 512; ++i) md5_update(&ctx, mebibyte.data(), 1u << 20);
  EXPECT_EQ(ctx.blocks, 1u << 23);
  md5_final(&ctx);
  uint32_t lo, hi;
  memcpy(&lo, ctx.buffer + 56, 4);
  memcpy(&hi, ctx.buffer + 60, 4);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 2u);
  std::string digest = digest_to_hex(ctx.buffer);
  EXPECT_NE(digest, "aa559b4e3523a6c931f08f4df52d58f2");  // md5sum of 2^29 zero bytes
  // The standard computation with 2 put in the high length word, made with
  // another MD5 implementation.
  EXPECT_EQ(digest, "d3fbf79048a2f63c0085d9d3e49d5131");
}

TEST(Md5Final, LengthWordsBelowTheLimitAreTheStandardOnes) {
  std::string data = pseudo_random(1000, 1);
  md5_context ctx;
  md5_init(&ctx);
  md5_update(&ctx, data.data(), 1000);
  md5_final(&ctx);
  uint32_t lo, hi;
  memcpy(&lo, ctx.buffer + 56, 4);
  memcpy(&hi, ctx.buffer + 60, 4);
  EXPECT_EQ(lo, 8000u);
  EXPECT_EQ(hi, 0u);
}

// ---- Files ----------------------------------------------------------------

class DigestFile : public TempHome {
 protected:
  std::string digest(const std::string &path, int use_gzip) {
    char out[33] = "unchanged";
    int rc = digest_file(path.c_str(), out, use_gzip);
    return rc == 0 ? std::string(out) : "rc=" + std::to_string(rc) + " out=" + out;
  }
};

TEST_F(DigestFile, EmptyFileWithAndWithoutGzip) {
  std::string file = dir() + "/empty";
  write_file(file, "");
  EXPECT_EQ(digest(file, 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest(file, 1), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(DigestFile, PlainFileIsTheSameEitherWay) {
  std::string file = dir() + "/plain";
  write_file(file, pseudo_random(100003, 11));
  std::string expected = md5sum_of(file);
  EXPECT_EQ(digest(file, 0), expected);
  EXPECT_EQ(digest(file, 1), expected);
}

TEST_F(DigestFile, GzipFileGivesTheDigestOfItsContentsOnlyWithTheFlag) {
  std::string content = pseudo_random(50000, 5) + std::string(50000, 'x');
  std::string plain = dir() + "/plain", packed = dir() + "/packed.gz";
  write_file(plain, content);
  write_gzip(packed, content);
  EXPECT_EQ(digest(packed, 1), md5sum_of(plain));
  EXPECT_EQ(digest(packed, 0), md5sum_of(packed));
  EXPECT_NE(md5sum_of(plain), md5sum_of(packed));
}

// With gzip, what zlib's reader would decompress is told by the file's
// first two bytes alone, whatever the size of the first read: every other
// file is digested as it is, around the reader's 64 KiB buffer too.
struct PlainContent {
  const char *name;
  std::string content;
};

class DigestPlainWithGzip : public DigestFile,
                            public testing::WithParamInterface<PlainContent> {};

TEST_P(DigestPlainWithGzip, IsTheDigestOfTheBytes) {
  std::string file = dir() + "/plain";
  write_file(file, GetParam().content);
  EXPECT_EQ(digest(file, 1), md5sum_of(file));
  EXPECT_EQ(digest(file, 0), md5sum_of(file));
}

INSTANTIATE_TEST_SUITE_P(
    Contents, DigestPlainWithGzip,
    testing::Values(PlainContent{"FirstMagicByteAlone", "\x1f"},
                    PlainContent{"FirstMagicByteThenOther", "\x1f\x8a" + pseudo_random(3000, 2)},
                    PlainContent{"SecondMagicByteFirst", "\x8b\x1f" + pseudo_random(3000, 3)},
                    PlainContent{"OneByteShortOfTheBuffer", pseudo_random(65535, 4)},
                    PlainContent{"TheBufferExactly", pseudo_random(65536, 5)},
                    PlainContent{"OneBytePastTheBuffer", pseudo_random(65537, 6)},
                    PlainContent{"ManyBuffers", pseudo_random(1000003, 7)}),
    [](const testing::TestParamInfo<PlainContent> &param) { return param.param.name; });

TEST_F(DigestFile, GzipFileLargerThanTheFirstReadDecompresses) {
  std::string content = pseudo_random(300000, 8);
  std::string plain = dir() + "/plain", packed = dir() + "/packed.gz";
  write_file(plain, content);
  write_gzip(packed, content);
  ASSERT_GT(read_file(packed).size(), 65536u);
  EXPECT_EQ(digest(packed, 1), md5sum_of(plain));
}

TEST_F(DigestFile, MissingFileLeavesOutAndSaysWhy) {
  std::string missing = dir() + "/missing";
  for (int use_gzip : {0, 1}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(digest(missing, use_gzip), "rc=-1 out=unchanged");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(use_gzip ? "gzopen" : "fopen") + ": No such file or directory\n");
  }
}

// A damaged compressed file has no digest of its contents: the reading
// stops at the fault and the result is -1, not the digest of a prefix.
TEST_F(DigestFile, DamagedGzipIsAFailure) {
  std::string content = pseudo_random(200000, 9);
  std::string packed = dir() + "/packed.gz";
  write_gzip(packed, content);
  std::string bytes = read_file(packed);

  std::string corrupt = bytes;
  for (size_t i = 100; i < 200; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  write_file(packed, corrupt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(digest(packed, 1), "rc=-1 out=unchanged");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("gzread: " + packed + ": ", 0), 0u) << err;

  write_file(packed, bytes.substr(0, bytes.size() / 2));  // cut short
  testing::internal::CaptureStderr();
  EXPECT_EQ(digest(packed, 1), "rc=-1 out=unchanged");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "gzread: " + packed + ": unexpected end of file\n");
}

// A read error is not the end of the file: a directory opens but cannot be
// read, and must not get the digest of the empty message.
TEST_F(DigestFile, ReadErrorIsAFailure) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(digest(dir(), 0), "rc=-1 out=unchanged");
  EXPECT_EQ(digest(dir(), 1), "rc=-1 out=unchanged");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fread: " + dir() + ": Is a directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find("gzread: " + dir() + ": "), std::string::npos) << err;
}

}  // namespace
