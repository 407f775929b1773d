// Digests of many files at once, for registration: reading and hashing the
// files is most of the work, and it runs on every core, while the records,
// which one thread alone may touch, are written afterwards in order.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

namespace quarvel_cli {

// For each path, the digest text of the regular file there ("" for
// anything else, and for a file that could not be read: registering it
// computes again and reports why, in its place among the others). The
// paths are hashed on as many threads as there are cores; `progress`, when
// set, is called on this thread with the number done, about ten times a
// second.
std::vector<std::string> digest_files(const std::vector<std::string> &paths,
                                      const std::function<void(size_t)> &progress = {});

}  // namespace quarvel_cli
