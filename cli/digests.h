// Digests of many files at once, for registration: reading and hashing the
// files is most of the work, and it runs on every core, while the records,
// which one thread alone may touch, are written afterwards in order.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/file_stamp.h"

namespace quarvel_cli {

// What a worker saw of one path: the type and permission bits of its
// lstat, and the digest of a regular file there with its stamp. 40 bytes,
// which a million paths hold at once.
struct Examined {
  unsigned char digest[16];
  bool has_digest = false;  // false for anything else, and for a file that could not be read
  mode_t mode = 0;          // 0: lstat failed
  // The file's stamp for the digest, when it can vouch for it.
  quarvel::FileStamp stamp;
  // The digest's text into `text` (33 characters), or null when none.
  const char *digest_text(char (&text)[33]) const;
  // What the lstat saw, into `st`, as the library takes it in place of a
  // look of its own (option_register_seen_path): for every type whose
  // record needs only the type and the bits. Null for the others (a
  // device's numbers) and for a failed lstat, which the library looks at
  // again.
  const struct stat *seen(struct stat &st) const;
};

// Looks at each of `count` paths (`path_at(i)` the i-th) once: lstat, and
// for a regular file its digest (registering a file whose digest is
// missing computes again and reports why, in its place among the others).
// The paths are examined on as many threads as there are cores;
// `progress`, when set, is called on this thread with the number done,
// about ten times a second. A path for which `as_stored` holds is digested
// as its bytes are, never decompressed (a kept copy, whose bytes are what
// a removal puts back).
std::vector<Examined> examine_files(size_t count, const std::function<const char *(size_t)> &path_at,
                                    const std::function<void(size_t)> &progress = {},
                                    const std::function<bool(size_t)> &as_stored = {});

}  // namespace quarvel_cli
