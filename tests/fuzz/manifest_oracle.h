// What reading a manifest must give, worked out apart from the loader: from
// the XML library's own document of the file. The tests and the fuzz
// targets hold the loader's records, and the text written from them,
// against it.
#pragma once

#include <string>
#include <vector>

#include "quarvel/quarvel.h"

namespace quarvel_oracle {

// Every field that reading gives, every list in its order, and which
// component is the default: one line per record.
std::vector<std::string> describe(const registry_product *product);

struct Expected {
  bool loads = false;
  std::vector<std::string> records;  // as describe() gives them
};
// What loading the manifest at the absolute `path` (opened by that path)
// must give: the records of the document that the XML library reads,
// with blank text weighed as the loader weighs it, or no product when the
// loader must refuse the file.
Expected expected_records(const std::string &path);

// The text that the XML library's writer gives for the manifest read
// without its layout: the layout of every manifest this project writes.
// Empty when the library cannot read it.
std::string library_text(const std::string &text);

// `n` bytes as lowercase hexadecimal digits, as the records are described.
std::string hex(const unsigned char *bytes, size_t n);

}  // namespace quarvel_oracle
