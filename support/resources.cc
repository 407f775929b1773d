#include "support/resources.h"

#include <stdlib.h>

#include <vector>

namespace quarvel {

TempFile::TempFile(std::string pattern) : path_(std::move(pattern)) {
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
