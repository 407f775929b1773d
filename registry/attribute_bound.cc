// Counting the attributes of each start tag in the text as the parser
// gets it.
#include "registry/attribute_bound.h"

#include <string.h>

#include <algorithm>

namespace quarvel {

namespace {

// What ends a run of a start tag outside quotes.
constexpr struct TagStops {
  bool of[256];
  constexpr TagStops() : of() {
    of[static_cast<unsigned char>('"')] = of[static_cast<unsigned char>('\'')] = true;
    of[static_cast<unsigned char>('=')] = of[static_cast<unsigned char>('>')] = true;
  }
} kTagStops{};

}  // namespace

bool AttributeBound::feed(const char *data, size_t n) {
  const char *p = data, *end = data + n;
  while (p < end && state_ != kDeclared) {
    // Most of a manifest is text, start tags and quoted values: they are
    // followed here, everything else one character at a time.
    if (state_ == kText) {
      p = static_cast<const char *>(memchr(p, '<', static_cast<size_t>(end - p)));
      if (p == nullptr) break;
      ++p;
      state_ = kOpen;
      // What the tag is shows at once, but for a comment, a CDATA
      // section, an instruction or a declaration.
      if (p < end && *p == '/') {
        // An end tag holds no '<' and no quote: text follows from its
        // start on. Where it does not end as one, the parser reads no
        // further (read_source).
        ++p;
        state_ = kText;
      } else if (p < end && *p != '!' && *p != '?') {
        // A start tag. No '<' may stand in it, not even in a value, and
        // the parser never reads an attribute past one: each of its
        // attributes has its '=' before the next '<'. So where that comes
        // within kMaxAttributes characters, as it nearly always does, the
        // tag cannot hold too many and is passed over whole.
        size_t ahead = std::min(static_cast<size_t>(end - p), static_cast<size_t>(kMaxAttributes));
        if (const void *next = memchr(p, '<', ahead)) {
          p = static_cast<const char *>(next);
          state_ = kText;
          continue;
        }
        ++p;
        state_ = kTag;
        quote_ = 0;
        count_ = 0;
      }
    } else if (state_ == kTag && quote_ != 0) {
      p = static_cast<const char *>(memchr(p, quote_, static_cast<size_t>(end - p)));
      if (p == nullptr) break;
      ++p;
      quote_ = 0;
    } else if (state_ == kTag) {
      // In a start tag only quotes, '=' and its end count.
      while (p < end && !kTagStops.of[static_cast<unsigned char>(*p)]) ++p;
      if (p == end) break;
      char c = *p++;
      if (c == '=') {
        if (++count_ > kMaxAttributes) {
          exceeded_ = true;
          return false;
        }
        // Its value's quote, as it nearly always follows.
        if (p < end && (*p == '"' || *p == '\'')) quote_ = *p++;
      } else if (c == '>') {
        state_ = kText;
      } else {
        quote_ = c;
      }
    } else if (state_ == kEndTag) {
      p = static_cast<const char *>(memchr(p, '>', static_cast<size_t>(end - p)));
      if (p == nullptr) break;
      ++p;
      state_ = kText;
    } else {
      if (!step(*p)) return false;
      ++p;
    }
  }
  return true;
}

bool AttributeBound::step(char c) {
  switch (state_) {
    case kText:
      if (c == '<') state_ = kOpen;
      break;
    case kOpen:
      if (c == '!') {
        state_ = kBang;
      } else if (c == '?') {
        state_ = kPi;
        run_ = 0;
      } else if (c == '/') {
        state_ = kEndTag;
      } else {
        state_ = kTag;
        quote_ = 0;
        count_ = 0;
      }
      break;
    case kTag:
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '=') {
        if (++count_ > kMaxAttributes) {
          exceeded_ = true;
          return false;
        }
      } else if (c == '>') {
        state_ = kText;
      }
      break;
    case kEndTag:
      if (c == '>') state_ = kText;
      break;
    case kBang:
      run_ = 0;
      if (c == '-') {
        state_ = kBangDash;
      } else if (c == '[') {
        state_ = kCdata;
      } else {
        state_ = kDeclared;
      }
      break;
    case kBangDash:
      if (c == '-') {
        state_ = kComment;
        run_ = 0;
      } else {
        state_ = kDeclared;
      }
      break;
    case kComment:  // ends at "-->"
      if (c == '-') {
        ++run_;
      } else {
        if (c == '>' && run_ >= 2) state_ = kText;
        run_ = 0;
      }
      break;
    case kCdata:  // ends at "]]>"
      if (c == ']') {
        ++run_;
      } else {
        if (c == '>' && run_ >= 2) state_ = kText;
        run_ = 0;
      }
      break;
    case kPi:  // ends at "?>"
      if (c == '>' && run_ == 1) state_ = kText;
      run_ = c == '?' ? 1 : 0;
      break;
    case kDeclared: break;
  }
  return true;
}

}  // namespace quarvel
