// Reading the values of a manifest's attributes as the parser hands them
// over.
#include "registry/manifest_values.h"

#include <stdlib.h>
#include <string.h>

#include "registry/records.h"
#include "support/api.h"

namespace quarvel {

namespace {

void append_utf8(std::string &out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

int entry_kind(std::string_view name) {
  if (name == "file") return ENTRY_FILE;
  if (name == "directory") return ENTRY_DIRECTORY;
  if (name == "symlink") return ENTRY_SYMLINK;
  if (name == "fifo") return ENTRY_FIFO;
  if (name == "device") return ENTRY_DEVICE;
  if (name == "rpm") return ENTRY_RPM;
  if (name == "script") return ENTRY_SCRIPT;
  if (name == "gone") return ENTRY_GONE;
  return ENTRY_NONE;
}

// The name as the XML library stores it: "prefix:local" with the prefix
// part of the local name when the prefix names no namespace.
void qualify(std::string_view local, const xmlChar *prefix, const xmlChar *uri,
             std::string &qualified, uint32_t &local_at) {
  if (prefix == nullptr) {
    qualified = local;
    local_at = 0;
    return;
  }
  qualified = reinterpret_cast<const char *>(prefix);
  qualified += ':';
  qualified += local;
  local_at = uri == nullptr ? 0 : static_cast<uint32_t>(qualified.size() - local.size());
}

// An attribute value as the parser gives it when it does not replace
// entities: references to characters and to the predefined entities are
// still in it (a declared entity would have stopped the parse before).
std::string attribute_value(const xmlChar *begin, const xmlChar *end) {
  const char *p = reinterpret_cast<const char *>(begin);
  const char *stop = reinterpret_cast<const char *>(end);
  std::string out;
  if (memchr(p, '&', static_cast<size_t>(stop - p)) == nullptr) return std::string(p, stop);
  out.reserve(static_cast<size_t>(stop - p));
  while (p < stop) {
    if (*p != '&') {
      out += *p++;
      continue;
    }
    const char *semicolon =
        static_cast<const char *>(memchr(p, ';', static_cast<size_t>(stop - p)));
    if (semicolon == nullptr) {
      out.append(p, stop);
      break;
    }
    std::string_view ref(p + 1, static_cast<size_t>(semicolon - p - 1));
    unsigned long code = 0;
    bool known = true;
    if (!ref.empty() && ref[0] == '#') {
      std::string digits(ref.substr(ref.size() > 1 && ref[1] == 'x' ? 2 : 1));
      code = strtoul(digits.c_str(), nullptr, ref.size() > 1 && ref[1] == 'x' ? 16 : 10);
    } else if (ref == "lt") {
      code = '<';
    } else if (ref == "gt") {
      code = '>';
    } else if (ref == "amp") {
      code = '&';
    } else if (ref == "apos") {
      code = '\'';
    } else if (ref == "quot") {
      code = '"';
    } else {
      known = false;
    }
    if (!known) {
      out.append(p, semicolon + 1);
    } else {
      append_utf8(out, code);
    }
    p = semicolon + 1;
  }
  return out;
}

}  // namespace quarvel
