// A manifest's text on its way to the parser: the file opened once and
// checked to be a regular one, read through zlib when it is compressed,
// read ahead in large pieces, and counted by the attribute bound.
#pragma once

#include <libxml/parser.h>
#include <sys/stat.h>

#include <memory>

#include "registry/attribute_bound.h"
#include "support/messages.h"
#include "support/resources.h"

namespace quarvel {

class ManifestInput {
 public:
  // Opens `file` without waiting: a manifest is a regular file, and
  // anything else (a FIFO with no writer, a device) would make listing and
  // opening wait for as long as it stays silent, so it is refused. False,
  // with the reason reported, when it cannot be read.
  bool open(const char *file);
  const struct stat &status() const { return st_; }
  bool regular() const { return regular_; }
  // The parser that reads this and what gathers its messages: past a
  // well-formedness error nothing more is handed to it.
  void watch(const xmlParserCtxt *parser, XmlMessages *messages) {
    parser_ = parser;
    messages_ = messages;
  }
  bool too_many_attributes() const { return attributes_.exceeded(); }
  // For xmlCtxtReadIO: `context` is the ManifestInput.
  static int read(void *context, char *buffer, int size);

 private:
  int read_into(char *buffer, size_t size);

  UniqueFd fd_;
  GzFilePtr gz_;  // none for a plain file
  struct stat st_ = {};
  bool regular_ = false;
  const xmlParserCtxt *parser_ = nullptr;
  XmlMessages *messages_ = nullptr;
  AttributeBound attributes_;
  bool first_ = true;
  std::unique_ptr<char[]> ahead_;  // made on the second read
  size_t ahead_at_ = 0, ahead_end_ = 0;
};

}  // namespace quarvel
