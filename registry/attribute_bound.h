// The bound on the attributes of one element. Elements of our manifests
// carry a handful of attributes (the product element has the most, six).
// The XML library checks each new attribute of an element against all the
// earlier ones, so an element with hundreds of thousands of them takes
// minutes to parse; an element with more than kMaxAttributes is refused
// before the library has seen them, by counting them in the text on its
// way to the parser.
#pragma once

#include <stddef.h>

namespace quarvel {

constexpr long kMaxAttributes = 1024;

// Follows the text as the parser gets it and counts the attributes of each
// start tag: one '=' outside quotes each. Comments, CDATA sections and
// processing instructions are passed over, so that no '=' in them is
// counted. Nothing after any other "<!" is counted: it is a document type,
// which the loader refuses, or text that is not well-formed, which the
// parser refuses.
class AttributeBound {
 public:
  // False once some start tag has held more than kMaxAttributes.
  bool feed(const char *data, size_t n);
  bool exceeded() const { return exceeded_; }

 private:
  enum State { kText, kOpen, kTag, kEndTag, kBang, kBangDash, kComment, kCdata, kPi, kDeclared };

  bool step(char c);

  State state_ = kText;
  char quote_ = 0;
  long count_ = 0;
  int run_ = 0;
  bool exceeded_ = false;
};

}  // namespace quarvel
