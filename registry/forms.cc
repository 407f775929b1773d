// The packed attribute list of an element's form.
#include "registry/forms.h"

#include <string.h>

#include <limits>
#include <stdexcept>

namespace quarvel {

const Namespaces ElementForm::kNoNamespaces;
const std::vector<XmlPiece> ElementForm::kNoPieces;

namespace {

// The block starts with this header; each attribute follows as its lengths
// and then its name, value and written form, each ended by a NUL, padded so
// that the next lengths are aligned.
struct BlockHeader {
  uint32_t count;
  uint32_t used;      // bytes of attributes after the header
  uint32_t capacity;  // bytes of room after the header
};
struct Lengths {
  uint32_t name;
  uint32_t local;
  uint32_t value;
  uint32_t written;  // kNone when the value has no written form
};
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
constexpr size_t kHeader = sizeof(BlockHeader);

size_t padded(size_t n) { return (n + alignof(Lengths) - 1) & ~(alignof(Lengths) - 1); }

size_t record_size(size_t name, size_t value, size_t written, bool has_written) {
  return padded(sizeof(Lengths) + name + 1 + value + 1 + (has_written ? written + 1 : 0));
}

BlockHeader header_of(const char *block) {
  BlockHeader header;
  memcpy(&header, block, sizeof header);
  return header;
}

void set_header(char *block, const BlockHeader &header) { memcpy(block, &header, sizeof header); }

Lengths lengths_at(const char *at) {
  Lengths lengths;
  memcpy(&lengths, at, sizeof lengths);
  return lengths;
}

size_t record_size(const Lengths &l) {
  return record_size(l.name, l.value, l.written == kNone ? 0 : l.written, l.written != kNone);
}

uint32_t checked_length(size_t n) {
  // Text this long never comes out of a parse; refusing it keeps every
  // length in the block exact.
  if (n >= kNone) throw std::length_error("an attribute longer than 4 GiB");
  return static_cast<uint32_t>(n);
}

}  // namespace

XmlAttribute AttributeList::iterator::operator*() const {
  Lengths l = lengths_at(at_);
  const char *text = at_ + sizeof(Lengths);
  XmlAttribute attribute;
  attribute.name = std::string_view(text, l.name);
  attribute.local = l.local;
  attribute.value = std::string_view(text + l.name + 1, l.value);
  if (l.written != kNone)
    attribute.written = std::string_view(text + l.name + 1 + l.value + 1, l.written);
  return attribute;
}

AttributeList::iterator &AttributeList::iterator::operator++() {
  at_ += record_size(lengths_at(at_));
  return *this;
}

AttributeList::AttributeList(const AttributeList &other) {
  if (!other.block_) return;
  BlockHeader header = header_of(other.block_.get());
  if (header.count == 0) return;
  block_.reset(new char[kHeader + header.used]);
  memcpy(block_.get(), other.block_.get(), kHeader + header.used);
  header.capacity = header.used;
  set_header(block_.get(), header);
}

AttributeList &AttributeList::operator=(const AttributeList &other) {
  if (this != &other) *this = AttributeList(other);
  return *this;
}

AttributeList::iterator AttributeList::begin() const {
  return iterator(block_ ? block_.get() + kHeader : nullptr);
}

AttributeList::iterator AttributeList::end() const {
  return iterator(block_ ? block_.get() + kHeader + header_of(block_.get()).used : nullptr);
}

size_t AttributeList::size() const { return block_ ? header_of(block_.get()).count : 0; }

void AttributeList::reserve(size_t count, size_t bytes) {
  BlockHeader header = block_ ? header_of(block_.get()) : BlockHeader{0, 0, 0};
  size_t wanted = header.used + count * record_size(0, 0, 0, false) + bytes + count * 4;
  if (wanted <= header.capacity) return;
  header.capacity = checked_length(wanted);
  std::unique_ptr<char[]> grown(new char[kHeader + wanted]);
  if (block_) memcpy(grown.get() + kHeader, block_.get() + kHeader, header.used);
  set_header(grown.get(), header);
  block_ = std::move(grown);
}

void AttributeList::push_back(std::string_view name, uint32_t local, std::string_view value,
                              std::optional<std::string_view> written) {
  Lengths l{checked_length(name.size()), local, checked_length(value.size()),
            written ? checked_length(written->size()) : kNone};
  size_t size = record_size(l);
  BlockHeader header = block_ ? header_of(block_.get()) : BlockHeader{0, 0, 0};
  if (header.used + size > header.capacity) {
    // Grows by half again, so that adding one by one stays linear.
    size_t room = header.capacity + header.capacity / 2;
    if (room < header.used + size) room = header.used + size;
    reserve(0, room - header.used);
    header = header_of(block_.get());
  }
  char *at = block_.get() + kHeader + header.used;
  memset(at, 0, size);
  memcpy(at, &l, sizeof l);
  char *text = at + sizeof l;
  memcpy(text, name.data(), name.size());
  memcpy(text + name.size() + 1, value.data(), value.size());
  if (written) memcpy(text + name.size() + 1 + value.size() + 1, written->data(), written->size());
  header.count += 1;
  header.used = checked_length(header.used + size);
  set_header(block_.get(), header);
}

void AttributeList::set_value(iterator at, std::string_view value) {
  AttributeList changed;
  changed.reserve(size(), header_of(block_.get()).used + value.size());
  // The new value may be a view into this list: copied before the list goes.
  std::string kept(value);
  for (iterator it = begin(); it != end(); ++it) {
    XmlAttribute a = *it;
    if (it == at)
      changed.push_back(a.name, a.local, kept);
    else
      changed.push_back(a);
  }
  *this = std::move(changed);
}

void AttributeList::erase(iterator at) {
  AttributeList changed;
  changed.reserve(size(), header_of(block_.get()).used);
  for (iterator it = begin(); it != end(); ++it)
    if (it != at) changed.push_back(*it);
  *this = std::move(changed);
}

}  // namespace quarvel
