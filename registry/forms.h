// The form of an element: how it stands in the manifest's text, beyond
// the fields its record reads, and the document around the root element.
// Every record carries one, so that writing the records back loses nothing
// that the file held.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel {

// One attribute of an element, as its list holds it: views into the list,
// valid until the list next changes.
struct XmlAttribute {
  std::string_view name;   // as written, with its prefix
  std::string_view value;  // references replaced; a marked value stays marked
  uint32_t local = 0;      // where the name's local part starts
  bool named(std::string_view local_name) const { return name.substr(local) == local_name; }
  // The name and the value are each followed by a NUL in the list's
  // storage, so both read as C strings too.
  const char *c_value() const { return value.data(); }
};

// An element's attributes in order, packed into one allocation (none when
// there are none). Loading 100,000 entries, of which a tenth carry an
// attribute of their own (their digest and mode are derived), took 0.8 MiB
// (3.6%) more peak memory and 2% more CPU with a vector of strings.
class AttributeList {
 public:
  class iterator {
   public:
    iterator() = default;
    explicit iterator(const char *at) : at_(at) {}
    XmlAttribute operator*() const;
    iterator &operator++();
    bool operator==(const iterator &other) const { return at_ == other.at_; }
    bool operator!=(const iterator &other) const { return at_ != other.at_; }

   private:
    friend class AttributeList;
    const char *at_ = nullptr;
  };

  AttributeList() noexcept = default;
  AttributeList(const AttributeList &other);
  AttributeList &operator=(const AttributeList &other);
  AttributeList(AttributeList &&) noexcept = default;
  AttributeList &operator=(AttributeList &&) noexcept = default;

  iterator begin() const;
  iterator end() const;
  size_t size() const;
  bool empty() const { return size() == 0; }
  // Room for `count` more attributes whose names and values take `bytes`
  // in all, so that adding them allocates once.
  void reserve(size_t count, size_t bytes);
  void push_back(std::string_view name, uint32_t local, std::string_view value);
  void push_back(const XmlAttribute &attribute) {
    push_back(attribute.name, attribute.local, attribute.value);
  }
  // Gives the attribute at `at` the value; `at` and every view into the
  // list are invalid after.
  void set_value(iterator at, std::string_view value);
  void erase(iterator at);

 private:
  // The block: a header (count, bytes used, bytes of room), then each
  // attribute's lengths and its text, NUL-terminated.
  std::unique_ptr<char[]> block_;
};

// An element's name as written, with its prefix. The names this version
// writes are held as a pointer to their one copy, any other by itself: an
// entry's form would otherwise hold a whole string for "file". Loading
// 100,000 entries took 1.9 MiB (8%) more peak memory and 2.5% more CPU
// with a plain string.
class ElementName {
 public:
  ElementName() noexcept = default;
  ElementName(const ElementName &other) { *this = other.str(); }
  ElementName &operator=(const ElementName &other) {
    if (this != &other) *this = other.str();
    return *this;
  }
  ElementName(ElementName &&other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  ElementName &operator=(ElementName &&other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~ElementName() { release(); }
  ElementName &operator=(std::string_view name);

  const std::string &str() const;
  operator const std::string &() const { return str(); }
  bool operator==(std::string_view other) const { return str() == other; }

 private:
  void release() noexcept;
  // The address of a shared name, or of an owned one with the low bit set.
  uintptr_t bits_ = 0;
};

struct XmlPiece;
using Namespaces = std::vector<std::pair<std::string, std::string>>;  // prefix ("" default), URI

struct XmlPiece {
  enum Kind : unsigned char { kElement, kText, kCdata, kComment, kPi };
  Kind kind = kText;
  bool has_content = false;  // a processing instruction's data is there
  // An element's qualified name, an instruction's target.
  std::string name;
  std::string content;  // text, CDATA, comment, instruction data
  Namespaces namespaces;
  AttributeList attributes;
  std::vector<XmlPiece> children;
  // The position of the known sibling written before it; kNoPosition when
  // none is.
  int64_t after = 0;
};
constexpr int64_t kNoPosition = INT64_MIN;

// How an element stands in the file, beyond the fields its record reads:
// its name as written, its namespace declarations, every attribute in
// order, and the children this version does not read (comments, processing
// instructions, text, elements of a later version), so that writing the
// records back loses none of them. The declarations and children are rare
// and held apart, so that an entry's form stays small.
struct ElementForm {
  ElementName name;
  AttributeList attributes;
  // Some child is text or CDATA that is kept: such an element's content is
  // written without layout, which would change it.
  bool textual = false;
  // An entry's attributes that its record holds instead of `attributes`:
  // an "md5" that is the lowercase hexadecimal of the record's digest, then
  // a "mode" that is its mode as "%04o" writes it, then a "stamp" as
  // stamp_text writes the record's, in that order and before any in
  // `attributes`. Nearly every entry of a large manifest carries just
  // these, as this version writes them, and a copy of their text would be
  // the largest allocation per entry after the record itself. Reading and
  // writing an entry's attributes goes through stored_values.h, whose
  // editable_form() turns them back into attributes before any edit.
  enum : uint8_t { kDerivedMd5 = 1, kDerivedMode = 2, kDerivedStamp = 4 };
  uint8_t derived = 0;

  ElementForm() = default;
  ElementForm(const ElementForm &other)
      : name(other.name), attributes(other.attributes), textual(other.textual),
        derived(other.derived),
        rare_(other.rare_ ? std::make_unique<Rare>(*other.rare_) : nullptr) {}
  ElementForm &operator=(const ElementForm &other) {
    if (this != &other) *this = ElementForm(other);
    return *this;
  }
  ElementForm(ElementForm &&) noexcept = default;
  ElementForm &operator=(ElementForm &&) noexcept = default;

  const Namespaces &namespaces() const { return rare_ ? rare_->namespaces : kNoNamespaces; }
  const std::vector<XmlPiece> &pieces() const { return rare_ ? rare_->pieces : kNoPieces; }
  // The same for changing them; made on first use.
  Namespaces &edit_namespaces() { return rare().namespaces; }
  std::vector<XmlPiece> &edit_pieces() { return rare().pieces; }

  // Searches `attributes` alone: an entry's derived ones are read through
  // entry_attributes() (stored_values.h).
  std::optional<XmlAttribute> find(std::string_view local_name) const {
    for (XmlAttribute a : attributes)
      if (a.named(local_name)) return a;
    return std::nullopt;
  }

 private:
  struct Rare {
    Namespaces namespaces;
    std::vector<XmlPiece> pieces;  // in document order
  };
  Rare &rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  static const Namespaces kNoNamespaces;
  static const std::vector<XmlPiece> kNoPieces;
  std::unique_ptr<Rare> rare_;
};

// The document around the root element.
struct DocumentForm {
  std::string version = "1.0";
  std::string encoding;  // as declared; empty when none
  int standalone = -1;   // 0 or 1 as declared
  std::vector<XmlPiece> prolog;  // before the root element
  std::vector<XmlPiece> epilog;  // after it
};

}  // namespace quarvel
