// Reading a manifest into records (registry/manifest_load.cc), making its
// text from them (registry/manifest_emit.cc) and writing it back in place of
// the file (registry/manifest_write.cc).
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string>

#include "quarvel/quarvel.h"
#include "support/resources.h"

namespace quarvel {

// Writes the records' text (emit_manifest) to details.manifest_file through
// a temporary file and a rename; reports a failure and returns -1.
int product_write_back(registry_product *product);
// The text that writing `doc` back stores, in `text` (`size` bytes). False,
// with the reason in `problem`, when the text cannot be made or would not
// load again.
bool serialize_manifest(xmlDoc *doc, XmlCharPtr &text, int &size, const char *&problem);
// The file that writing `path` really replaces: the final target when it
// is a symbolic link (so that the link stays a link), else `path`.
std::string write_target(const std::string &path);
// Reads the manifest at `file` into a new product; `argument` is what it was
// opened by (an absolute path, or a name). None, with a message, when it
// cannot be read.
registry_product *load_product(const char *file, const char *argument);
// Reads the manifest at `file` into a document and gives the product's
// records their forms from it: what load_product does for a manifest with
// a document type declaration. The document is handed to `*document` when
// that is given, else released.
registry_product *load_product_document(const char *file, const char *argument,
                                        XmlDocPtr *document);
// Given each entry of an option (its kind and its path, as the record
// would hold them) in place of the record, when a manifest is probed.
using EntryProbe = std::function<void(int kind, const std::string &path)>;
// Reads the manifest at `file` into a new product with a streaming
// parser, straight into records that carry every element's form and no
// document. Sets `*declared` and gives none without a message when the
// manifest has a document type declaration (or a reference to an entity it
// does not declare), which only load_product_document reads.
registry_product *load_product_records(const char *file, const char *argument, bool *declared,
                                       const EntryProbe *probe = nullptr);
// The text that writing the records of `product` back stores: what
// serialize_manifest makes of the same document. False, with the reason in
// `problem`, when it cannot be made.
bool emit_manifest(const registry_product *product, std::string &text, const char *&problem);
// Writes the same text as emit_manifest to `fd` as it is made, holding
// about a megabyte of it at a time: for a manifest without a declared
// encoding (whose text is ASCII, so that nothing is converted). False, with
// errno, when a write failed.
bool emit_manifest_to(const registry_product *product, int fd);
// Appends `value` as it stands between an attribute's quotes in the text
// that emit_manifest makes: with the library's escapes, and every
// character beyond ASCII as a reference when `references` (a manifest
// without a declared encoding).
void escape_attribute_text(std::string &out, const std::string &value, bool references);
// The text that the XML library writes for the document type declaration
// `dtd` of `doc`, with the escapes that serialize_manifest adds.
std::string doctype_text(xmlDoc *doc, xmlDtd *dtd);
// Reads only the product element of the manifest at `file` (the file is not
// read past its start tag) into `details`, as load_product would. 0, or -1
// with errno and a message.
int load_product_details(const char *file, const char *argument, product_details *details);

}  // namespace quarvel
