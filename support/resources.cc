/*
 * Writes whole buffers to a descriptor and ties a temporary file to its owner's life, with
 * committed_ deciding whether the destructor unlinks it.
 */
#include "support/resources.h"

#include <errno.h>
#include <stdlib.h>

#include <vector>

namespace quarvel {

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TempFile::TempFile(std::string pattern) : path_(std::move(pattern)) {
  // mkstemp writes the chosen name over the pattern, so it gets a writable, terminated copy.
  std::vector<char> name(path_.begin(), path_.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd >= 0) {
    path_ = name.data();
    fd_.reset(fd);
  } else {
    committed_ = true;  // nothing was created, nothing to remove
  }
}

TempFile::~TempFile() {
  fd_.reset();
  if (!committed_) unlink(path_.c_str());
}

}  // namespace quarvel
