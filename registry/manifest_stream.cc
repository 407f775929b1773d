// The parser is libxml2's own, with its callbacks for elements, text,
// comments and instructions replaced; it still checks well-formedness.
// A document type declaration stops it: declarations bring entities and
// attribute defaults, and this version refuses a manifest that has them
// (none that it writes ever does).
//
// Blank text is layout by its meaning, decided here: a run of blanks in an
// element is dropped when it stands between markup and the element holds
// no other text (before its first child, between its children, after its
// last). An element whose content is blanks alone keeps them, as does one
// that holds text, from that text on, and one under xml:space="preserve".
#include "registry/manifest_stream.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "registry/api.h"
#include "registry/forms.h"
#include "registry/manifest_values.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/api.h"
#include "support/messages.h"

namespace quarvel {

namespace {

// libxml2 sets up its global tables on first use, which is not safe when
// that first use happens in two threads at once; doing it while the library
// is loaded lets threads work on different products from the start.
const struct XmlSetUp {
  XmlSetUp() { xmlInitParser(); }
} xml_set_up;

bool blank(unsigned char c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

bool all_blank(const xmlChar *ch, int length) {
  for (int i = 0; i < length; ++i)
    if (!blank(ch[i])) return false;
  return true;
}

std::string text_of(const xmlChar *value) {
  return value == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(value));
}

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
             const xmlChar **attributes) {
    if (probe_ != nullptr && !frames_.empty() && frames_.back().kind == Frame::kOption) {
      start_probed(localname, prefix, uri, attribute_count, attributes);
      return;
    }
    if (prefix == nullptr && namespace_count == 0 && !frames_.empty() &&
        frames_.back().kind == Frame::kOption) {
      start_entry(localname, attribute_count, attributes);
      return;
    }
    std::string qualified;
    uint32_t local_at = 0;
    qualify(reinterpret_cast<const char *>(localname), prefix, uri, qualified, local_at);
    std::string_view local_name = std::string_view(qualified).substr(local_at);
    Frame *parent = frames_.empty() ? nullptr : &frames_.back();
    if (parent != nullptr) note_markup(*parent);

    Frame frame;
    // Until the frame is on the stack, this call alone holds the record
    // made for it: a failure on the way releases it.
    struct Unstacked {
      RecordBuilder &builder;
      Frame &frame;
      bool held = true;
      ~Unstacked() {
        if (held) builder.release(frame, false);
      }
    } unstacked{*this, frame};
    frame.space = parent == nullptr ? Frame::kDefault : parent->space;
    if (parent == nullptr) {
      frame.kind = Frame::kProduct;
      frame.form = &product_->form;
      has_root_ = true;
    } else if (parent->kind == Frame::kProduct && local_name == "component") {
      registry_component *component = component_new(product_);
      component->position = ++product_->last_position;
      parent->last_known = component->position;
      frame.kind = Frame::kComponent;
      frame.component = component;
      frame.form = &component->form;
    } else if (parent->kind == Frame::kComponent && local_name == "option") {
      registry_option *option = option_new(parent->component);
      option->position = ++product_->last_position;
      parent->last_known = option->position;
      frame.kind = Frame::kOption;
      frame.component = parent->component;
      frame.option = option;
      frame.form = &option->form;
    } else if ((parent->kind == Frame::kComponent && local_name == "script") ||
               parent->kind == Frame::kOption) {
      registry_entry *entry = entry_new(
          product_, parent->kind == Frame::kOption ? entry_kind(local_name) : ENTRY_SCRIPT);
      entry->position = ++product_->last_position;
      parent->last_known = entry->position;
      frame.kind = parent->kind == Frame::kOption ? Frame::kEntry : Frame::kScript;
      frame.component = parent->component;
      frame.option = parent->option;
      frame.entry = entry;
      frame.form = &entry->form;
    } else {
      frame.kind = Frame::kUnknown;
      XmlPiece &piece = add_piece(*parent);
      piece.kind = XmlPiece::kElement;
      frame.piece = &piece;
    }
    if (frame.piece != nullptr)
      frame.piece->name = std::move(qualified);
    else
      frame.form->name = qualified;
    if (namespace_count > 0) {
      Namespaces &declared_namespaces =
          frame.piece != nullptr ? frame.piece->namespaces : frame.form->edit_namespaces();
      for (int i = 0; i < namespace_count; ++i)
        declared_namespaces.emplace_back(text_of(namespaces[2 * i]),
                                         text_of(namespaces[2 * i + 1]));
    }
    if (frame.kind != Frame::kEntry || !take_derived(*frame.entry, attribute_count, attributes))
      read_attributes(frame.piece != nullptr ? frame.piece->attributes : frame.form->attributes,
                      frame.space, attribute_count, attributes);
    frames_.push_back(std::move(frame));
    unstacked.held = false;
    if (parent == nullptr && product_element_only_) xmlStopParser(parser_);
  }

  void end() {
    // The frame stays on the stack, and so holds its records, until they
    // are handed on: a failure half-way releases them with the rest.
    Frame &frame = frames_.back();
    // Blanks alone are the element's content.
    take_blank(frame);
    switch (frame.kind) {
      case Frame::kProduct:
      case Frame::kUnknown: break;
      case Frame::kComponent: {
        registry_component *component = frame.component;
        const ElementForm &form = component->form;
        component->name = value(form, "name");
        component->version = value(form, "version");
        if (std::optional<XmlAttribute> url = form.find("update_url"))
          component->update_url = decoded(form, *url);
        std::optional<XmlAttribute> flag = form.find("default");
        component->is_default = flag && decoded(form, *flag)[0] == 'y';
        if (component->is_default) product_->default_component = component;
        // Read in document order, linked as every earlier version linked
        // them; linking allocates nothing, and from here the product holds
        // them.
        component_push_front(product_, component);
        for (registry_option *option : pending_options_) option_push_front(component, option);
        for (registry_entry *script : component_scripts_)
          component_prepend_script(component, script);
        component_scripts_.clear();
        pending_options_.clear();
        frame.kind = Frame::kUnknown;
        break;
      }
      case Frame::kOption: {
        registry_option *option = frame.option;
        option->name = value(option->form, "name");
        // Linked, in document order, when the component ends, once the
        // component's record is linked; the frame holds it until the list
        // has room.
        pending_options_.push_back(option);
        frame.kind = Frame::kUnknown;
        break;
      }
      case Frame::kEntry:
      case Frame::kScript: {
        if (frame.entry == nullptr) {
          // A probed entry: its path alone, as a record would hold it.
          (*probe_)(frame.probe_kind, frame.pending_text ? entry_text_ : probe_path());
          frame.kind = Frame::kUnknown;
          break;
        }
        registry_entry *entry = frame.entry;
        // The usual entry has no attribute but those its record took at the
        // start tag, and its whole text is its path already: reading its
        // element would set only what entry_new set (the mode 0644 unless
        // taken, no marks, the first phase).
        static_assert(PHASE_PRE_UNINSTALL == 0);
        if (frame.kind != Frame::kEntry || !entry->form.attributes.empty() || !frame.text_in_path)
          read_entry_element(frame);
        // An option's entry is linked into its option at once (which
        // allocates nothing), the option into its component only when that
        // ends; a component's own script waits for its component.
        if (frame.kind == Frame::kEntry)
          option_append_entry(frame.option, entry);
        else
          component_scripts_.push_back(entry);
        frame.kind = Frame::kUnknown;
        break;
      }
    }
    frames_.pop_back();
  }

  void characters(const xmlChar *ch, int length) {
    if (frames_.empty()) return;
    Frame &frame = frames_.back();
    if (frame.space != Frame::kPreserve && !frame.has_text && all_blank(ch, length)) {
      if (frame.has_markup) return;  // layout between markup
      // Before any child: layout if markup follows, else the content.
      if (!frame.blank_pending) blank_.clear();
      frame.blank_pending = true;
      blank_.append(reinterpret_cast<const char *>(ch), static_cast<size_t>(length));
      return;
    }
    take_blank(frame);
    keep_text(frame,
              std::string_view(reinterpret_cast<const char *>(ch), static_cast<size_t>(length)));
  }

  void cdata(const xmlChar *value, int length) {
    if (frames_.empty()) return;
    Frame &frame = frames_.back();
    take_blank(frame);
    frame.has_text = true;
    frame.last_is_text = false;
    XmlPiece &piece = add_piece(frame);
    piece.kind = XmlPiece::kCdata;
    piece.content.assign(reinterpret_cast<const char *>(value), static_cast<size_t>(length));
    mark_textual(frame);
  }

  void comment(const xmlChar *value) {
    XmlPiece &piece = add_top_or_child();
    piece.kind = XmlPiece::kComment;
    piece.content = text_of(value);
  }

  void instruction(const xmlChar *target, const xmlChar *data) {
    XmlPiece &piece = add_top_or_child();
    piece.kind = XmlPiece::kPi;
    piece.name = text_of(target);
    piece.has_content = data != nullptr;
    piece.content = text_of(data);
  }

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
    // child is kept text; blanks before any child, held in blank_.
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
  void keep_text(Frame &frame, std::string_view text) {
    frame.has_text = true;
    if (frame.pending_text) {
      take_pending_text(frame);
      entry_text_.append(text);
      return;
    }
    if (frame.last_is_text) {
      last_piece(frame).content.append(text);
      return;
    }
    frame.last_is_text = true;
    if ((frame.kind == Frame::kEntry || frame.kind == Frame::kScript) &&
        frame.form->pieces().empty()) {
      // Most likely the entry's only child: held apart until another comes,
      // and for a record in its path at once, which it nearly always is
      // (the parser hands an entry's text over whole unless it is long).
      frame.pending_text = true;
      frame.form->textual = true;
      if (frame.entry != nullptr) {
        entry_set_path(product_, frame.entry, text);
        frame.text_in_path = true;
      } else {
        // Appended to what was emptied: a copy into room already there,
        // where assigning weighs whether the two overlap.
        entry_text_.clear();
        entry_text_.append(text);
      }
      return;
    }
    XmlPiece &piece = add_piece(frame);
    piece.kind = XmlPiece::kText;
    piece.content.assign(text);
    mark_textual(frame);
  }

  // Blanks held before text that stays are part of it.
  void take_blank(Frame &frame) {
    if (!frame.blank_pending) return;
    frame.blank_pending = false;
    std::string blanks;
    blanks.swap(blank_);
    keep_text(frame, blanks);
  }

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
  void read_entry_element(Frame &frame) {
    registry_entry *entry = frame.entry;
    const ElementForm &form = entry->form;
    // One pass over the attributes, each known one taken at its first
    // appearance (as a lookup by name finds it), read in place unless
    // the element lists it as marked.
    std::optional<XmlAttribute> md5, type, patched, preexisting, config, mode;
    const char *marks = nullptr;
    for (const XmlAttribute a : form.attributes) {
      std::string_view local = a.name.substr(a.local);
      std::optional<XmlAttribute> *slot = nullptr;
      if (local == "md5")
        slot = &md5;
      else if (local == "type")
        slot = &type;
      else if (local == "patched")
        slot = &patched;
      else if (local == "preexisting")
        slot = &preexisting;
      else if (local == "config")
        slot = &config;
      else if (local == "mode")
        slot = &mode;
      else if (local == kEncodedAttribute && marks == nullptr)
        marks = a.c_value();
      if (slot != nullptr && !*slot) *slot = a;
    }
    // Each value as a NUL-terminated text: in place, or decoded.
    std::string scratch;
    auto read = [&](const std::optional<XmlAttribute> &a) -> const char * {
      if (!a) return "";
      if (marks == nullptr || !list_has(marks, a->name.data() + a->local)) return a->c_value();
      scratch.clear();
      if (!mark_decode(a->c_value(), scratch)) {
        refuse(a->name.data() + a->local);
        scratch.clear();
      }
      return scratch.c_str();
    };
    if (entry->kind == ENTRY_FILE && md5) digest_from_text(read(md5), entry->digest);
    if (entry->kind == ENTRY_SCRIPT)
      entry->phase = strcmp(read(type), phase_names[PHASE_POST_UNINSTALL]) == 0
                         ? PHASE_POST_UNINSTALL
                         : PHASE_PRE_UNINSTALL;
    if (frame.kind == Frame::kEntry) {
      entry->patched = read(patched)[0] == 'y';
      entry->preexisting = read(preexisting)[0] == 'y';
      entry->config = entry->kind == ENTRY_FILE && read(config)[0] == 'y';
      // A derived mode was read at the start tag.
      if (!(form.derived & ElementForm::kDerivedMode)) {
        entry->mode = 0644;
        if (mode) {
          const char *text = read(mode);
          char *end = nullptr;
          unsigned long number = strtoul(text, &end, 8);
          if (end != text) entry->mode = static_cast<unsigned int>(number);
        }
      }
    }
    bool marked = marks != nullptr && list_has(marks, kEncodedText);
    if (frame.pending_text && !marked) {
      // The usual entry: its text is its path, held once, in the record
      // (an entry's form that is textual without pieces stands for it).
      // The text's room is kept for the next entry's.
      if (!frame.text_in_path) entry_set_path(product_, entry, entry_text_);
    } else {
      std::string path;
      take_pending_text(frame);
      if (frame.pending_text) {
        XmlPiece &piece = entry->form.edit_pieces().emplace_back();
        piece.after = kNoPosition;
        piece.content = entry_text_;
      }
      for (const XmlPiece &piece : form.pieces())
        if (piece.kind == XmlPiece::kText || piece.kind == XmlPiece::kCdata) path += piece.content;
      if (marked) {
        std::string plain;
        if (!mark_decode(path.c_str(), plain)) refuse("the text of an element");
        path.swap(plain);
      }
      entry_set_path(product_, entry, path);
    }
  }

  // The usual element by far: an option's entry, without a prefix or a
  // namespace declaration. Read as start() reads it, without a copy of
  // its name.
  void start_entry(const xmlChar *localname, int attribute_count, const xmlChar **attributes) {
    Frame &parent = frames_.back();
    note_markup(parent);
    Frame::Space space = parent.space;
    std::string_view name(reinterpret_cast<const char *>(localname));
    Unlinked<registry_entry> entry(entry_new(product_, entry_kind(name)));
    entry->position = ++product_->last_position;
    parent.last_known = entry->position;
    entry->form.name = name;
    if (!take_derived(*entry, attribute_count, attributes))
      read_attributes(entry->form.attributes, space, attribute_count, attributes);
    registry_component *component = parent.component;
    registry_option *option = parent.option;
    // The parent's place may move as the stack grows.
    Frame &frame = frames_.emplace_back();
    frame.kind = Frame::kEntry;
    frame.space = space;
    frame.component = component;
    frame.option = option;
    frame.form = &entry->form;
    frame.entry = entry.release();
  }

  // An element's attributes into `list`, an xml:space among them into
  // `space`.
  static void read_attributes(AttributeList &list, Frame::Space &space, int attribute_count,
                              const xmlChar **attributes) {
    list.reserve(static_cast<size_t>(attribute_count));
    std::string attribute_name;
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar **a = attributes + 5 * i;
      uint32_t attribute_local = 0;
      qualify(reinterpret_cast<const char *>(a[0]), a[1], a[2], attribute_name, attribute_local);
      std::string attribute_text = attribute_value(a[3], a[4]);
      if (attribute_name == "xml:space") take_space(space, attribute_text);
      list.push_back(attribute_name, attribute_local, attribute_text);
    }
  }

  void refuse(const char *what) {
    if (refused_value_.empty()) refused_value_ = what;
  }

  // The attribute's value, decoded when it is listed as marked.
  // (A name's local part runs to the end of its text, which a NUL ends.)
  std::string decoded(const ElementForm &form, const XmlAttribute &attribute) {
    if (!is_marked(form, attribute.name.data() + attribute.local))
      return std::string(attribute.value);
    std::string plain;
    if (!mark_decode(attribute.c_value(), plain)) {
      refuse(attribute.name.data() + attribute.local);
      return std::string();
    }
    return plain;
  }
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
  XmlPiece &add_piece(Frame &frame) {
    std::vector<XmlPiece> &list = pieces(frame);
    take_pending_text(frame);
    if (frame.pending_text) {
      frame.pending_text = false;
      list.emplace_back();
      list.back().after = kNoPosition;
      list.back().content = std::move(entry_text_);
    }
    list.emplace_back();
    list.back().after = frame.last_known;
    return list.back();
  }
  XmlPiece &add_top_or_child() {
    if (frames_.empty()) {
      std::vector<XmlPiece> &list =
          has_root_ ? product_->document_form.epilog : product_->document_form.prolog;
      list.emplace_back();
      return list.back();
    }
    Frame &frame = frames_.back();
    note_markup(frame);
    return add_piece(frame);
  }
  void mark_textual(Frame &frame) {
    if (frame.piece != nullptr) return;  // an unknown element's layout is decided when written
    frame.form->textual = true;
  }

  // The probed entry's path, from the pieces of its text.
  std::string probe_path() const {
    std::string path;
    for (const XmlPiece &piece : probe_form_.pieces())
      if (piece.kind == XmlPiece::kText || piece.kind == XmlPiece::kCdata) path += piece.content;
    return path;
  }

  // An entry of an option, probed: its text is gathered in a form of its
  // own, handed to the probe at its end and dropped; no record is made.
  void start_probed(const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                    int attribute_count, const xmlChar **attributes) {
    Frame &parent = frames_.back();
    note_markup(parent);
    Frame::Space space = parent.space;
    if (!probe_attributes(space, attribute_count, attributes)) return;
    ++product_->last_position;
    // A prefix that names no namespace stays part of the name.
    const int kind = prefix != nullptr && uri == nullptr
                         ? entry_kind(text_of(prefix) + ":" + text_of(localname))
                         : entry_kind(reinterpret_cast<const char *>(localname));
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

  // Of a probed entry's attributes only xml:space matters to its path. An
  // entry whose values are marked as encoded could refuse the whole
  // manifest, which only reading its record decides: the probe stops there,
  // as for a declaration, and the caller reads the manifest whole.
  bool probe_attributes(Frame::Space &space, int attribute_count, const xmlChar **attributes) {
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar **a = attributes + 5 * i;
      if (xmlStrEqual(a[0], BAD_CAST kEncodedAttribute)) {
        probe_stopped_ = true;
        xmlStopParser(parser_);
        return false;
      }
      if (a[1] != nullptr && xmlStrEqual(a[1], BAD_CAST "xml") &&
          xmlStrEqual(a[0], BAD_CAST "space"))
        take_space(space, attribute_value(a[3], a[4]));
    }
    return true;
  }

  // Closes an element that parsing left open (it stopped half-way): its
  // records are released with the rest.
  void end_unfinished() {
    // A component's options first: their entries go back to the product
    // through it.
    if (frames_.back().kind == Frame::kComponent) release_pending();
    release(frames_.back());
    frames_.pop_back();
  }

  // Releases the records that `frame` holds and that nothing is linked to:
  // once it is on the stack, an option's or a component's, those read under
  // it so far too.
  void release(Frame &frame, bool stacked = true) {
    if (stacked && frame.kind == Frame::kOption) release_entries(frame.option);
    if (stacked && frame.kind == Frame::kComponent) {
      for (registry_entry *entry : component_scripts_) entry_free(entry);
      component_scripts_.clear();
    }
    // A probed entry has no record: frees none.
    if (frame.kind == Frame::kEntry || frame.kind == Frame::kScript) entry_free(frame.entry);
    if (frame.kind == Frame::kOption) delete frame.option;
    if (frame.kind == Frame::kComponent) delete frame.component;
    frame.kind = Frame::kUnknown;
  }

  // The options of a component that will not be linked, with their entries.
  void release_pending() {
    for (registry_option *option : pending_options_) {
      release_entries(option);
      delete option;
    }
    pending_options_.clear();
  }

  // The entries linked into an option that will not be linked itself.
  static void release_entries(registry_option *option) {
    registry_entry *entry = option->entries;
    while (entry != nullptr) {
      registry_entry *next = entry->next;
      entry_free(entry);
      entry = next;
    }
    option->entries = option->tail = nullptr;
  }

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
  std::string blank_;  // the blanks before an element's first child
  std::exception_ptr failure_;
};

RecordBuilder *builder_of(void *context) {
  return static_cast<RecordBuilder *>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Runs one event on the builder. An exception (memory running out) must
// not unwind through the parser's C frames, which would leave its state
// behind: it is kept, the parser is stopped, and the loader throws it
// again once the parser is released.
template <typename Event>
void on_event(void *context, Event event) {
  RecordBuilder *builder = builder_of(context);
  if (builder->failed()) return;
  try {
    event(*builder);
  } catch (...) {
    builder->fail(std::current_exception());
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
  }
}

void on_start(void *context, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
              int namespace_count, const xmlChar **namespaces, int attribute_count, int,
              const xmlChar **attributes) {
  on_event(context, [&](RecordBuilder &builder) {
    builder.start(localname, prefix, uri, namespace_count, namespaces, attribute_count, attributes);
  });
}
void on_end(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
  on_event(context, [](RecordBuilder &builder) { builder.end(); });
}
void on_characters(void *context, const xmlChar *ch, int length) {
  on_event(context, [&](RecordBuilder &builder) { builder.characters(ch, length); });
}
void on_cdata(void *context, const xmlChar *value, int length) {
  on_event(context, [&](RecordBuilder &builder) { builder.cdata(value, length); });
}
void on_comment(void *context, const xmlChar *value) {
  on_event(context, [&](RecordBuilder &builder) { builder.comment(value); });
}
void on_instruction(void *context, const xmlChar *target, const xmlChar *data) {
  on_event(context, [&](RecordBuilder &builder) { builder.instruction(target, data); });
}
void on_declaration(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
  on_event(context, [](RecordBuilder &builder) { builder.declaration(); });
}
void on_reference(void *context, const xmlChar *) {
  on_event(context, [](RecordBuilder &builder) { builder.declaration(); });
}

void set_callbacks(xmlParserCtxtPtr parser, RecordBuilder *builder) {
  parser->_private = builder;
  xmlSAXHandler *sax = parser->sax;
  sax->startElementNs = on_start;
  sax->endElementNs = on_end;
  sax->characters = on_characters;
  sax->ignorableWhitespace = on_characters;
  sax->cdataBlock = on_cdata;
  sax->comment = on_comment;
  sax->processingInstruction = on_instruction;
  sax->internalSubset = on_declaration;
  sax->externalSubset = on_declaration;
  sax->reference = on_reference;
}

}  // namespace

bool stream_records(ManifestInput &input, const StreamRequest &request, registry_product *product,
                    bool *probe_stopped) {
  const char *file = request.file;
  XmlMessages xml_messages;  // reported before what follows
  struct ParserFree {
    void operator()(xmlParserCtxt *parser) const { xmlFreeParserCtxt(parser); }
  };
  std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
  if (!parser) {
    report("%s: %s", file, strerror(ENOMEM));
    return false;
  }
  XmlDocPtr document;
  {
    RecordBuilder builder(product, parser.get(), request);
    set_callbacks(parser.get(), &builder);
    builder.expect(input.status().st_size);
    input.watch(parser.get(), &xml_messages);
    // Only what surrounds the records comes back: the declaration's
    // version, encoding and standalone flag, on an empty document. Neither
    // external entities nor an external document type are ever loaded, and
    // nothing is fetched from the network.
    document.reset(xmlCtxtReadIO(parser.get(), ManifestInput::read, nullptr, &input, file, nullptr,
                                 XML_PARSE_NONET));
    builder.rethrow_failure();
    if (builder.declared()) {
      xml_messages.discard();
      report("%s: the manifest declares a document type, which this version does not read", file);
      return false;
    }
    if (builder.probe_stopped()) {
      xml_messages.discard();
      *probe_stopped = true;
      return false;
    }
    if (input.too_many_attributes()) {
      report("%s: an element carries more than %ld attributes", file, kMaxAttributes);
      return false;
    }
    if (!document && !(request.product_element_only && builder.has_root())) return false;
    if (!builder.has_root()) {
      report("%s: the manifest has no root element", file);
      return false;
    }
    if (builder.refused()) {
      report("%s: a value marked as encoded (%s) is not in the encoded form", file,
             builder.refused_value().c_str());
      return false;
    }
  }
  if (document) {
    DocumentForm &form = product->document_form;
    const xmlDoc *doc = document.get();
    if (doc->version != nullptr) form.version = reinterpret_cast<const char *>(doc->version);
    if (doc->encoding != nullptr) form.encoding = reinterpret_cast<const char *>(doc->encoding);
    form.standalone = doc->standalone;
  }
  return true;
}

}  // namespace quarvel
