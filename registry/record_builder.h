// Building a product's records straight from the parser's events, with no
// document: every element's form goes with its record, so that writing the
// records back loses nothing the file held. The parser and its callbacks
// are set up by registry/manifest_load.cc.
//
// The parser is libxml2's own, with its callbacks for elements, text,
// comments and instructions replaced; it still checks well-formedness.
// A document type declaration stops it: declarations bring entities and
// attribute defaults, and this version refuses a manifest that has them
// (none that it writes ever does).
//
// Blank text is layout by its meaning, decided here: a run of blanks in an
// element is dropped when markup stands next to it (a child element, a
// comment, an instruction) and no text of the element came before it.
// From an element's first text on, its blanks are kept; so are those of an
// element whose content is blanks alone, and all under
// xml:space="preserve". The decision does not depend on how the parser
// cuts the text into pieces.
#pragma once

#include <libxml/parser.h>
#include <stdint.h>
#include <sys/types.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "registry/forms.h"
#include "registry/manifest_io.h"
#include "registry/records.h"

namespace quarvel {

struct StreamRequest {
  const char *file;  // named by the messages
  // Only the product element: the parser stops at its start tag.
  bool product_element_only = false;
  const EntryProbe *probe = nullptr;
};

class RecordBuilder {
 public:
  RecordBuilder(registry_product *product, xmlParserCtxtPtr parser, const StreamRequest &request)
      : product_(product),
        parser_(parser),
        probe_(request.probe),
        product_element_only_(request.product_element_only) {}

  // The records of a manifest take about half as much again as its text
  // (each entry's record, with its path, against the line it is written
  // on), none when they are probed.
  void expect(off_t file_size) {
    if (probe_ == nullptr && !product_element_only_ && file_size > 0)
      product_->arena.expect(static_cast<size_t>(file_size) + static_cast<size_t>(file_size) / 2);
  }
  bool declared() const { return declared_; }
  bool probe_stopped() const { return probe_stopped_; }
  bool refused() const { return !refused_value_.empty(); }
  const std::string &refused_value() const { return refused_value_; }
  bool has_root() const { return has_root_; }
  // An event failed (memory ran out): the parse was stopped there.
  bool failed() const { return failure_ != nullptr; }
  void fail(std::exception_ptr failure) { failure_ = std::move(failure); }
  void rethrow_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

  void start(const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
             int namespace_count, const xmlChar **namespaces, int attribute_count,
             const xmlChar **attributes);

  void end();

  void characters(const xmlChar *ch, int length);

  void cdata(const xmlChar *value, int length);

  void comment(const xmlChar *value);

  void instruction(const xmlChar *target, const xmlChar *data);

  // A document type declaration, or a reference to an entity that one
  // declares: the manifest is refused.
  void declaration() {
    declared_ = true;
    xmlStopParser(parser_);
  }

  ~RecordBuilder() {
    // Records not linked into the product when parsing stopped half-way.
    while (!frames_.empty()) end_unfinished();
    release_pending();
  }

 private:
  struct Frame {
    enum Kind { kProduct, kComponent, kOption, kEntry, kScript, kUnknown };
    Kind kind = kUnknown;
    ElementForm *form = nullptr;  // a record's element
    XmlPiece *piece = nullptr;    // an element of no record
    registry_component *component = nullptr;
    registry_option *option = nullptr;
    registry_entry *entry = nullptr;
    int64_t last_known = kNoPosition;
    // What the element held so far: a child that is markup (an element, a
    // comment, an instruction), text that is kept, and whether the latest
    // child is kept text; blanks not yet weighed, held in blank_.
    bool has_markup = false;
    bool has_text = false;
    bool last_is_text = false;
    bool blank_pending = false;
    enum Space : int8_t { kDefault, kPreserve };  // as xml:space says
    Space space = kDefault;
    // The entry's text so far is its only child, in entry_text_, or in
    // the entry's path when it came in one piece.
    bool pending_text = false;
    bool text_in_path = false;
    // A probed entry's kind (it has no record).
    int probe_kind = ENTRY_NONE;
  };

  // Text that stays, appended to the element's content.
  void keep_text(Frame &frame, std::string_view text);

  // Blanks held before text that stays are part of it.
  void take_blank(Frame &frame);

  static void take_space(Frame::Space &space, std::string_view value) {
    if (value == "preserve") space = Frame::kPreserve;
    if (value == "default") space = Frame::kDefault;
  }

  void note_markup(Frame &frame) {
    frame.blank_pending = false;  // layout before markup
    frame.has_markup = true;
    frame.last_is_text = false;
  }

  // An entry's fields from its element's attributes, and its path from its
  // text, at the element's end.
  void read_entry_element(Frame &frame);

  // The usual element by far: an option's entry, without a prefix or a
  // namespace declaration. Read as start() reads it, without a copy of
  // its name.
  void start_entry(const xmlChar *localname, int attribute_count, const xmlChar **attributes);

  // An element's attributes into `list`, an xml:space among them into
  // `space`.
  static void read_attributes(AttributeList &list, Frame::Space &space, int attribute_count,
                              const xmlChar **attributes);

  void refuse(const char *what) {
    if (refused_value_.empty()) refused_value_ = what;
  }

  // The attribute's value, decoded when it is listed as marked.
  // (A name's local part runs to the end of its text, which a NUL ends.)
  std::string decoded(const ElementForm &form, const XmlAttribute &attribute);
  std::string value(const ElementForm &form, const char *name) {
    std::optional<XmlAttribute> attribute = form.find(name);
    return attribute ? decoded(form, *attribute) : std::string();
  }

  std::vector<XmlPiece> &pieces(Frame &frame) {
    return frame.piece != nullptr ? frame.piece->children : frame.form->edit_pieces();
  }
  XmlPiece &last_piece(Frame &frame) { return pieces(frame).back(); }
  // The entry's pending text into entry_text_, where it stood in its path.
  void take_pending_text(Frame &frame) {
    if (!frame.text_in_path) return;
    entry_text_.assign(frame.entry->path.view());
    frame.text_in_path = false;
  }
  XmlPiece &add_piece(Frame &frame);
  XmlPiece &add_top_or_child();
  void mark_textual(Frame &frame) {
    if (frame.piece != nullptr) return;  // an unknown element's layout is decided when written
    frame.form->textual = true;
  }

  // The kind of entry an element of this name records; ENTRY_NONE for any
  // other name.
  static int entry_kind(std::string_view name);

  // The owner search's reading (registry/owner_probe.h): an option's
  // entries streamed to the probe without records.

  // An entry of an option, probed: its text is gathered in a form of its
  // own, handed to the probe at its end and dropped; no record is made.
  void start_probed(const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                    int attribute_count, const xmlChar **attributes);

  // The probed entry's end: its kind and path to the probe.
  void end_probed(Frame &frame);

  // Of a probed entry's attributes only xml:space matters to its path. An
  // entry whose values are marked as encoded could refuse the whole
  // manifest, which only reading its record decides: the probe stops there,
  // as for a declaration, and the caller reads the manifest whole.
  bool probe_attributes(Frame::Space &space, int attribute_count, const xmlChar **attributes);

  // Closes an element that parsing left open (it stopped half-way): its
  // records are released with the rest.
  void end_unfinished();

  // Releases the records that `frame` holds and that nothing is linked to:
  // once it is on the stack, an option's or a component's, those read under
  // it so far too.
  void release(Frame &frame, bool stacked = true);

  // The options of a component that will not be linked, with their entries.
  void release_pending();

  // The entries linked into an option that will not be linked itself.
  static void release_entries(registry_option *option);

  registry_product *product_;
  xmlParserCtxtPtr parser_;
  const EntryProbe *probe_;
  ElementForm probe_form_;  // the probed entry's, while it is open
  std::vector<Frame> frames_;
  // The options of the open component, each with its entries linked.
  std::vector<registry_option *> pending_options_;
  // The open component's own scripts, in document order. Only one
  // component is ever open; held here, they leave an entry's frame small.
  std::vector<registry_entry *> component_scripts_;
  const bool product_element_only_;
  bool declared_ = false;
  bool probe_stopped_ = false;
  bool has_root_ = false;
  std::string refused_value_;
  std::string entry_text_;
  std::string blank_;  // blanks not yet known to be layout or text
  std::exception_ptr failure_;
};

}  // namespace quarvel
