// Reading a manifest into records (registry/manifest_load.cc), making its
// text from them (registry/manifest_emit.cc) and writing it back in place of
// the file (registry/manifest_write.cc).
#pragma once

#include <functional>
#include <string>

#include "quarvel/quarvel.h"

namespace quarvel {

// Given each entry of an option (its kind and its path, as the record
// would hold them) in place of the record, when a manifest is probed.
using EntryProbe = std::function<void(int kind, const std::string &path)>;

// Writes the records' text (emit_manifest) to details.manifest_file through
// a temporary file and a rename; reports a failure and returns -1.
int product_write_back(registry_product *product);
// The file that writing `path` really replaces: the final target when it
// is a symbolic link (so that the link stays a link), else `path`.
std::string write_target(const std::string &path);
// Reads the manifest at `file` into a new product; `argument` is what it was
// opened by (an absolute path, or a name). None, with a message, when it
// cannot be read. With a `probe`, an option's entries are handed to it and
// get no record; when a probed entry's values are marked as encoded, the
// reading stops without a message and sets `*probe_stopped`, and the
// manifest is for load_product without a probe to judge.
registry_product *load_product(const char *file, const char *argument,
                               const EntryProbe *probe = nullptr, bool *probe_stopped = nullptr);
// The text that writing the records of `product` back stores. False, with
// the reason in `problem`, when it cannot be made.
bool emit_manifest(const registry_product *product, std::string &text, const char *&problem);
// Writes the same text as emit_manifest to `fd` as it is made, holding
// about a megabyte of it at a time: for a manifest without a declared
// encoding (whose text is ASCII, so that nothing is converted). False, with
// errno, when a write failed.
bool emit_manifest_to(const registry_product *product, int fd);
// Reads only the product element of the manifest at `file` (the file is not
// read past its start tag) into a new product without components, as
// load_product would read that element. None, with a message, when it
// cannot be read.
registry_product *load_product_element(const char *file, const char *argument);
// Reads only the product element of the manifest at `file` (the file is not
// read past its start tag) into `details`, as load_product would. 0, or -1
// with errno and a message.
int load_product_details(const char *file, const char *argument, product_details *details);

}  // namespace quarvel
