// Owners for the C resources the registry touches. Each one releases its
// resource exactly once; none of them copies.
#pragma once

#include <dirent.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <string>

namespace quarvel {

struct XmlDocDeleter {
  void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// xmlFree is a macro over a function pointer, so it cannot be named as a
// deleter directly.
struct XmlCharDeleter {
  void operator()(xmlChar *text) const { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

struct FileCloser {
  void operator()(FILE *file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct GzCloser {
  void operator()(gzFile_s *file) const { gzclose(file); }
};
using GzFilePtr = std::unique_ptr<gzFile_s, GzCloser>;

struct DirCloser {
  void operator()(DIR *dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A file descriptor, closed on destruction unless released or closed
// explicitly (close() reports its result, which matters on write paths).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and returns close()'s result (0 or -1 with errno set).
  int close() {
    int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, resuming after short writes and EINTR.
// False with errno set when a write fails; a write that takes nothing
// counts as a full device (ENOSPC) rather than looping for ever.
bool write_all(int fd, const char *data, size_t size);

// A temporary file made with mkstemp from a template; the file is removed
// when the owner goes away unless commit() was called (for example after it
// was renamed into place).
class TempFile {
 public:
  // `pattern` ends in "XXXXXX". On failure fd() is invalid and errno is set.
  explicit TempFile(std::string pattern);
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile();

  bool ok() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  const std::string &path() const { return path_; }
  // Closes the descriptor, reporting close()'s result.
  int close() { return fd_.close(); }
  // The file is kept from now on.
  void commit() { committed_ = true; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace quarvel
