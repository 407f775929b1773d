// The owner search's first reading of each other product (registry/owners.cc):
// the record builder streams an option's entries to a probe without making
// their records, so that a product that records none of the paths asked
// about costs one pass over its text and no memory per entry. The entry's
// text is gathered by the builder's own rules (its blanks, CDATA and
// xml:space), so the path the probe sees is the one a record would hold.
//
// Included by registry/record_builder.cc alone, so that the builder's
// handlers can take these in: called out of line, once per entry, they
// cost `quarvel owner` over 1,000 products of 1,000 entries 4.5% more CPU
// (31 paired runs).
#pragma once

#include "registry/record_builder.h"
#include "registry/stored_values.h"

namespace quarvel {

namespace probe {

// The probed entry's path, from the pieces of its text.
inline std::string path_of(const ElementForm &form) {
  std::string path;
  for (const XmlPiece &piece : form.pieces())
    if (piece.kind == XmlPiece::kText || piece.kind == XmlPiece::kCdata) path += piece.content;
  return path;
}

}  // namespace probe

inline void RecordBuilder::start_probed(const xmlChar *localname, const xmlChar *prefix,
                                        const xmlChar *uri, int attribute_count,
                                        const xmlChar **attributes) {
  Frame &parent = frames_.back();
  note_markup(parent);
  Frame::Space space = parent.space;
  if (!probe_attributes(space, attribute_count, attributes)) return;
  ++product_->last_position;
  const char *local = reinterpret_cast<const char *>(localname);
  // A prefix that names no namespace stays part of the name.
  const int kind =
      prefix != nullptr && uri == nullptr
          ? entry_kind(std::string(reinterpret_cast<const char *>(prefix)) + ":" + local)
          : entry_kind(local);
  if (!probe_form_.pieces().empty()) probe_form_.edit_pieces().clear();
  probe_form_.textual = false;
  registry_component *component = parent.component;
  registry_option *option = parent.option;
  // Made in its place on the stack (the parent's may move as it grows):
  // one is made for every entry of every product the owner search reads.
  Frame &frame = frames_.emplace_back();
  frame.space = space;
  frame.kind = Frame::kEntry;
  frame.component = component;
  frame.option = option;
  frame.probe_kind = kind;
  frame.form = &probe_form_;
}

inline void RecordBuilder::end_probed(Frame &frame) {
  // The path alone, as a record would hold it; text that came in one
  // piece is handed over where it is, without a copy.
  if (frame.pending_text)
    (*probe_)(frame.probe_kind, entry_text_);
  else
    (*probe_)(frame.probe_kind, probe::path_of(probe_form_));
  frame.kind = Frame::kUnknown;
}

inline bool RecordBuilder::probe_attributes(Frame::Space &space, int attribute_count,
                                            const xmlChar **attributes) {
  for (int i = 0; i < attribute_count; ++i) {
    const xmlChar **a = attributes + 5 * i;
    if (xmlStrEqual(a[0], BAD_CAST kEncodedAttribute)) {
      probe_stopped_ = true;
      xmlStopParser(parser_);
      return false;
    }
    if (a[1] != nullptr && xmlStrEqual(a[1], BAD_CAST "xml") && xmlStrEqual(a[0], BAD_CAST "space"))
      take_space(space, std::string_view(reinterpret_cast<const char *>(a[3]),
                                         static_cast<size_t>(a[4] - a[3])));
  }
  return true;
}

}  // namespace quarvel
