// Reading the values of a manifest's attributes as the parser hands them
// over.
#include "registry/manifest_values.h"

#include <stdlib.h>
#include <string.h>

#include "registry/records.h"
#include "support/api.h"

namespace quarvel {

namespace {

// Whether the NUL-terminated `name` is `literal`, compared in place: with
// strcmp for the two names of each entry's attributes, loading 100,000
// entries took 2.3% more CPU.
template <size_t N>
bool name_is(const char *name, const char (&literal)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (name[i] != literal[i]) return false;
  return true;
}

// Octal digits as "%04o" writes an unsigned int: at least four, and no
// leading zero beyond them.
bool written_mode(const char *text, size_t length, unsigned int &mode) {
  if (length < 4 || length > 11 || (length > 4 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '7') return false;
    value = value << 3 | static_cast<uint64_t>(text[i] - '0');
  }
  if (value > UINT32_MAX) return false;
  mode = static_cast<unsigned int>(value);
  return true;
}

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

// Takes an entry's attributes into its record alone when they are just
// what its record holds, as this version writes them: on a file an "md5"
// of 32 lowercase hexadecimal digits, then a "mode" as "%04o" writes it,
// neither with a prefix. Their text is then made again from the record
// whenever it is read or written (ElementForm::derived); any other list
// is kept as it stands. False, with the record unchanged, for any other.
bool take_derived(registry_entry &entry, int count, const xmlChar **attributes) {
  if (count < 1 || count > 2) return false;
  uint8_t derived = 0;
  unsigned char digest[16];
  unsigned int mode = 0;
  for (int i = 0; i < count; ++i) {
    const xmlChar **a = attributes + 5 * i;
    if (a[1] != nullptr) return false;
    const char *name = reinterpret_cast<const char *>(a[0]);
    const char *value = reinterpret_cast<const char *>(a[3]);
    size_t length = static_cast<size_t>(a[4] - a[3]);
    if (derived == 0 && entry.kind == ENTRY_FILE && name_is(name, "md5")) {
      if (length != 32 || !digest_from_written_text(value, digest)) return false;
      derived |= ElementForm::kDerivedMd5;
    } else if (!(derived & ElementForm::kDerivedMode) && name_is(name, "mode")) {
      if (!written_mode(value, length, mode)) return false;
      derived |= ElementForm::kDerivedMode;
    } else {
      return false;
    }
  }
  if (derived & ElementForm::kDerivedMd5) memcpy(entry.digest, digest, sizeof digest);
  if (derived & ElementForm::kDerivedMode) entry.mode = mode;
  entry.form.derived = derived;
  return true;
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
