// The form of an element: how it stands in the manifest's text, beyond
// the fields its record reads, and the document around the root element.
// Every record carries one, so that writing the records back loses nothing
// that the file held.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel {

// How an element stands in the file, beyond the fields its record reads:
// its name as written, its namespace declarations, every attribute in
// order, and the children this version does not read (comments, processing
// instructions, text, elements of a later version), so that writing the
// records back loses none of them.
struct XmlAttribute {
  std::string name;   // as written, with its prefix
  std::string value;  // references replaced; a marked value stays marked
  uint32_t local = 0;  // where the name's local part starts
  // Only for a value that holds entity references (a manifest with a
  // document type declaration): the value as it is written, escaped, with
  // its references kept as references. Setting the value drops it.
  std::shared_ptr<const std::string> written;
  bool named(std::string_view local_name) const {
    return std::string_view(name).substr(local) == local_name;
  }
};
struct XmlPiece {
  // A reference is an entity reference kept as it stood; a document type
  // declaration, only ever in the prolog, is held as the text written for it.
  enum Kind : unsigned char { kElement, kText, kCdata, kComment, kPi, kReference, kDoctype };
  Kind kind = kText;
  bool has_content = false;  // a processing instruction's data is there
  // An element's qualified name, an instruction's target, an entity's name.
  std::string name;
  std::string content;  // text, CDATA, comment, instruction data, declaration
  std::vector<std::pair<std::string, std::string>> namespaces;  // prefix ("" default), URI
  std::vector<XmlAttribute> attributes;
  std::vector<XmlPiece> children;
  // The position of the known sibling written before it; kNoPosition when
  // none is.
  int64_t after = 0;
};
constexpr int64_t kNoPosition = INT64_MIN;
struct ElementForm {
  std::string name;  // as written, with its prefix
  std::vector<std::pair<std::string, std::string>> namespaces;
  std::vector<XmlAttribute> attributes;
  std::vector<XmlPiece> pieces;  // in document order
  // Some child is text, CDATA or an entity reference: the XML library
  // writes such an element's content without layout.
  bool textual = false;
  const XmlAttribute *find(std::string_view local_name) const {
    for (const XmlAttribute &a : attributes)
      if (a.named(local_name)) return &a;
    return nullptr;
  }
};
// A default value that a document type declaration gives an attribute of
// no namespace, for the elements of one name.
struct AttributeDefault {
  std::string element;
  std::string attribute;
  std::string value;
};
// The document around the root element.
struct DocumentForm {
  std::string version = "1.0";
  std::string encoding;  // as declared; empty when none
  int standalone = -1;   // 0 or 1 as declared
  std::vector<XmlPiece> prolog;  // before the root element
  std::vector<XmlPiece> epilog;  // after it
  std::vector<AttributeDefault> defaults;
};

}  // namespace quarvel
