// The names of elements' forms.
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

}  // namespace quarvel
