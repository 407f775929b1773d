// The values of a manifest's elements and attributes as the parser hands
// them over, read into what records hold (registry/manifest_values.cc).
#pragma once

#include <libxml/xmlstring.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "quarvel/quarvel.h"

namespace quarvel {

// The kind of entry an element of this name records; ENTRY_NONE for any
// other name.
int entry_kind(std::string_view name);
// The name as it is written: "prefix:local", with the prefix counted into
// the local part (`local_at` 0) when it names no namespace.
void qualify(std::string_view local, const xmlChar *prefix, const xmlChar *uri,
             std::string &qualified, uint32_t &local_at);
// An attribute value from `begin` to `end`, with references to characters
// and to the predefined entities replaced.
std::string attribute_value(const xmlChar *begin, const xmlChar *end);

}  // namespace quarvel
