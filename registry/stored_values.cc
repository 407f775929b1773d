// How names reach the manifest exactly.
//
// A manifest is XML 1.0 in UTF-8, and XML cannot carry every byte string:
// a file name may hold bytes that are not UTF-8 (a Latin-1 "Caf\xe9"),
// control characters, or a carriage return that every parser turns into a
// line feed. Handed to the XML library as they are, such names come back as
// other names (or the manifest never parses again), and the uninstaller
// then deletes a file that the product never installed.
//
// So a value that XML carries unchanged is stored as it is, which is what
// every manifest written before held and how it is still read. Any other
// value is stored in a marked form: every byte that is '%', a blank, a
// control character, DEL or not ASCII is written as '%' and two uppercase
// hexadecimal digits, and the element lists the value in its attribute
// "encoded" (the word "text" for the element's own text, else the
// attribute's name, separated by blanks). Reading decodes exactly the
// values listed there; a listed value that is not a well-formed marked form
// refuses the load.
#include <assert.h>
#include <string.h>

#include <string>

#include "registry/forms.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/api.h"

namespace quarvel {

namespace {

// The code point is a character of XML 1.0, apart from the carriage
// return, which parsers normalise away.
bool xml_char(unsigned long c) {
  return c == 0x9 || c == 0xA || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The marks of a record's element: the text of its attribute "encoded";
// null when absent.
const char *marks_of(const ElementForm &form) {
  std::optional<XmlAttribute> marks = form.find(kEncodedAttribute);
  if (!marks) return nullptr;
  return marks->c_value();
}

// The attribute of no namespace named `name`, which setting replaces in
// place (as the XML library's xmlSetProp does), or none.
AttributeList::iterator plain_attribute(const ElementForm &form, const char *name) {
  for (auto a = form.attributes.begin(); a != form.attributes.end(); ++a) {
    XmlAttribute attribute = *a;
    if (attribute.local == 0 && attribute.name == name) return a;
  }
  return form.attributes.end();
}

void set_value(ElementForm &form, const char *name, const std::string &value) {
  assert(form.derived == 0 && "an entry's form is edited through editable_form()");
  auto attribute = plain_attribute(form, name);
  if (attribute == form.attributes.end())
    form.attributes.push_back(name, 0, value);
  else
    form.attributes.set_value(attribute, value);
}

void set_mark(ElementForm &form, const char *word, bool marked) {
  const char *list = marks_of(form);
  if (list == nullptr && !marked) return;  // the usual case: nothing marked
  if (list != nullptr && list_has(list, word) == marked) return;
  std::string kept;
  if (list != nullptr) {
    for (const char *p = list; *p != '\0';) {
      while (*p == ' ') ++p;
      const char *end = p;
      while (*end != '\0' && *end != ' ') ++end;
      std::string item(p, end);
      if (!item.empty() && item != word) {
        if (!kept.empty()) kept += ' ';
        kept += item;
      }
      p = end;
    }
  }
  if (marked) {
    if (!kept.empty()) kept += ' ';
    kept += word;
  }
  if (kept.empty())
    remove_attribute(form, kEncodedAttribute);
  else
    set_value(form, kEncodedAttribute, kept);
}

}  // namespace

bool list_has(const char *list, const char *word) {
  size_t n = strlen(word);
  for (const char *p = list; *p != '\0';) {
    while (*p == ' ') ++p;
    const char *end = p;
    while (*end != '\0' && *end != ' ') ++end;
    if (static_cast<size_t>(end - p) == n && strncmp(p, word, n) == 0) return true;
    p = end;
  }
  return false;
}

const char kEncodedAttribute[] = "encoded";
const char kEncodedText[] = "text";

bool xml_carries(const char *text, bool element_text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  bool blank = true;
  while (*p != '\0') {
    unsigned long c;
    int extra;
    if (*p < 0x80) {
      c = *p;
      extra = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      c = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      c = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      c = *p & 0x07;
      extra = 3;
    } else {
      return false;
    }
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms are not UTF-8.
    static const unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[extra] || !xml_char(c)) return false;
    if (c != ' ' && c != '\t' && c != '\n') blank = false;
    p += 1 + extra;
  }
  // Text made of blanks alone is the kind that readers drop as layout.
  return !(element_text && blank && text[0] != '\0');
}

std::string mark_encode(const char *text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
    if (*p == '%' || *p <= 0x20 || *p >= 0x7F) {
      out += '%';
      out += kDigits[*p >> 4];
      out += kDigits[*p & 15];
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

bool mark_decode(const char *marked, std::string &out) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.clear();
  for (const char *p = marked; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    int high = digit(p[1]);
    int low = high < 0 ? -1 : digit(p[2]);
    if (low < 0) return false;
    int byte = high * 16 + low;
    if (byte == 0) return false;  // no name holds a NUL
    out += static_cast<char>(byte);
    p += 2;
  }
  return true;
}

bool is_marked(const ElementForm &form, const char *word) {
  const char *list = marks_of(form);
  return list != nullptr && list_has(list, word);
}

void store_attribute(ElementForm &form, const char *name, const char *value) {
  bool plain = xml_carries(value, false);
  set_value(form, name, plain ? std::string(value) : mark_encode(value));
  set_mark(form, name, !plain);
}

void remove_attribute(ElementForm &form, const char *name) {
  assert(form.derived == 0 && "an entry's form is edited through editable_form()");
  auto attribute = plain_attribute(form, name);
  if (attribute != form.attributes.end()) form.attributes.erase(attribute);
}

namespace {

// A mode as "%04o" writes it, without the cost of a formatted print: a
// manifest written back holds one per entry. The text's length.
size_t mode_text(unsigned int mode, char (&text)[16]) {
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + (mode & 7));
    mode >>= 3;
  } while (mode != 0);
  while (n < 4) digits[n++] = '0';
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return n;
}

// Each derived attribute: its name, and its value in the caller's room.
struct Derived {
  const char *name;
  std::string_view value;
};
struct DerivedRoom {
  char md5[33];
  char mode[16];
  char stamp[kStampTextSize];
};
size_t derived_values(const registry_entry *entry, Derived (&out)[3], DerivedRoom &room) {
  size_t n = 0;
  if (entry->form.derived & ElementForm::kDerivedMd5) {
    digest_to_text(entry->digest, room.md5);
    out[n++] = {"md5", std::string_view(room.md5, 32)};
  }
  if (entry->form.derived & ElementForm::kDerivedMode)
    out[n++] = {"mode", std::string_view(room.mode, mode_text(entry->mode, room.mode))};
  if (entry->form.derived & ElementForm::kDerivedStamp)
    out[n++] = {"stamp", std::string_view(room.stamp, stamp_text(entry->stamp, room.stamp))};
  return n;
}

}  // namespace

bool derived_attribute(const registry_entry *entry, const char *name, std::string &value) {
  Derived derived[3];
  DerivedRoom room;
  size_t n = derived_values(entry, derived, room);
  for (size_t i = 0; i < n; ++i)
    if (strcmp(derived[i].name, name) == 0) {
      value.assign(derived[i].value);
      return true;
    }
  return false;
}

AttributeList entry_attributes(const registry_entry *entry) {
  if (entry->form.derived == 0) return entry->form.attributes;
  Derived derived[3];
  DerivedRoom room;
  size_t n = derived_values(entry, derived, room);
  AttributeList list;
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) bytes += strlen(derived[i].name) + derived[i].value.size();
  for (XmlAttribute a : entry->form.attributes) bytes += a.name.size() + a.value.size();
  list.reserve(n + entry->form.attributes.size(), bytes);
  for (size_t i = 0; i < n; ++i) list.push_back(derived[i].name, 0, derived[i].value);
  for (XmlAttribute a : entry->form.attributes) list.push_back(a);
  return list;
}

std::string_view derived_attributes_text(const registry_entry *entry,
                                         char (&buffer)[kDerivedTextSize]) {
  // Made in place, without a formatted print: a manifest written back holds
  // these for nearly every entry. Hexadecimal, octal and decimal digits
  // need no escape.
  char *at = buffer;
  if (entry->form.derived & ElementForm::kDerivedMd5) {
    memcpy(at, " md5=\"", 6);
    at += 6;
    digest_to_text(entry->digest, at);
    at += 32;
    *at++ = '"';
  }
  if (entry->form.derived & ElementForm::kDerivedMode) {
    memcpy(at, " mode=\"", 7);
    at += 7;
    char mode[16];
    size_t length = mode_text(entry->mode, mode);
    memcpy(at, mode, length);
    at += length;
    *at++ = '"';
  }
  if (entry->form.derived & ElementForm::kDerivedStamp) {
    memcpy(at, " stamp=\"", 8);
    at += 8;
    char stamp[kStampTextSize];
    size_t length = stamp_text(entry->stamp, stamp);
    memcpy(at, stamp, length);
    at += length;
    *at++ = '"';
  }
  return std::string_view(buffer, static_cast<size_t>(at - buffer));
}

ElementForm &editable_form(registry_entry *entry) {
  ElementForm &form = entry->form;
  if (form.derived != 0) {
    AttributeList whole = entry_attributes(entry);
    form.attributes = std::move(whole);
    form.derived = 0;
  }
  return form;
}

void store_text(registry_product *product, registry_entry *entry, const char *text) {
  ElementForm &form = editable_form(entry);
  bool plain = xml_carries(text, true);
  entry_set_path(product, entry, text);
  if (!form.pieces().empty()) form.edit_pieces().clear();
  // Plain text is the entry's path, held once; a marked one is a piece.
  form.textual = text[0] != '\0';
  if (!plain) {
    XmlPiece &piece = form.edit_pieces().emplace_back();
    piece.kind = XmlPiece::kText;
    piece.after = kNoPosition;
    piece.content = mark_encode(text);
  }
  set_mark(form, kEncodedText, !plain);
}

}  // namespace quarvel
