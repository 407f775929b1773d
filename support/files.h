// File-system steps that the registry and the deployment share: comparing
// file times, reading the file mode creation mask, and replacing a file
// atomically.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/file_stamp.h"

namespace quarvel {

bool same_time(const struct timespec &a, const struct timespec &b);

// The process's file mode creation mask. Read from "Umask:" in
// /proc/self/status, which leaves it alone; only where that cannot be read
// is it set and put back, which races with other threads creating files.
mode_t current_umask();

// Replaces the file at `target` with new contents: `write` fills a temporary
// file beside it (".NAME.XXXXXX" in the same directory), which then gets the
// permission bits `mode`, is flushed to disk and renamed over `target`; the
// directory is flushed too, so that the rename itself lasts. False, with
// errno set, when a step fails (`write` returns false with errno set); the
// target is then untouched and the temporary file is gone.
bool replace_file(const std::string &target, mode_t mode, const std::function<bool(int fd)> &write);

// The entries of the directory `path` (full paths in normal form) that are
// not among `gone`: what still keeps the directory once everything in
// `gone` is taken away. None when it cannot be read or is a symbolic link.
std::vector<std::string> entries_not_in(const std::string &path,
                                        const std::unordered_set<std::string> &gone);
// The same for the directory open at `fd` (which it takes over and closes)
// whose path is `path`: false when it cannot be read.
bool entries_not_in(int fd, const std::string &path, const std::unordered_set<std::string> &gone,
                    std::vector<std::string> &staying);

// Whether the file at `path` is there and its content (decompressed when it
// is gzip-compressed, as registration computes digests) does not have the
// 16-byte `digest`. One that cannot be read, or without a recorded digest
// (16 zero bytes), counts as changed: nothing shows that it is not.
bool content_differs(const char *path, const unsigned char *digest);
// The same for the item at `path` that a look found as `st`: one that is no
// longer a regular file differs; one whose stamp is still the recorded
// `stamp` is taken as unchanged without being read (support/file_stamp.h).
bool content_differs(const char *path, const unsigned char *digest, const FileStamp &stamp,
                     const struct stat &st);

// Copies everything from the descriptor `from` (at its start) to `to`, in
// the kernel where it can (copy_file_range), else by reading and writing.
// False with errno set when a step fails.
bool copy_contents(int from, int to);

// Gives the file open at `to` the access and modification times of the one
// open at `from`, so that a copy put back in the user's place is the file
// as the user had it, times and all (what make and backups go by). False
// with errno set when it cannot.
bool copy_times(int from, int to);

}  // namespace quarvel
