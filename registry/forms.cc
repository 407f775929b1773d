// The names and the packed attribute lists of elements' forms.
#include "registry/forms.h"

#include <string.h>

#include <limits>
#include <stdexcept>

namespace quarvel {

const Namespaces ElementForm::kNoNamespaces;

namespace {
// The names of the elements this version writes.
const std::string kSharedNames[] = {"product", "component", "option",  "file",
                                    "directory", "symlink", "fifo", "device",
                                    "rpm",       "script",  "gone"};
const std::string kNoName;
constexpr uintptr_t kOwned = 1;
}  // namespace

ElementName &ElementName::operator=(std::string_view name) {
  for (const std::string &shared : kSharedNames) {
    if (shared == name) {
      release();
      bits_ = reinterpret_cast<uintptr_t>(&shared);
      return *this;
    }
  }
  // Made before the old one goes, so that a failure leaves this as it was.
  auto *owned = new std::string(name);
  release();
  bits_ = reinterpret_cast<uintptr_t>(owned) | kOwned;
  return *this;
}

const std::string &ElementName::str() const {
  if (bits_ == 0) return kNoName;
  return *reinterpret_cast<const std::string *>(bits_ & ~kOwned);
}

void ElementName::release() noexcept {
  if ((bits_ & kOwned) != 0) delete reinterpret_cast<std::string *>(bits_ & ~kOwned);
  bits_ = 0;
}
const std::vector<XmlPiece> ElementForm::kNoPieces;

namespace {

// The block starts with this header. Each attribute follows as its lengths
// and then its name and value, each ended by a NUL. The
// lengths take five bytes in the usual case (a tag, a name and its prefix
// below 256 bytes, a value below 64 KiB), thirteen
// otherwise; they are read and written with memcpy, so nothing is aligned.
struct BlockHeader {
  uint32_t count;
  uint32_t used;      // bytes of attributes after the header
  uint32_t capacity;  // bytes of room after the header
};
struct Lengths {
  uint32_t name;
  uint32_t local;
  uint32_t value;
};
constexpr uint32_t kLongest = std::numeric_limits<uint32_t>::max();
constexpr size_t kHeader = sizeof(BlockHeader);
constexpr unsigned char kShort = 0, kLong = 1;
constexpr size_t kShortLengths = 1 + 1 + 1 + 2;
constexpr size_t kLongLengths = 1 + sizeof(Lengths);

bool fits_short(const Lengths &l) { return l.name <= 0xFF && l.local <= 0xFF && l.value <= 0xFFFF; }

size_t lengths_size(const Lengths &l) { return fits_short(l) ? kShortLengths : kLongLengths; }

size_t record_size(const Lengths &l) { return lengths_size(l) + l.name + 1 + l.value + 1; }

BlockHeader header_of(const char *block) {
  BlockHeader header;
  memcpy(&header, block, sizeof header);
  return header;
}

void set_header(char *block, const BlockHeader &header) { memcpy(block, &header, sizeof header); }

Lengths lengths_at(const char *at) {
  Lengths l;
  if (static_cast<unsigned char>(at[0]) == kLong) {
    memcpy(&l, at + 1, sizeof l);
    return l;
  }
  uint16_t value;
  memcpy(&value, at + 3, sizeof value);
  l.name = static_cast<unsigned char>(at[1]);
  l.local = static_cast<unsigned char>(at[2]);
  l.value = value;
  return l;
}

// Writes the lengths at `at` and returns where the text goes.
char *put_lengths(char *at, const Lengths &l) {
  if (!fits_short(l)) {
    at[0] = static_cast<char>(kLong);
    memcpy(at + 1, &l, sizeof l);
    return at + kLongLengths;
  }
  at[0] = static_cast<char>(kShort);
  at[1] = static_cast<char>(l.name);
  at[2] = static_cast<char>(l.local);
  uint16_t value = static_cast<uint16_t>(l.value);
  memcpy(at + 3, &value, sizeof value);
  return at + kShortLengths;
}

uint32_t checked_length(size_t n) {
  // Text this long never comes out of a parse; refusing it keeps every
  // length in the block exact.
  if (n >= kLongest) throw std::length_error("an attribute longer than 4 GiB");
  return static_cast<uint32_t>(n);
}

}  // namespace

XmlAttribute AttributeList::iterator::operator*() const {
  Lengths l = lengths_at(at_);
  const char *text = at_ + lengths_size(l);
  XmlAttribute attribute;
  attribute.name = std::string_view(text, l.name);
  attribute.local = l.local;
  attribute.value = std::string_view(text + l.name + 1, l.value);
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
  // The usual lengths, and a NUL after each name and value.
  size_t wanted = header.used + count * (kShortLengths + 2) + bytes;
  if (wanted <= header.capacity) return;
  header.capacity = checked_length(wanted);
  std::unique_ptr<char[]> grown(new char[kHeader + wanted]);
  if (block_) memcpy(grown.get() + kHeader, block_.get() + kHeader, header.used);
  set_header(grown.get(), header);
  block_ = std::move(grown);
}

void AttributeList::push_back(std::string_view name, uint32_t local, std::string_view value) {
  Lengths l{checked_length(name.size()), local, checked_length(value.size())};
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
  char *text = put_lengths(at, l);
  // (An empty view may have no data at all, which memcpy must not see.)
  auto put = [&text](std::string_view part) {
    if (!part.empty()) memcpy(text, part.data(), part.size());
    text[part.size()] = '\0';
    text += part.size() + 1;
  };
  put(name);
  put(value);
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
