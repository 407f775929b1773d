// Building a product's records straight from the parser's events, with no
// document: every element's form goes with its record, so that writing the
// records back loses nothing the file held.
#pragma once

#include <functional>
#include <string>

#include "quarvel/quarvel.h"
#include "registry/manifest_input.h"

namespace quarvel {

// Given each entry of an option (its kind and its path, as the record
// would hold them) in place of the record, when a manifest is probed.
using EntryProbe = std::function<void(int kind, const std::string &path)>;

struct StreamRequest {
  const char *file;  // named by the messages
  // Only the product element: the parser stops at its start tag.
  bool product_element_only = false;
  const EntryProbe *probe = nullptr;
};

// Parses what `input` reads into `product`: its records and forms, and the
// document around the product element. False, with the reason reported,
// when the manifest cannot be read. `*probe_stopped` is set, without a
// message, when a probed entry's values are marked as encoded, which only
// reading its record can judge.
bool stream_records(ManifestInput &input, const StreamRequest &request, registry_product *product,
                    bool *probe_stopped);

}  // namespace quarvel
