// The record builder's handling of each event (registry/record_builder.h).
#include "registry/record_builder.h"

#include <stdlib.h>
#include <string.h>

#include "registry/api.h"
#include "registry/owner_probe.h"
#include "registry/stored_values.h"
#include "support/api.h"

namespace quarvel {

namespace {

bool blank(unsigned char c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

bool all_blank(const xmlChar *ch, int length) {
  for (int i = 0; i < length; ++i)
    if (!blank(ch[i])) return false;
  return true;
}

std::string text_of(const xmlChar *value) {
  return value == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(value));
}

// Whether the NUL-terminated `name` is `literal`, compared in place: with
// strcmp for the two names of each entry's attributes, loading 100,000
// entries took 2.3% more CPU.
template <size_t N>
bool name_is(const char *name, const char (&literal)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (name[i] != literal[i]) return false;
  return true;
}

// Octal digits as "%04o" writes an unsigned int: at least four, and no
// leading zero beyond them.
bool written_mode(const char *text, size_t length, unsigned int &mode) {
  if (length < 4 || length > 11 || (length > 4 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '7') return false;
    value = value << 3 | static_cast<uint64_t>(text[i] - '0');
  }
  if (value > UINT32_MAX) return false;
  mode = static_cast<unsigned int>(value);
  return true;
}

// Takes an entry's attributes into its record alone when they are just
// what its record holds, as this version writes them: on a file an "md5"
// of 32 lowercase hexadecimal digits, then a "mode" as "%04o" writes it,
// then on a file a "stamp" as stamp_text writes it, none with a prefix.
// Their text is then made again from the record whenever it is read or
// written (ElementForm::derived); any other list is kept as it stands.
// False, with the record unchanged, for any other.
bool take_derived(registry_entry &entry, int count, const xmlChar **attributes) {
  if (count < 1 || count > 3) return false;
  uint8_t derived = 0;
  unsigned char digest[16];
  unsigned int mode = 0;
  FileStamp stamp;
  for (int i = 0; i < count; ++i) {
    const xmlChar **a = attributes + 5 * i;
    if (a[1] != nullptr) return false;
    const char *name = reinterpret_cast<const char *>(a[0]);
    const char *value = reinterpret_cast<const char *>(a[3]);
    size_t length = static_cast<size_t>(a[4] - a[3]);
    if (derived == 0 && entry.kind == ENTRY_FILE && name_is(name, "md5")) {
      if (length != 32 || !digest_from_written_text(value, digest)) return false;
      derived |= ElementForm::kDerivedMd5;
    } else if (derived < ElementForm::kDerivedMode && name_is(name, "mode")) {
      if (!written_mode(value, length, mode)) return false;
      derived |= ElementForm::kDerivedMode;
    } else if (derived < ElementForm::kDerivedStamp && entry.kind == ENTRY_FILE &&
               name_is(name, "stamp")) {
      if (!stamp_from_text(std::string_view(value, length), stamp)) return false;
      derived |= ElementForm::kDerivedStamp;
    } else {
      return false;
    }
  }
  if (derived & ElementForm::kDerivedMd5) memcpy(entry.digest, digest, sizeof digest);
  if (derived & ElementForm::kDerivedMode) entry.mode = mode;
  if (derived & ElementForm::kDerivedStamp) entry.stamp = stamp;
  entry.form.derived = derived;
  return true;
}

// The name as the XML library stores it: "prefix:local" with the prefix
// part of the local name when the prefix names no namespace.
void qualify(std::string_view local, const xmlChar *prefix, const xmlChar *uri,
             std::string &qualified, uint32_t &local_at) {
  if (prefix == nullptr) {
    qualified = local;
    local_at = 0;
    return;
  }
  qualified = reinterpret_cast<const char *>(prefix);
  qualified += ':';
  qualified += local;
  local_at = uri == nullptr ? 0 : static_cast<uint32_t>(qualified.size() - local.size());
}

}  // namespace

int RecordBuilder::entry_kind(std::string_view name) {
  if (name == "file") return ENTRY_FILE;
  if (name == "directory") return ENTRY_DIRECTORY;
  if (name == "symlink") return ENTRY_SYMLINK;
  if (name == "fifo") return ENTRY_FIFO;
  if (name == "device") return ENTRY_DEVICE;
  if (name == "rpm") return ENTRY_RPM;
  if (name == "script") return ENTRY_SCRIPT;
  if (name == "gone") return ENTRY_GONE;
  return ENTRY_NONE;
}

void RecordBuilder::start(const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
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
    registry_entry *entry =
        entry_new(product_, parent->kind == Frame::kOption ? entry_kind(local_name) : ENTRY_SCRIPT);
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
      declared_namespaces.emplace_back(text_of(namespaces[2 * i]), text_of(namespaces[2 * i + 1]));
  }
  if (frame.kind != Frame::kEntry || !take_derived(*frame.entry, attribute_count, attributes))
    read_attributes(frame.piece != nullptr ? frame.piece->attributes : frame.form->attributes,
                    frame.space, attribute_count, attributes);
  frames_.push_back(std::move(frame));
  unstacked.held = false;
  if (parent == nullptr && product_element_only_) xmlStopParser(parser_);
}

void RecordBuilder::end() {
  // The frame stays on the stack, and so holds its records, until they
  // are handed on: a failure half-way releases them with the rest.
  Frame &frame = frames_.back();
  // Blanks alone are the element's content.
  if (!frame.has_markup) take_blank(frame);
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
      for (registry_entry *script : component_scripts_) component_prepend_script(component, script);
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
        end_probed(frame);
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

void RecordBuilder::characters(const xmlChar *ch, int length) {
  if (frames_.empty()) return;
  Frame &frame = frames_.back();
  if (frame.space != Frame::kPreserve && !frame.has_text && all_blank(ch, length)) {
    // Layout if markup follows or went before, else the content; held
    // until that is known, whatever pieces the parser hands it over in.
    if (!frame.blank_pending) blank_.clear();
    frame.blank_pending = true;
    blank_.append(reinterpret_cast<const char *>(ch), static_cast<size_t>(length));
    return;
  }
  take_blank(frame);
  keep_text(frame,
            std::string_view(reinterpret_cast<const char *>(ch), static_cast<size_t>(length)));
}

void RecordBuilder::cdata(const xmlChar *value, int length) {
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

void RecordBuilder::comment(const xmlChar *value) {
  XmlPiece &piece = add_top_or_child();
  piece.kind = XmlPiece::kComment;
  piece.content = text_of(value);
}

void RecordBuilder::instruction(const xmlChar *target, const xmlChar *data) {
  XmlPiece &piece = add_top_or_child();
  piece.kind = XmlPiece::kPi;
  piece.name = text_of(target);
  piece.has_content = data != nullptr;
  piece.content = text_of(data);
}

void RecordBuilder::keep_text(RecordBuilder::Frame &frame, std::string_view text) {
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

void RecordBuilder::take_blank(RecordBuilder::Frame &frame) {
  if (!frame.blank_pending) return;
  frame.blank_pending = false;
  std::string blanks;
  blanks.swap(blank_);
  keep_text(frame, blanks);
}

void RecordBuilder::read_entry_element(RecordBuilder::Frame &frame) {
  registry_entry *entry = frame.entry;
  const ElementForm &form = entry->form;
  // One pass over the attributes, each known one taken at its first
  // appearance (as a lookup by name finds it), read in place unless
  // the element lists it as marked.
  std::optional<XmlAttribute> md5, type, patched, preexisting, config, mode, stamp;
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
    else if (local == "stamp")
      slot = &stamp;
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
  // One that does not read is no stamp: the file is then read at removal.
  if (entry->kind == ENTRY_FILE && stamp) stamp_from_text(read(stamp), entry->stamp);
  if (entry->kind == ENTRY_SCRIPT)
    entry->phase = strcmp(read(type), phase_names[PHASE_POST_UNINSTALL]) == 0 ? PHASE_POST_UNINSTALL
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

void RecordBuilder::start_entry(const xmlChar *localname, int attribute_count,
                                const xmlChar **attributes) {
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

void RecordBuilder::read_attributes(AttributeList &list, RecordBuilder::Frame::Space &space,
                                    int attribute_count, const xmlChar **attributes) {
  size_t bytes = 0;
  for (int i = 0; i < attribute_count; ++i) {
    const xmlChar **a = attributes + 5 * i;
    bytes += static_cast<size_t>(xmlStrlen(a[0]) + (a[1] != nullptr ? xmlStrlen(a[1]) + 1 : 0) +
                                 (a[4] - a[3]));
  }
  list.reserve(static_cast<size_t>(attribute_count), bytes);
  std::string attribute_name;
  for (int i = 0; i < attribute_count; ++i) {
    const xmlChar **a = attributes + 5 * i;
    uint32_t attribute_local = 0;
    qualify(reinterpret_cast<const char *>(a[0]), a[1], a[2], attribute_name, attribute_local);
    std::string_view attribute_text(reinterpret_cast<const char *>(a[3]),
                                    static_cast<size_t>(a[4] - a[3]));
    if (attribute_name == "xml:space") take_space(space, attribute_text);
    list.push_back(attribute_name, attribute_local, attribute_text);
  }
}

std::string RecordBuilder::decoded(const ElementForm &form, const XmlAttribute &attribute) {
  if (!is_marked(form, attribute.name.data() + attribute.local))
    return std::string(attribute.value);
  std::string plain;
  if (!mark_decode(attribute.c_value(), plain)) {
    refuse(attribute.name.data() + attribute.local);
    return std::string();
  }
  return plain;
}

XmlPiece &RecordBuilder::add_piece(RecordBuilder::Frame &frame) {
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

XmlPiece &RecordBuilder::add_top_or_child() {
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

void RecordBuilder::end_unfinished() {
  // A component's options first: their entries go back to the product
  // through it.
  if (frames_.back().kind == Frame::kComponent) release_pending();
  release(frames_.back());
  frames_.pop_back();
}

void RecordBuilder::release(RecordBuilder::Frame &frame, bool stacked) {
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

void RecordBuilder::release_pending() {
  for (registry_option *option : pending_options_) {
    release_entries(option);
    delete option;
  }
  pending_options_.clear();
}

void RecordBuilder::release_entries(registry_option *option) {
  registry_entry *entry = option->entries;
  while (entry != nullptr) {
    registry_entry *next = entry->next;
    entry_free(entry);
    entry = next;
  }
  option->entries = option->tail = nullptr;
}

}  // namespace quarvel
