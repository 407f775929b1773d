// Writing a manifest's text from its records alone, in the layout every
// version has written: the declaration as the file had it, two blanks of
// indentation per level (at most thirty levels), no layout inside an
// element that holds text (it would change the text), empty elements
// closed with "/>", attributes in their order, and one set of escapes.
// Without a declared encoding the text is ASCII: every other character is
// written as a hexadecimal reference; with one, it is converted to that
// encoding by the XML library's converter, which writes a decimal
// reference for what the encoding cannot hold.
#include <errno.h>
#include <libxml/encoding.h>
#include <libxml/xmlIO.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "registry/forms.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/resources.h"

namespace quarvel {

namespace {

// Indentation stops growing past this many levels.
constexpr int kIndentLevels = 30;

// Runs of characters that need no escape are copied whole; a table says
// which bytes stop a run (beyond ASCII only when they become references).
struct Stops {
  bool text[256];
  bool attribute[256];
  constexpr explicit Stops(bool references) : text(), attribute() {
    for (int c = 0; c < 256; ++c) {
      bool high = references && c >= 0x80;
      text[c] = c == '<' || c == '>' || c == '&' || c == '\r' || high;
      attribute[c] = c == '\n' || c == '\r' || c == '\t' || c == '"' || c == '<' || c == '>' ||
                     c == '&' || high;
    }
  }
};

constexpr Stops kStopsPlain{false};
constexpr Stops kStopsReferences{true};

// How much text is held before it goes to the file, when the text is
// written as it is made: removing one component of a product of 1,000,000
// entries held the whole text, 85 MB, on top of the records.
constexpr size_t kSpillSize = 1 << 20;

class Emitter {
 public:
  Emitter(std::string &out, bool references, int fd = -1)
      : out_(out), references_(references), fd_(fd) {}

  // With a file: the text that is still held goes to it. False, with
  // errno, when a write failed (the text is then incomplete).
  bool finish() {
    spill(true);
    if (failed_) errno = error_;
    return !failed_;
  }

  void document(const registry_product *product) {
    const DocumentForm &form = product->document_form;
    out_ += "<?xml version=";
    quoted(form.version);
    if (!form.encoding.empty()) {
      out_ += " encoding=";
      quoted(form.encoding);
    }
    if (form.standalone == 0) out_ += " standalone=\"no\"";
    if (form.standalone == 1) out_ += " standalone=\"yes\"";
    out_ += "?>\n";
    for (const XmlPiece &piece : form.prolog) {
      this->piece(piece, 0, true);
      out_ += '\n';
    }
    product_element(product);
    out_ += '\n';
    for (const XmlPiece &piece : form.epilog) {
      this->piece(piece, 0, true);
      out_ += '\n';
    }
  }

 private:
  // A known child: its position and how to write it.
  struct Child {
    int64_t position;
    const registry_component *component;
    const registry_option *option;
    const registry_entry *entry;
  };

  // An element's known children in document order: sorted by position,
  // or an option's entries walked as their list holds them when that is
  // already their order (as loading and registering leave it), which
  // spares a list of 32 bytes an entry.
  struct Children {
    std::vector<Child> sorted;
    const registry_entry *entries = nullptr;
    bool empty() const { return sorted.empty() && entries == nullptr; }
  };

  void product_element(const registry_product *product) {
    Children children;
    for (const registry_component *c = product->components; c; c = c->next)
      children.sorted.push_back({c->position, c, nullptr, nullptr});
    element(product->form, children, 0, true);
  }

  static bool in_order(const registry_entry *e) {
    for (; e != nullptr && e->next != nullptr; e = e->next)
      if (e->next->position < e->position) return false;
    return true;
  }

  void child(const Child &child, int level, bool format) {
    Children children;
    if (child.component != nullptr) {
      for (const registry_option *o = child.component->options; o; o = o->next)
        children.sorted.push_back({o->position, nullptr, o, nullptr});
      for (const registry_entry *s = child.component->scripts; s; s = s->next)
        children.sorted.push_back({s->position, nullptr, nullptr, s});
      element(child.component->form, children, level, format);
    } else if (child.option != nullptr) {
      if (in_order(child.option->entries))
        children.entries = child.option->entries;
      else
        for (const registry_entry *e = child.option->entries; e; e = e->next)
          children.sorted.push_back({e->position, nullptr, nullptr, e});
      element(child.option->form, children, level, format);
    } else {
      char derived[kDerivedTextSize];
      element(child.entry->form, children, level, format,
              child.entry->form.textual && child.entry->form.pieces().empty() ? &child.entry->path
                                                                            : nullptr,
              derived_attributes_text(child.entry, derived));
    }
  }

  void element(const ElementForm &form, Children &children, int level, bool format,
               const ArenaText *own_text = nullptr, std::string_view derived = {}) {
    start_tag(form.name, form.namespaces(), form.attributes, derived);
    if (own_text != nullptr) {
      out_ += '>';
      text(*own_text);
      end_tag(form.name);
      return;
    }
    const std::vector<XmlPiece> &pieces = form.pieces();
    if (children.empty() && pieces.empty()) {
      out_ += "/>";
      return;
    }
    std::sort(children.sorted.begin(), children.sorted.end(),
              [](const Child &a, const Child &b) { return a.position < b.position; });
    bool layout = format && !form.textual;
    out_ += '>';
    if (layout) out_ += '\n';
    size_t next_piece = 0;
    auto next = [&](const Child &known) {
      while (next_piece < pieces.size() && pieces[next_piece].after < known.position)
        in_content(pieces[next_piece++], level + 1, layout);
      if (layout) indent(level + 1);
      child(known, level + 1, layout);
      if (layout) out_ += '\n';
      spill(false);
    };
    for (const registry_entry *e = children.entries; e; e = e->next)
      next({e->position, nullptr, nullptr, e});
    for (const Child &known : children.sorted) next(known);
    while (next_piece < pieces.size()) in_content(pieces[next_piece++], level + 1, layout);
    if (layout) indent(level);
    end_tag(form.name);
  }

  void in_content(const XmlPiece &piece, int level, bool layout) {
    if (layout && piece.kind != XmlPiece::kText && piece.kind != XmlPiece::kCdata) indent(level);
    this->piece(piece, level, layout);
    if (layout) out_ += '\n';
  }

  void piece(const XmlPiece &piece, int level, bool format) {
    switch (piece.kind) {
      case XmlPiece::kText:
        text(piece.content);
        break;
      case XmlPiece::kCdata:
        cdata(piece.content);
        break;
      case XmlPiece::kComment:
        out_ += "<!--";
        out_ += piece.content;
        out_ += "-->";
        break;
      case XmlPiece::kPi:
        out_ += "<?";
        out_ += piece.name;
        if (piece.has_content) {
          out_ += ' ';
          out_ += piece.content;
        }
        out_ += "?>";
        break;
      case XmlPiece::kElement: {
        start_tag(piece.name, piece.namespaces, piece.attributes);
        if (piece.children.empty()) {
          out_ += "/>";
          break;
        }
        bool layout = format;
        for (const XmlPiece &c : piece.children)
          if (c.kind == XmlPiece::kText || c.kind == XmlPiece::kCdata) layout = false;
        out_ += '>';
        if (layout) out_ += '\n';
        for (const XmlPiece &c : piece.children) in_content(c, level + 1, layout);
        if (layout) indent(level);
        end_tag(piece.name);
        break;
      }
    }
  }

  void indent(int level) {
    out_.append(static_cast<size_t>(2 * std::min(level, kIndentLevels)), ' ');
  }

  // `derived`: an entry's attributes that its record holds, as written.
  void start_tag(const std::string &name, const Namespaces &namespaces,
                 const AttributeList &attributes, std::string_view derived = {}) {
    out_ += '<';
    out_ += name;
    for (const auto &[prefix, uri] : namespaces) {
      if (prefix == "xml") continue;  // predefined, never declared again
      out_ += " xmlns";
      if (!prefix.empty()) {
        out_ += ':';
        out_ += prefix;
      }
      out_ += '=';
      quoted(uri);
    }
    out_ += derived;
    for (const XmlAttribute a : attributes) {
      out_ += ' ';
      out_ += a.name;
      out_ += "=\"";
      attribute_value(a.value);
      out_ += '"';
    }
  }

  void end_tag(const std::string &name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  // A quoted string as the declaration's values and namespace names are
  // written: in double quotes, or in single quotes when it holds a
  // double one, or with &quot; when it holds both.
  void quoted(const std::string &value) {
    if (value.find('"') == std::string::npos) {
      out_ += '"';
      out_ += value;
      out_ += '"';
    } else if (value.find('\'') == std::string::npos) {
      out_ += '\'';
      out_ += value;
      out_ += '\'';
    } else {
      out_ += '"';
      for (char c : value) {
        if (c == '"')
          out_ += "&quot;";
        else
          out_ += c;
      }
      out_ += '"';
    }
  }

  // Writes the character that starts at `p` as a hexadecimal reference and
  // returns the bytes it took (values are valid UTF-8: stored_values.cc
  // marks any other; a sequence cut short by `end` ends there).
  size_t reference(const unsigned char *p, const unsigned char *end) {
    unsigned long c;
    size_t n;
    if ((p[0] & 0xE0) == 0xC0) {
      c = p[0] & 0x1F;
      n = 2;
    } else if ((p[0] & 0xF0) == 0xE0) {
      c = p[0] & 0x0F;
      n = 3;
    } else {
      c = p[0] & 0x07;
      n = 4;
    }
    n = std::min(n, static_cast<size_t>(end - p));
    for (size_t i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
    char buffer[16];
    snprintf(buffer, sizeof buffer, "&#x%lX;", c);
    out_ += buffer;
    return n;
  }

  const Stops &stops() const { return references_ ? kStopsReferences : kStopsPlain; }

  void text(std::string_view value) {
    const bool *stop = stops().text;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(value.data());
    const unsigned char *end = p + value.size();
    while (p < end) {
      const unsigned char *run = p;
      while (p < end && !stop[*p]) ++p;
      out_.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
      if (p == end) break;
      unsigned char c = *p;
      if (c == '<') {
        out_ += "&lt;";
      } else if (c == '>') {
        out_ += "&gt;";
      } else if (c == '&') {
        out_ += "&amp;";
      } else if (c == '\r') {
        out_ += "&#xD;";
      } else {
        p += reference(p, end);
        continue;
      }
      ++p;
    }
  }

  void attribute_value(std::string_view value) {
    const bool *stop = stops().attribute;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(value.data());
    const unsigned char *end = p + value.size();
    while (p < end) {
      const unsigned char *run = p;
      while (p < end && !stop[*p]) ++p;
      out_.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
      if (p == end) break;
      unsigned char c = *p;
      switch (c) {
        case '\n': out_ += "&#10;"; break;
        case '\r': out_ += "&#13;"; break;
        case '\t': out_ += "&#9;"; break;
        case '"': out_ += "&quot;"; break;
        case '<': out_ += "&lt;"; break;
        case '>': out_ += "&gt;"; break;
        case '&': out_ += "&amp;"; break;
        default:  // beyond ASCII
          p += reference(p, end);
          continue;
      }
      ++p;
    }
  }

  // A CDATA section; a "]]>" inside is split over two sections.
  void cdata(const std::string &value) {
    if (value.empty()) {
      out_ += "<![CDATA[]]>";
      return;
    }
    size_t start = 0;
    for (size_t end = 0; end < value.size(); ++end) {
      if (value.compare(end, 3, "]]>") == 0) {
        end += 2;
        out_ += "<![CDATA[";
        out_.append(value, start, end - start);
        out_ += "]]>";
        start = end;
      }
    }
    if (start != value.size()) {
      out_ += "<![CDATA[";
      out_.append(value, start, std::string::npos);
      out_ += "]]>";
    }
  }

  // Hands the text held so far to the file once there is enough of it
  // (or `all` of it); after a failed write the rest is made and dropped.
  void spill(bool all) {
    if (fd_ < 0 || (!all && out_.size() < kSpillSize)) return;
    if (!failed_ && !write_all(fd_, out_.data(), out_.size())) {
      failed_ = true;
      error_ = errno;
    }
    out_.clear();
  }

  std::string &out_;
  bool references_;
  int fd_;
  bool failed_ = false;
  int error_ = 0;
};

struct OutputBufferCloser {
  void operator()(xmlOutputBuffer *buffer) const { xmlOutputBufferClose(buffer); }
};

}  // namespace

bool emit_manifest(const registry_product *product, std::string &text, const char *&problem) {
  const std::string &encoding = product->document_form.encoding;
  text.clear();
  // Most write-backs give about the text that was read: room for it, and a
  // little more, saves the copies and fresh pages of growing a large text
  // step by step.
  if (product->source_known && product->source_stat.st_size > 0 &&
      product->source_stat.st_size < (off_t{1} << 30)) {
    size_t size = static_cast<size_t>(product->source_stat.st_size);
    text.reserve(size + size / 16);
  }
  Emitter(text, encoding.empty()).document(product);
  if (encoding.empty()) return true;
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler == nullptr) {
    problem = "the manifest's encoding cannot be written";
    return false;
  }
  std::unique_ptr<xmlOutputBuffer, OutputBufferCloser> buffer(xmlAllocOutputBuffer(handler));
  if (!buffer || xmlOutputBufferWrite(buffer.get(), static_cast<int>(text.size()), text.data()) < 0 ||
      xmlOutputBufferFlush(buffer.get()) < 0) {
    problem = "the manifest's text cannot be converted to its encoding";
    return false;
  }
  // The converted text is in the buffer's conversion half.
  xmlBufPtr converted = buffer->conv != nullptr ? buffer->conv : buffer->buffer;
  text.assign(reinterpret_cast<const char *>(xmlBufContent(converted)), xmlBufUse(converted));
  return true;
}

bool emit_manifest_to(const registry_product *product, int fd) {
  std::string text;
  text.reserve(kSpillSize + kSpillSize / 4);
  Emitter emitter(text, true, fd);
  emitter.document(product);
  return emitter.finish();
}

}  // namespace quarvel
