// Reading a manifest's file for the parser.
#include "registry/manifest_input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "support/messages.h"

namespace quarvel {

namespace {

// The parser asks for a few kilobytes at a time; past its first piece,
// which is all that reading the details needs of most manifests, a plain
// file is read in larger pieces and handed over in the parser's: one read
// where there would be sixteen (listing the owners of a path reads every
// manifest of the registry).
constexpr size_t kReadAhead = size_t{64} << 10;

ssize_t read_fd(int fd, char *buffer, size_t size) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Whether the file holds a gzip stream: it starts with gzip's two magic
// bytes. zlib would read a plain file unchanged, but only by copying it.
bool compressed(int fd) {
  unsigned char magic[2];
  ssize_t got;
  do {
    got = pread(fd, magic, sizeof magic, 0);
  } while (got < 0 && errno == EINTR);
  return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

bool ManifestInput::open(const char *file) {
  fd_.reset(::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd_ || fstat(fd_.get(), &st_) != 0) {
    report_errno(file);
    return false;
  }
  if (!S_ISREG(st_.st_mode)) {
    report("%s: the manifest is not a regular file", file);
    return false;
  }
  regular_ = true;
  if (compressed(fd_.get())) {
    gz_.reset(gzdopen(fd_.get(), "rb"));
    if (!gz_) {
      report("%s: %s", file, strerror(ENOMEM));
      return false;
    }
    fd_.release();  // closed by gzclose from here on
  }
  return true;
}

int ManifestInput::read(void *context, char *buffer, int size) {
  auto *input = static_cast<ManifestInput *>(context);
  if (size <= 0) return 0;
  // Past a well-formedness error the parser reads on, but what it makes of
  // the text from there is no longer what the attribute count follows (an
  // end tag cut short leaves its rest to be read as content, where a start
  // tag of any number of attributes may follow): nothing more is handed
  // over. The manifest is refused for that error anyway.
  if (input->parser_ != nullptr && !input->parser_->wellFormed) {
    // What it says of the end it then meets is no fault of the file.
    if (input->messages_ != nullptr) input->messages_->close();
    return -1;
  }
  int n = input->read_into(buffer, static_cast<size_t>(size));
  // Counted as it is handed over, whichever way it was read.
  if (n > 0 && !input->attributes_.feed(buffer, static_cast<size_t>(n))) return -1;
  return n;
}

int ManifestInput::read_into(char *buffer, size_t size) {
  if (gz_) return gzread(gz_.get(), buffer, static_cast<unsigned>(size));
  if (!first_ && !ahead_) ahead_.reset(new (std::nothrow) char[kReadAhead]);
  first_ = false;
  // The first piece, or without room to read ahead: as the parser asks.
  if (!ahead_) return static_cast<int>(read_fd(fd_.get(), buffer, size));
  if (ahead_at_ == ahead_end_) {
    ssize_t got = read_fd(fd_.get(), ahead_.get(), kReadAhead);
    if (got <= 0) return static_cast<int>(got);
    ahead_at_ = 0;
    ahead_end_ = static_cast<size_t>(got);
  }
  size_t given = std::min(size, ahead_end_ - ahead_at_);
  memcpy(buffer, ahead_.get() + ahead_at_, given);
  ahead_at_ += given;
  return static_cast<int>(given);
}

}  // namespace quarvel
