// Loading a manifest into records: parsing the file (bounded in what its
// declarations may expand to and in the attributes an element may carry)
// and building the product's tree of components, options and entries, each
// with the form of its element. A manifest without declarations is read by
// the streaming loader alone; one with a document type declaration is read
// into a document that lives only as long as the load.
#include <errno.h>
#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "registry/api.h"
#include "registry/forms.h"
#include "registry/locations.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/api.h"
#include "support/messages.h"
#include "support/text.h"

namespace quarvel {

namespace {

// libxml2 sets up its global tables on first use, which is not safe when
// that first use happens in two threads at once; doing it while the library
// is loaded lets threads work on different products from the start.
const struct XmlSetUp {
  XmlSetUp() { xmlInitParser(); }
} xml_set_up;

// What loading one manifest may spend on text that the file does not hold
// itself: the replacement text of entity references and the default values
// of attributes that a document type declaration supplies. A few kilobytes
// of declarations can ask for gigabytes ("billion laughs"); the XML library
// stops only some of these, and it never sees what reading asks of the
// tree afterwards. The bound is the same for every file, not a share of its
// size: writing a manifest back may make the file smaller (declarations the
// parser ignored are dropped, removed entries go) while what its remaining
// references expand to stays, and a manifest that loaded must load again
// after every write-back. What the manifests that use entities in earnest
// ask for stays far below it.
class LoadBudget {
 public:
  // False, and the budget is spent, when `n` more bytes would exceed it.
  bool charge(size_t n) {
    if (n > limit_ - used_) {
      exceeded_ = true;
      return false;
    }
    used_ += n;
    return true;
  }
  bool exceeded() const { return exceeded_; }
  size_t limit() const { return limit_; }
  // Ends the load for a reason other than the size: an entity whose text
  // cannot be had. Named by the load's message.
  void refuse_entity(const char *name) {
    exceeded_ = true;
    if (refused_entity_.empty()) refused_entity_ = name;
  }
  const std::string &refused_entity() const { return refused_entity_; }
  // Ends the load because a value marked as encoded does not decode.
  void refuse_value(const char *what) {
    exceeded_ = true;
    if (refused_value_.empty()) refused_value_ = what;
  }
  const std::string &refused_value() const { return refused_value_; }

 private:
  static constexpr size_t limit_ = size_t{64} << 20;
  size_t used_ = 0;
  bool exceeded_ = false;
  std::string refused_entity_;
  std::string refused_value_;
  std::string entry_text_;
};

struct XmlNodeListDeleter {
  void operator()(xmlNode *list) const { xmlFreeNodeList(list); }
};
using XmlNodeListPtr = std::unique_ptr<xmlNode, XmlNodeListDeleter>;

// The nodes of an internal entity's replacement text. The XML library
// builds them only where the entity is first met in element content; one
// met first in an attribute value (a declared default, say) never gets
// them, and its references would read as nothing: a path with a piece cut
// out, which names another file. Such an entity's text is parsed here, in
// the document's context, its length charged to the budget for every
// reference. False, with the load refused, when it does not parse.
bool entity_nodes(const xmlDoc *doc, xmlEntityPtr entity, XmlNodeListPtr &nodes,
                  LoadBudget &budget) {
  const char *content = reinterpret_cast<const char *>(entity->content);
  size_t length = strlen(content);
  if (length > static_cast<size_t>(INT32_MAX) || !budget.charge(length)) return false;
  xmlNodePtr context = xmlDocGetRootElement(doc);
  xmlNodePtr list = nullptr;
  xmlParserErrors result =
      context == nullptr
          ? XML_ERR_INTERNAL_ERROR
          : xmlParseInNodeContext(context, content, static_cast<int>(length),
                                  XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                      XML_PARSE_NOWARNING,
                                  &list);
  nodes.reset(list);
  if (result != XML_ERR_OK) {
    budget.refuse_entity(reinterpret_cast<const char *>(entity->name));
    return false;
  }
  return true;
}

bool named(xmlNodePtr node, const char *name) {
  return node->type == XML_ELEMENT_NODE &&
         strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

int kind_from_element(std::string_view name) {
  // Told apart by length first: this runs for every entry of a manifest.
  switch (name.size()) {
    case 3:
      return name == "rpm" ? ENTRY_RPM : ENTRY_NONE;
    case 4:
      return name == "file"   ? ENTRY_FILE
             : name == "fifo" ? ENTRY_FIFO
             : name == "gone" ? ENTRY_GONE
                              : ENTRY_NONE;
    case 6:
      return name == "device" ? ENTRY_DEVICE : name == "script" ? ENTRY_SCRIPT : ENTRY_NONE;
    case 7:
      return name == "symlink" ? ENTRY_SYMLINK : ENTRY_NONE;
    case 9:
      return name == "directory" ? ENTRY_DIRECTORY : ENTRY_NONE;
    default:
      return ENTRY_NONE;
  }
}

// Whether the NUL-terminated `name` is `literal`, compared in place: the
// names that the parser hands over are short, and a call to strcmp for
// each attribute of each entry was a measurable part of loading.
template <size_t N>
bool name_is(const char *name, const char (&literal)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (name[i] != literal[i]) return false;
  return true;
}

// Entities nest at most this deep (the parser already refuses loops).
constexpr int kMaxEntityDepth = 40;

// Appends the text of the node list as xmlNodeListGetString with in-line
// replacement gives it (text and CDATA, entity references replaced by the
// text of their content, everything else skipped), charging what comes out
// of entities to the budget. False when the budget or the depth ran out.
bool collect_text(const xmlDoc *doc, const xmlNode *list, std::string &out, LoadBudget &budget,
                  int depth) {
  for (const xmlNode *node = list; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content == nullptr) continue;
      const char *text = reinterpret_cast<const char *>(node->content);
      size_t n = strlen(text);
      if (depth > 0 && !budget.charge(n)) return false;
      out.append(text, n);
    } else if (node->type == XML_ENTITY_REF_NODE) {
      if (depth >= kMaxEntityDepth) {
        budget.charge(static_cast<size_t>(-1));
        return false;
      }
      xmlEntityPtr entity = xmlGetDocEntity(doc, node->name);
      // An entity whose text this reader never reads (an external one, or
      // one that is not declared at all) would read as nothing: a path with
      // a piece cut out, which names another file.
      if (entity == nullptr ? node->content == nullptr
                            : entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
                                  entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY ||
                                  entity->etype == XML_EXTERNAL_PARAMETER_ENTITY) {
        budget.refuse_entity(reinterpret_cast<const char *>(node->name));
        return false;
      }
      if (entity != nullptr && entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
        const char *text = reinterpret_cast<const char *>(entity->content);
        out.append(text != nullptr ? text : "");
      } else if (entity != nullptr) {
        const xmlNode *children = entity->children;
        XmlNodeListPtr parsed;
        if (children == nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY &&
            entity->content != nullptr && entity->content[0] != '\0') {
          if (!entity_nodes(doc, entity, parsed, budget)) return false;
          children = parsed.get();
        }
        if (!collect_text(doc, children, out, budget, depth + 1)) return false;
      } else if (node->content != nullptr) {
        const char *text = reinterpret_cast<const char *>(node->content);
        size_t n = strlen(text);
        if (!budget.charge(n)) return false;
        out.append(text, n);
      }
    }
  }
  return true;
}

// An attribute's value as xmlGetProp gives it, but read in place when the
// value is one plain text node, which is nearly always: loading a large
// manifest reads several attributes per entry, and a copy of each would
// cost more than the rest of building the records. Entity references and
// values from a document type declaration are charged to the budget; once
// it is spent, values read as absent and the load fails.
class Attribute {
 public:
  Attribute(xmlNodePtr node, const char *name, LoadBudget &budget) {
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
      if (strcmp(reinterpret_cast<const char *>(a->name), name) != 0) continue;
      xmlNodePtr value = a->children;
      if (value == nullptr) {
        text_ = "";
        return;
      }
      if (value->next == nullptr && value->type == XML_TEXT_NODE && value->content != nullptr) {
        text_ = reinterpret_cast<const char *>(value->content);
      } else if (collect_text(node->doc, value, owned_, budget, 0)) {  // entity references
        text_ = owned_.c_str();
      }
      if (text_ != nullptr && is_marked(node, name)) decode(name, budget);
      return;
    }
    // Absent, unless a DTD supplies a default value.
    const xmlDoc *doc = node->doc;
    if (doc == nullptr || (doc->intSubset == nullptr && doc->extSubset == nullptr)) return;
    XmlCharPtr fallback(xmlGetProp(node, reinterpret_cast<const xmlChar *>(name)));
    if (!fallback) return;
    const char *text = reinterpret_cast<const char *>(fallback.get());
    if (!budget.charge(strlen(text))) return;
    owned_ = text;
    text_ = owned_.c_str();
    if (is_marked(node, name)) decode(name, budget);
  }
  Attribute(const Attribute &) = delete;
  Attribute &operator=(const Attribute &) = delete;
  bool present() const { return text_ != nullptr; }
  // The value, or "" when absent.
  const char *c_str() const { return text_ != nullptr ? text_ : ""; }

 private:
  // The value was stored in marked form (see registry/stored_values.cc).
  void decode(const char *name, LoadBudget &budget) {
    std::string plain;
    if (!mark_decode(text_, plain)) {
      budget.refuse_value(name);
      text_ = nullptr;
      return;
    }
    owned_.swap(plain);
    text_ = owned_.c_str();
  }

  const char *text_ = nullptr;
  std::string owned_;
};

// Reading one manifest: its records go into `product`; `budget` bounds the
// text that does not come from the file itself.
struct Reader {
  registry_product *product;
  LoadBudget budget;

  std::string attribute(xmlNodePtr node, const char *name, bool *present = nullptr) {
    Attribute value(node, name, budget);
    if (present) *present = value.present();
    return value.c_str();
  }

  int phase_from_attribute(xmlNodePtr node) {
    Attribute type(node, "type", budget);
    return strcmp(type.c_str(), phase_names[PHASE_POST_UNINSTALL]) == 0 ? PHASE_POST_UNINSTALL
                                                                         : PHASE_PRE_UNINSTALL;
  }

  // Reads "mode" as sscanf's "%o" would; 0644 when absent or not octal.
  unsigned int mode_from_attribute(xmlNodePtr node) {
    Attribute text(node, "mode", budget);
    if (!text.present()) return 0644;
    const char *start = text.c_str();
    char *end = nullptr;
    unsigned long value = strtoul(start, &end, 8);
    if (end == start) return 0644;
    return static_cast<unsigned int>(value);
  }

  // The element's text with entity references replaced; read in place when
  // it is one text node, the usual case.
  std::string entry_text(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    std::string text;
    if (child != nullptr && child->next == nullptr && child->type == XML_TEXT_NODE &&
        child->content != nullptr)
      text = reinterpret_cast<const char *>(child->content);
    else
      collect_text(node->doc, child, text, budget, 0);
    if (node->properties != nullptr && is_marked(node, kEncodedText)) {
      std::string plain;
      if (!mark_decode(text.c_str(), plain)) budget.refuse_value("the text of an element");
      text.swap(plain);
    }
    return text;
  }

  Unlinked<registry_entry> read_entry(xmlNodePtr node) {
    Unlinked<registry_entry> entry(
        entry_new(product, kind_from_element(reinterpret_cast<const char *>(node->name))));
    node->_private = entry.get();
    if (entry->kind == ENTRY_FILE) {
      Attribute md5(node, "md5", budget);
      if (md5.present())
        memcpy(entry->digest, digest_from_hex_impl(md5.c_str()), sizeof entry->digest);
      Attribute stamp(node, "stamp", budget);
      if (stamp.present()) stamp_from_text(stamp.c_str(), entry->stamp);
    } else if (entry->kind == ENTRY_SCRIPT) {
      entry->phase = phase_from_attribute(node);
    }
    Attribute patched(node, "patched", budget);
    entry->patched = patched.c_str()[0] == 'y';
    Attribute preexisting(node, "preexisting", budget);
    entry->preexisting = preexisting.c_str()[0] == 'y';
    Attribute config(node, "config", budget);
    entry->config = entry->kind == ENTRY_FILE && config.c_str()[0] == 'y';
    entry->mode = mode_from_attribute(node);
    entry_set_path(product, entry.get(), entry_text(node));
    return entry;
  }

  void read_option(registry_component *component, xmlNodePtr node) {
    Unlinked<registry_option> held(option_new(component));
    registry_option *option = held.get();
    node->_private = option;
    option->name = attribute(node, "name");
    option_push_front(component, held.release());
    for (xmlNodePtr child = node->children; child && !budget.exceeded(); child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      option_append_entry(option, read_entry(child).release());
    }
  }

  void read_component(xmlNodePtr node) {
    Unlinked<registry_component> held(component_new(product));
    registry_component *component = held.get();
    node->_private = component;
    component->name = attribute(node, "name");
    component->version = attribute(node, "version");
    bool has_url = false;
    std::string url = attribute(node, "update_url", &has_url);
    if (has_url) component->update_url = url;
    bool has_default = false;
    std::string is_default = attribute(node, "default", &has_default);
    component->is_default = has_default && is_default[0] == 'y';
    component_push_front(product, held.release());
    if (component->is_default) product->default_component = component;
    for (xmlNodePtr child = node->children; child && !budget.exceeded(); child = child->next) {
      if (named(child, "option")) {
        read_option(component, child);
      } else if (named(child, "script")) {
        Unlinked<registry_entry> script(entry_new(product, ENTRY_SCRIPT));
        child->_private = script.get();
        entry_set_path(product, script.get(), entry_text(child));
        script->phase = phase_from_attribute(child);
        component_prepend_script(component, script.release());
      }
    }
  }
};

// What parsing a manifest gives: the document and what the file was.
struct Parsed {
  XmlDocPtr document;
  bool regular = false;
  struct stat st = {};
};

// Elements of our manifests carry a handful of attributes (the product
// element has the most, six). The XML library checks each new attribute of
// an element against all the earlier ones, so an element with hundreds of
// thousands of them takes minutes to parse; an element with more than this
// many is refused before the library has seen them.
constexpr long kMaxAttributes = 1024;

// What ends a run of a start tag outside quotes.
constexpr struct TagStops {
  bool of[256];
  constexpr TagStops() : of() {
    of[static_cast<unsigned char>('"')] = of[static_cast<unsigned char>('\'')] = true;
    of[static_cast<unsigned char>('=')] = of[static_cast<unsigned char>('>')] = true;
  }
} kTagStops{};

constexpr struct Blanks {
  bool of[256];
  constexpr Blanks() : of() { of[0x20] = of[0x9] = of[0xA] = of[0xD] = true; }
} kBlanks{};

// Follows the text as the parser gets it and counts the attributes of each
// start tag: one '=' outside quotes each. Comments, CDATA sections,
// processing instructions and declarations (with the internal subset, its
// quoted values, comments and instructions) are passed over, so that no '='
// in them is counted.
class AttributeCount {
 public:
  // False once some start tag has held more than kMaxAttributes.
  bool feed(const char *data, size_t n) {
    const char *p = data, *end = data + n;
    while (p < end) {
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
  bool exceeded() const { return exceeded_; }

 private:
  enum State { kText, kOpen, kTag, kEndTag, kBang, kBangDash, kComment, kCdata, kPi, kDecl,
               kDeclComment, kDeclPi };

  bool step(char c) {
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
          enter_declaration();
        }
        break;
      case kBangDash:
        if (c == '-') {
          state_ = kComment;
          run_ = 0;
        } else {
          enter_declaration();
        }
        break;
      case kComment:  // ends at "-->"
      case kDeclComment:
        if (c == '-') {
          ++run_;
        } else {
          if (c == '>' && run_ >= 2) state_ = state_ == kComment ? kText : kDecl;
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
      case kDeclPi:
        if (c == '>' && run_ == 1) state_ = state_ == kPi ? kText : kDecl;
        run_ = c == '?' ? 1 : 0;
        break;
      case kDecl:
        if (quote_ != 0) {
          if (c == quote_) quote_ = 0;
          break;
        }
        // "<!--" and "<?" inside the internal subset.
        if (c == '-' && recent_ == "<!-") {
          state_ = kDeclComment;
          run_ = 0;
        } else if (c == '?' && !recent_.empty() && recent_.back() == '<') {
          state_ = kDeclPi;
          run_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '[') {
          ++depth_;
        } else if (c == ']') {
          if (depth_ > 0) --depth_;
        } else if (c == '>' && depth_ == 0) {
          state_ = kText;
        }
        recent_ += c;
        if (recent_.size() > 3) recent_.erase(0, 1);
        break;
    }
    return true;
  }

  void enter_declaration() {
    state_ = kDecl;
    quote_ = 0;
    depth_ = 0;
    recent_.clear();
  }

  State state_ = kText;
  char quote_ = 0;
  long count_ = 0;
  int run_ = 0;
  int depth_ = 0;
  std::string recent_;
  bool exceeded_ = false;
};

// A manifest as the parser reads it: through zlib when it is compressed,
// else straight from the file, which zlib would only copy. The parser asks
// for a few kilobytes at a time; past its first piece, which is all that
// listing reads of most manifests, a plain file is read in larger pieces
// and handed over in the parser's: one read where there would be sixteen
// (listing the owners of a path reads every manifest of the registry).
constexpr size_t kReadAhead = size_t{64} << 10;
struct Source {
  Source(gzFile gz_file, int file) : gz(gz_file), fd(file) {}
  gzFile gz;  // none for a plain file
  int fd;
  // The parser reading, and what gathers its messages, once they are made.
  const xmlParserCtxt *parser = nullptr;
  XmlMessages *messages = nullptr;
  AttributeCount attributes;
  bool first = true;
  std::unique_ptr<char[]> ahead;  // made on the second read
  size_t ahead_at = 0, ahead_end = 0;
};

ssize_t read_fd(int fd, char *buffer, size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

int read_source(void *context, char *buffer, int size) {
  auto *source = static_cast<Source *>(context);
  if (size <= 0) return 0;
  // Past a well-formedness error the parser reads on, but what it makes of
  // the text from there is no longer what the attribute count follows (an
  // end tag cut short leaves its rest to be read as content, where a start
  // tag of any number of attributes may follow): nothing more is handed
  // over. The manifest is refused for that error anyway.
  if (source->parser != nullptr && !source->parser->wellFormed) {
    // What it says of the end it then meets is no fault of the file.
    if (source->messages != nullptr) source->messages->close();
    return -1;
  }
  if (source->gz == nullptr && !source->first && !source->ahead)
    source->ahead.reset(new (std::nothrow) char[kReadAhead]);
  source->first = false;
  int n;
  if (source->gz != nullptr) {
    n = gzread(source->gz, buffer, static_cast<unsigned>(size));
  } else if (source->ahead) {
    if (source->ahead_at == source->ahead_end) {
      ssize_t got = read_fd(source->fd, source->ahead.get(), kReadAhead);
      if (got <= 0) return static_cast<int>(got);
      source->ahead_at = 0;
      source->ahead_end = static_cast<size_t>(got);
    }
    size_t given = std::min(static_cast<size_t>(size), source->ahead_end - source->ahead_at);
    memcpy(buffer, source->ahead.get() + source->ahead_at, given);
    source->ahead_at += given;
    n = static_cast<int>(given);
  } else {
    // The first piece, or without room to read ahead: as the parser asks.
    n = static_cast<int>(read_fd(source->fd, buffer, static_cast<size_t>(size)));
  }
  // Counted as it is handed over, whichever way it was read.
  if (n > 0 && !source->attributes.feed(buffer, static_cast<size_t>(n))) return -1;
  return n;
}

// Whether the file holds a gzip stream: it starts with gzip's two magic bytes.
bool compressed(int fd) {
  unsigned char magic[2];
  ssize_t got;
  do {
    got = pread(fd, magic, sizeof magic, 0);
  } while (got < 0 && errno == EINTR);
  return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// Parses a manifest, dropping whitespace-only text between elements. The
// file is opened here, once, without waiting: a manifest is a regular file,
// and anything else (a FIFO with no writer, a device) would make listing
// and opening wait for as long as it stays silent, so it is refused. zlib
// reads plain files unchanged, as the library does. Neither external
// entities nor an external document type are ever loaded (no
// XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_DTDATTR), and nothing is
// fetched from the network.
// The first element's start: the parser has just built the product element
// with its attributes (and the document type before it), which is all that
// a reading of the details needs. The document is taken from the parser,
// which is stopped: the rest of the file is never read.
thread_local XmlDocPtr *taken_document = nullptr;

void take_document_at_root(void *context, const xmlChar *name, const xmlChar *prefix,
                           const xmlChar *uri, int namespace_count, const xmlChar **namespaces,
                           int attribute_count, int defaulted_count,
                           const xmlChar **attributes) {
  auto *parser = static_cast<xmlParserCtxtPtr>(context);
  xmlSAX2StartElementNs(context, name, prefix, uri, namespace_count, namespaces, attribute_count,
                        defaulted_count, attributes);
  xmlStopParser(parser);
  if (taken_document != nullptr && parser->myDoc != nullptr) {
    taken_document->reset(parser->myDoc);
    parser->myDoc = nullptr;
  }
}

struct XmlParserDeleter {
  void operator()(xmlParserCtxt *parser) const { xmlFreeParserCtxt(parser); }
};

class RecordBuilder;
void start_records(xmlParserCtxtPtr parser, RecordBuilder *builder);
bool builder_declared(const RecordBuilder *builder);
void builder_expect(RecordBuilder *builder, off_t file_size);

// How far and into what a manifest is parsed: a whole document, the
// document up to the product element, or records alone.
enum class ParseMode { kDocument, kHeader, kRecords };

Parsed parse_manifest(const char *file, ParseMode mode, RecordBuilder *builder = nullptr) {
  Parsed parsed;
  UniqueFd fd(open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    report_errno(file);
    return parsed;
  }
  if (fstat(fd.get(), &parsed.st) != 0) {
    report_errno(file);
    return parsed;
  }
  if (!S_ISREG(parsed.st.st_mode)) {
    report("%s: the manifest is not a regular file", file);
    return parsed;
  }
  parsed.regular = true;
  GzFilePtr gz;
  if (compressed(fd.get())) {
    gz.reset(gzdopen(fd.get(), "rb"));
    if (!gz) {
      report("%s: %s", file, strerror(ENOMEM));
      return parsed;
    }
    fd.release();  // closed by gzclose from here on
  }
  Source source(gz.get(), fd.get());
  const int options = XML_PARSE_NOBLANKS | XML_PARSE_NONET;
  if (mode == ParseMode::kRecords) {
    XmlMessages xml_messages;  // reported before what follows
    std::unique_ptr<xmlParserCtxt, XmlParserDeleter> parser(xmlNewParserCtxt());
    if (!parser) {
      report("%s: %s", file, strerror(ENOMEM));
      return parsed;
    }
    start_records(parser.get(), builder);
    builder_expect(builder, parsed.st.st_size);
    source.parser = parser.get();
    source.messages = &xml_messages;
    // Only what surrounds the records comes back: the declaration's
    // version, encoding and standalone flag, on an empty document.
    parsed.document.reset(
        xmlCtxtReadIO(parser.get(), read_source, nullptr, &source, file, nullptr, options));
    if (builder_declared(builder)) xml_messages.discard();
  } else if (mode == ParseMode::kHeader) {
    XmlMessages xml_messages;
    std::unique_ptr<xmlParserCtxt, XmlParserDeleter> parser(xmlNewParserCtxt());
    if (!parser) {
      report("%s: %s", file, strerror(ENOMEM));
      return parsed;
    }
    parser->sax->startElementNs = take_document_at_root;
    source.parser = parser.get();
    source.messages = &xml_messages;
    taken_document = &parsed.document;
    XmlDocPtr whole(xmlCtxtReadIO(parser.get(), read_source, nullptr, &source, file, nullptr,
                                  options));
    taken_document = nullptr;
    // A document without elements is read to its end and comes back whole.
    if (!parsed.document) parsed.document = std::move(whole);
  } else {
    XmlMessages xml_messages;  // reported before what follows
    std::unique_ptr<xmlParserCtxt, XmlParserDeleter> parser(xmlNewParserCtxt());
    if (!parser) {
      report("%s: %s", file, strerror(ENOMEM));
      return parsed;
    }
    source.parser = parser.get();
    source.messages = &xml_messages;
    parsed.document.reset(
        xmlCtxtReadIO(parser.get(), read_source, nullptr, &source, file, nullptr, options));
  }
  if (source.attributes.exceeded()) {
    parsed.document.reset();
    report("%s: an element carries more than %ld attributes", file, kMaxAttributes);
  }
  return parsed;
}

// The product element's details, as every way of reading a manifest gives
// them, with the warning about a manifest of a later version. True when the
// root or the manifest path did not fit its field.
template <typename Attribute>
bool read_details(Attribute attribute, const char *argument, product_details &d) {
  copy_cut(d.name, sizeof d.name, attribute("name").c_str());
  copy_cut(d.desc, sizeof d.desc, attribute("desc").c_str());
  std::string root_path = attribute("root");
  copy_cut(d.root, sizeof d.root, root_path.c_str());
  copy_cut(d.update_url, sizeof d.update_url, attribute("update_url").c_str());
  std::string manifest = argument[0] == '/' ? std::string(argument) : manifest_path(d.root, d.name);
  copy_cut(d.manifest_file, sizeof d.manifest_file, manifest.c_str());

  int major = 0, minor = 0;
  std::string version = attribute("xmlversion");
  if (sscanf(version.c_str(), "%d.%d", &major, &minor) < 2) {
    // A number that cannot be read counts as 0; sscanf leaves it alone.
  }
  if (major > 1 || (major == 1 && minor > 0))
    warn(
        "Warning: This XML file was generated with a later version of quarvel (%d.%d).\n"
        "Problems may occur.",
        major, minor);
  return root_path.size() >= sizeof d.root || manifest.size() >= sizeof d.manifest_file;
}

// False, with the reason reported, when what was read cannot be trusted:
// an entity without readable text, a marked value that does not decode, or
// more expanded text than the budget allows.
bool loaded_whole(const LoadBudget &budget, const char *file) {
  if (!budget.refused_entity().empty()) {
    report("%s: the text of entity \"%s\" cannot be read", file,
           budget.refused_entity().c_str());
    return false;
  }
  if (!budget.refused_value().empty()) {
    report("%s: a value marked as encoded (%s) is not in the encoded form", file,
           budget.refused_value().c_str());
    return false;
  }
  if (budget.exceeded()) {
    report("%s: entity references and attribute defaults expand beyond %zu bytes", file,
           budget.limit());
    return false;
  }
  return true;
}


// Building records straight from the parser's events, with no document.
//
// The parser is libxml2's own, with its callbacks for elements, text,
// comments and instructions replaced; it still checks everything it checks
// for the document loader (well-formedness, the attribute bound on what it
// reads), and gives the text as the document loader's tree would hold it.
// A document type declaration stops it at once: declarations bring
// entities and attribute defaults, which only the document loader reads.
//
// What the tree would drop as layout is dropped here by the same rule the
// XML library applies when it builds the tree (text of blanks alone,
// between markup, in an element whose children are not text), asked of
// the same state of the parser.
class RecordBuilder {
 public:
  RecordBuilder(registry_product *product, xmlParserCtxtPtr parser,
                const EntryProbe *probe = nullptr)
      : product_(product), parser_(parser), probe_(probe) {}

  void attach(xmlParserCtxtPtr parser) { parser_ = parser; }
  // The records of a manifest take about half as much again as its text
  // (each entry's record, with its path, against the line it is written
  // on), none when they are probed.
  void expect(off_t file_size) {
    if (probe_ == nullptr && file_size > 0)
      product_->arena.expect(static_cast<size_t>(file_size) + static_cast<size_t>(file_size) / 2);
  }
  bool declared() const { return declared_; }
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
    if (parent != nullptr) note_child(*parent, false);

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
    frame.space = inherited_space(parent);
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
          entry_new(product_, parent->kind == Frame::kOption ? kind_from_element(local_name)
                                                             : ENTRY_SCRIPT);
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
        declared_namespaces.emplace_back(text(namespaces[2 * i]), text(namespaces[2 * i + 1]));
    }
    if (frame.kind != Frame::kEntry || !take_derived(*frame.entry, attribute_count, attributes))
      read_attributes(frame.piece != nullptr ? frame.piece->attributes : frame.form->attributes,
                      frame.space, attribute_count, attributes);
    frames_.push_back(std::move(frame));
    unstacked.held = false;
  }

  void end() {
    // The frame stays on the stack, and so holds its records, until they
    // are handed on: a failure half-way releases them with the rest.
    Frame &frame = frames_.back();
    switch (frame.kind) {
      case Frame::kProduct:
      case Frame::kUnknown:
        break;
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
        // Read in document order, linked as the document loader links them;
        // linking allocates nothing, and from here the product holds them.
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
          // A probed entry: its path alone, as a record would hold it. The
          // usual entry's text is handed over where it is, whose room the
          // next entry's text reuses.
          if (frame.pending_text) {
            (*probe_)(frame.probe_kind, entry_text_);
          } else {
            std::string path;
            for (const XmlPiece &piece : probe_form_.pieces())
              if (piece.kind == XmlPiece::kText || piece.kind == XmlPiece::kCdata)
                path += piece.content;
            (*probe_)(frame.probe_kind, path);
          }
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
    const TextSource source = source_of(ch);
    // A reference's text is handed over as it is; only text read as it
    // stands in the file may be layout.
    if (source != TextSource::kReference && layout(frame, ch, length)) return;
    // The parser decides to keep every later run of blanks in the element
    // only for text that it weighed as possible layout: text that it
    // copied out of the file, or that starts with a blank.
    if (frame.space == Frame::kUndecided &&
        (source == TextSource::kCopied || (source == TextSource::kInPlace && blank(ch[0]))))
      frame.space = Frame::kKept;
    if (frame.pending_text) {
      take_pending_text(frame);
      entry_text_.append(reinterpret_cast<const char *>(ch), static_cast<size_t>(length));
      return;
    }
    if (frame.last_is_text) {
      last_piece(frame).content.append(reinterpret_cast<const char *>(ch),
                                       static_cast<size_t>(length));
      return;
    }
    note_child(frame, true);
    if ((frame.kind == Frame::kEntry || frame.kind == Frame::kScript) && frame.form->pieces().empty()) {
      // Most likely the entry's only child: held apart until another comes,
      // and for a record in its path at once, which it nearly always is
      // (the parser hands an entry's text over whole unless it is long).
      frame.pending_text = true;
      frame.form->textual = true;
      std::string_view text(reinterpret_cast<const char *>(ch), static_cast<size_t>(length));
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
    piece.content.assign(reinterpret_cast<const char *>(ch), static_cast<size_t>(length));
    mark_textual(frame);
  }

  void cdata(const xmlChar *value, int length) {
    if (frames_.empty()) return;
    Frame &frame = frames_.back();
    note_child(frame, false);
    XmlPiece &piece = add_piece(frame);
    piece.kind = XmlPiece::kCdata;
    piece.content.assign(reinterpret_cast<const char *>(value), static_cast<size_t>(length));
    mark_textual(frame);
  }

  void comment(const xmlChar *value) {
    XmlPiece &piece = add_top_or_child();
    piece.kind = XmlPiece::kComment;
    piece.content = text(value);
  }

  void instruction(const xmlChar *target, const xmlChar *data) {
    XmlPiece &piece = add_top_or_child();
    piece.kind = XmlPiece::kPi;
    piece.name = text(target);
    piece.has_content = data != nullptr;
    piece.content = text(data);
  }

  // A declaration, or a reference that the parser did not replace: only
  // the document loader reads such a manifest.
  void declaration() {
    declared_ = true;
    xmlStopParser(parser_);
  }

  // Links what was read under the product element and releases the rest.
  void finish() {
    while (!frames_.empty()) end_unfinished();
  }

  ~RecordBuilder() {
    // Records not linked into the product when parsing stopped half-way.
    finish();
    release_pending();
  }

 private:
  struct Frame {
    enum Kind { kProduct, kComponent, kOption, kEntry, kScript, kUnknown };
    Kind kind = kUnknown;
    ElementForm *form = nullptr;   // a record's element
    XmlPiece *piece = nullptr;     // an element of no record
    registry_component *component = nullptr;
    registry_option *option = nullptr;
    registry_entry *entry = nullptr;
    int64_t last_known = kNoPosition;
    // What the XML library's tree would hold: whether the element has a
    // child yet, and whether its first and its latest child are text.
    bool has_children = false;
    bool first_is_text = false;
    bool last_is_text = false;
    // How the XML library treats runs of blanks in this element: undecided
    // (the layout rule applies), kept from now on (text that it weighed was
    // kept), or as xml:space says.
    enum Space : int8_t { kUndecided, kKept, kDefault, kPreserve };
    Space space = kUndecided;
    // The entry's text so far is its only child, in entry_text_, or in
    // the entry's path when it came in one piece.
    bool pending_text = false;
    bool text_in_path = false;
    // A probed entry's kind (it has no record).
    int probe_kind = ENTRY_NONE;
  };

  // An entry's fields from its element's attributes, and its path from its
  // text, at the element's end.
  void read_entry_element(Frame &frame) {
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
      if (local == "md5") slot = &md5;
      else if (local == "type") slot = &type;
      else if (local == "patched") slot = &patched;
      else if (local == "preexisting") slot = &preexisting;
      else if (local == "config") slot = &config;
      else if (local == "mode") slot = &mode;
      else if (local == "stamp") slot = &stamp;
      else if (local == kEncodedAttribute && marks == nullptr) marks = a.written ? "" : a.c_value();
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
        if (piece.kind == XmlPiece::kText || piece.kind == XmlPiece::kCdata)
          path += piece.content;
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
    note_child(parent, false);
    Frame::Space space = inherited_space(&parent);
    std::string_view name(reinterpret_cast<const char *>(localname));
    Unlinked<registry_entry> entry(entry_new(product_, kind_from_element(name)));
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
    // Names and values as the parser gives them are the text kept, save
    // for a prefix and its colon and for references, which only shorten.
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
      std::string attribute_text = attribute_value(a[3], a[4]);
      if (attribute_name == "xml:space") take_space(space, attribute_text);
      list.push_back(attribute_name, attribute_local, attribute_text);
    }
  }

  static std::string text(const xmlChar *value) {
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(value));
  }

  // The name as the XML library stores it: "prefix:local" with the prefix
  // part of the local name when the prefix names no namespace.
  static void qualify(std::string_view local, const xmlChar *prefix, const xmlChar *uri,
                      std::string &qualified, uint32_t &local_at) {
    if (prefix == nullptr) {
      qualified = local;
      local_at = 0;
      return;
    }
    qualified = text(prefix);
    qualified += ':';
    qualified += local;
    local_at = uri == nullptr ? 0 : static_cast<uint32_t>(qualified.size() - local.size());
  }

  // Takes an entry's attributes into its record alone when they are just
  // what its record holds, as this version writes them: on a file an "md5"
  // of 32 lowercase hexadecimal digits, then a "mode" as "%04o" writes it,
  // then on a file a "stamp" as stamp_text writes it, none with a prefix.
  // Their text is then made again from the record whenever it is read or
  // written (ElementForm::derived); any other list is kept as it stands.
  // False, with the record unchanged, for any other.
  static bool take_derived(registry_entry &entry, int count, const xmlChar **attributes) {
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
  // Octal digits as "%04o" writes an unsigned int: at least four, and no
  // leading zero beyond them.
  static bool written_mode(const char *text, size_t length, unsigned int &mode) {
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

  // An attribute value as the parser gives it when it does not replace
  // entities: references to characters and to the predefined entities are
  // still in it (a declared entity would have stopped the parse before).
  static std::string attribute_value(const xmlChar *begin, const xmlChar *end) {
    const char *p = reinterpret_cast<const char *>(begin);
    const char *stop = reinterpret_cast<const char *>(end);
    std::string out;
    if (memchr(p, '&', static_cast<size_t>(stop - p)) == nullptr) return std::string(p, stop);
    out.reserve(static_cast<size_t>(stop - p));
    while (p < stop) {
      if (*p != '&') {
        out += *p++;
        continue;
      }
      const char *semicolon = static_cast<const char *>(memchr(p, ';', static_cast<size_t>(stop - p)));
      if (semicolon == nullptr) {
        out.append(p, stop);
        break;
      }
      std::string_view ref(p + 1, static_cast<size_t>(semicolon - p - 1));
      unsigned long code = 0;
      bool known = true;
      if (!ref.empty() && ref[0] == '#') {
        std::string digits(ref.substr(ref.size() > 1 && ref[1] == 'x' ? 2 : 1));
        code = strtoul(digits.c_str(), nullptr, ref.size() > 1 && ref[1] == 'x' ? 16 : 10);
      } else if (ref == "lt") {
        code = '<';
      } else if (ref == "gt") {
        code = '>';
      } else if (ref == "amp") {
        code = '&';
      } else if (ref == "apos") {
        code = '\'';
      } else if (ref == "quot") {
        code = '"';
      } else {
        known = false;
      }
      if (!known) {
        out.append(p, semicolon + 1);
      } else {
        append_utf8(out, code);
      }
      p = semicolon + 1;
    }
    return out;
  }

  static void append_utf8(std::string &out, unsigned long c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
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
    note_child(frame, false);
    return add_piece(frame);
  }
  void mark_textual(Frame &frame) {
    if (frame.piece != nullptr) return;  // an unknown element's layout is decided when written
    frame.form->textual = true;
  }

  void note_child(Frame &frame, bool is_text) {
    if (!frame.has_children) frame.first_is_text = is_text;
    frame.has_children = true;
    frame.last_is_text = is_text;
  }

  // An element starts undecided unless its parent's xml:space holds.
  static Frame::Space inherited_space(const Frame *parent) {
    return parent == nullptr || parent->space == Frame::kKept ? Frame::kUndecided : parent->space;
  }
  static void take_space(Frame::Space &space, const std::string &value) {
    if (value == "preserve") space = Frame::kPreserve;
    if (value == "default") space = Frame::kDefault;
  }

  // XML's blanks; a look-up, as every run of layout is weighed by them.
  static bool blank(xmlChar c) { return kBlanks.of[c]; }

  // Where the parser took text from: straight out of its input, copied out
  // of it (text with characters beyond ASCII, given in pieces), or made
  // from a reference, whose text it hands over without weighing it.
  enum class TextSource { kInPlace, kCopied, kReference };
  TextSource source_of(const xmlChar *ch) const {
    const xmlParserInput *input = parser_->input;
    if (ch >= input->base && ch < input->end) return TextSource::kInPlace;
    // A reference was read last when the input just before the parser's
    // place is one. Copied text ends there too, but it never holds an
    // ampersand, and one before it would have begun a reference that ends
    // at the same semicolon, which is well-formed only as a reference.
    const xmlChar *at = input->cur;
    if (at <= input->base || at[-1] != ';') return TextSource::kCopied;
    for (--at; at > input->base;) {
      --at;
      if (*at == '&') return TextSource::kReference;
      if (*at == ';' || *at == '<' || blank(*at)) break;
    }
    return TextSource::kCopied;
  }

  // Whether the XML library would drop this text as layout (its areBlanks).
  bool layout(const Frame &frame, const xmlChar *ch, int length) const {
    if (frame.space == Frame::kPreserve || frame.space == Frame::kKept) return false;
    for (int i = 0; i < length; ++i)
      if (!blank(ch[i])) return false;
    const xmlChar *next = parser_->input->cur;
    if (next[0] != '<' && next[0] != 0xD) return false;
    if (!frame.has_children && next[0] == '<' && next[1] == '/') return false;
    if (frame.has_children && (frame.last_is_text || frame.first_is_text)) return false;
    return true;
  }

  // An entry of an option, probed: its text is gathered in a form of its
  // own, handed to the probe at its end and dropped; no record is made.
  void start_probed(const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                    int attribute_count, const xmlChar **attributes) {
    Frame &parent = frames_.back();
    note_child(parent, false);
    Frame::Space space = inherited_space(&parent);
    if (!probe_attributes(space, attribute_count, attributes)) return;
    ++product_->last_position;
    // A prefix that names no namespace stays part of the name.
    const int kind = prefix != nullptr && uri == nullptr
                         ? kind_from_element((text(prefix) + ":" + text(localname)).c_str())
                         : kind_from_element(reinterpret_cast<const char *>(localname));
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
        declaration();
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
  bool declared_ = false;
  bool has_root_ = false;
  std::string refused_value_;
  std::string entry_text_;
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
    builder.start(localname, prefix, uri, namespace_count, namespaces, attribute_count,
                  attributes);
  });
}
void on_end(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
  on_event(context, [](RecordBuilder &builder) { builder.end(); });
}
void on_characters(void *context, const xmlChar *ch, int length) {
  on_event(context, [&](RecordBuilder &builder) { builder.characters(ch, length); });
}
// Kept apart from on_characters: the parser hands a run of blanks over
// only after it has moved past it when the two differ.
void on_blanks(void *context, const xmlChar *ch, int length) {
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

void start_records(xmlParserCtxtPtr parser, RecordBuilder *builder) {
  parser->_private = builder;
  builder->attach(parser);
  xmlSAXHandler *sax = parser->sax;
  sax->startElementNs = on_start;
  sax->endElementNs = on_end;
  sax->characters = on_characters;
  sax->ignorableWhitespace = on_blanks;
  sax->cdataBlock = on_cdata;
  sax->comment = on_comment;
  sax->processingInstruction = on_instruction;
  sax->internalSubset = on_declaration;
  sax->externalSubset = on_declaration;
  sax->reference = on_reference;
}

bool builder_declared(const RecordBuilder *builder) {
  return builder != nullptr && builder->declared();
}

void builder_expect(RecordBuilder *builder, off_t file_size) { builder->expect(file_size); }

}  // namespace

registry_product *load_product_records(const char *file, const char *argument, bool *declared,
                                       const EntryProbe *probe) {
  *declared = false;
  struct ProductFree {
    void operator()(registry_product *p) const { product_free(p); }
  };
  std::unique_ptr<registry_product, ProductFree> owner(product_new());
  registry_product *product = owner.get();
  Parsed parsed;
  {
    RecordBuilder builder(product, nullptr, probe);
    parsed = parse_manifest(file, ParseMode::kRecords, &builder);
    builder.rethrow_failure();
    if (builder.declared()) {
      *declared = true;
      return nullptr;
    }
    if (!parsed.document) return nullptr;
    if (!builder.has_root()) {
      report("%s: the manifest has no root element", file);
      return nullptr;
    }
    if (builder.refused()) {
      report("%s: a value marked as encoded (%s) is not in the encoded form", file,
             builder.refused_value().c_str());
      return nullptr;
    }
  }
  DocumentForm &document = product->document_form;
  const xmlDoc *doc = parsed.document.get();
  if (doc->version != nullptr) document.version = reinterpret_cast<const char *>(doc->version);
  if (doc->encoding != nullptr) document.encoding = reinterpret_cast<const char *>(doc->encoding);
  document.standalone = doc->standalone;
  parsed.document.reset();
  product->source = file;
  product->opened_as = argument;
  product->source_known = parsed.regular;
  product->source_stat = parsed.st;
  const ElementForm &root = product->form;
  std::string refused;
  auto attribute = [&](const char *name) -> std::string {
    std::optional<XmlAttribute> a = root.find(name);
    if (!a) return std::string();
    // Decoded as the records are.
    std::optional<XmlAttribute> marks = root.find(kEncodedAttribute);
    bool marked = marks && list_has(marks->c_value(), name);
    if (!marked) return std::string(a->value);
    std::string plain;
    if (!mark_decode(a->c_value(), plain) && refused.empty()) refused = name;
    return plain;
  };
  product->paths_cut = read_details(attribute, argument, product->details);
  if (!refused.empty()) {
    report("%s: a value marked as encoded (%s) is not in the encoded form", file, refused.c_str());
    return nullptr;
  }
  return owner.release();
}

namespace {
// Gives the records that reading linked to the document's elements their
// forms from the document; false once the budget is spent.
bool forms_from_document(registry_product *product, xmlDocPtr doc, LoadBudget &budget);
}  // namespace

// A manifest without declarations is read straight into records. One with
// a document type declaration is read into a document first, as every
// version read it: its entities (with their bound and their refusals) and
// attribute defaults are the XML library's to expand, and its records are
// given their forms from the document, which then goes at once. Such
// manifests are rare (our own never declare anything), so a second parse
// of their start costs nothing that matters.
registry_product *load_product(const char *file, const char *argument) {
  bool declared = false;
  registry_product *product = load_product_records(file, argument, &declared);
  if (!declared) return product;
  return load_product_document(file, argument, nullptr);
}

registry_product *load_product_document(const char *file, const char *argument,
                                        XmlDocPtr *document) {
  Parsed parsed = parse_manifest(file, ParseMode::kDocument);
  if (!parsed.document) return nullptr;
  xmlNodePtr root = xmlDocGetRootElement(parsed.document.get());
  if (root == nullptr) {
    report("%s: the manifest has no root element", file);
    return nullptr;
  }
  // Released on every way out but the last, a failed allocation included.
  struct ProductFree {
    void operator()(registry_product *p) const { product_free(p); }
  };
  std::unique_ptr<registry_product, ProductFree> owner(product_new());
  registry_product *product = owner.get();
  product->source = file;
  product->opened_as = argument;
  product->source_known = parsed.regular;
  product->source_stat = parsed.st;
  Reader reader{product, LoadBudget()};
  product->paths_cut = read_details(
      [&](const char *name) { return reader.attribute(root, name); }, argument, product->details);
  for (xmlNodePtr child = root->children; child && !reader.budget.exceeded(); child = child->next)
    if (named(child, "component")) reader.read_component(child);
  if (!reader.budget.exceeded())
    forms_from_document(product, parsed.document.get(), reader.budget);
  if (!loaded_whole(reader.budget, file)) {
    return nullptr;
  }
  if (document != nullptr) *document = std::move(parsed.document);
  return owner.release();
}

int load_product_details(const char *file, const char *argument, product_details *details) {
  Parsed parsed = parse_manifest(file, ParseMode::kHeader);
  if (!parsed.document) {
    errno = EINVAL;
    return -1;
  }
  xmlNodePtr root = xmlDocGetRootElement(parsed.document.get());
  if (root == nullptr) {
    report("%s: the manifest has no root element", file);
    errno = EINVAL;
    return -1;
  }
  Reader reader{nullptr, LoadBudget()};
  product_details read = {};
  read_details([&](const char *name) { return reader.attribute(root, name); }, argument, read);
  if (!loaded_whole(reader.budget, file)) {
    errno = EINVAL;
    return -1;
  }
  *details = read;
  return 0;
}

namespace {

// Giving the records of a product read into a document the forms that the
// streaming loader gives them: the records' elements are found through
// their `_private` link, which reading set.
class FormsFromDocument {
 public:
  FormsFromDocument(registry_product *product, xmlDocPtr doc, LoadBudget &budget)
      : product_(product), doc_(doc), budget_(budget), references_(doc->encoding == nullptr) {}

  bool run() {
    product_->last_position = 0;
    DocumentForm &document = product_->document_form;
    document = DocumentForm();
    if (doc_->version != nullptr) document.version = text(doc_->version);
    if (doc_->encoding != nullptr) document.encoding = text(doc_->encoding);
    document.standalone = doc_->standalone;
    if (doc_->intSubset != nullptr) {
      for (xmlNodePtr node = doc_->intSubset->children; node != nullptr; node = node->next) {
        if (node->type != XML_ATTRIBUTE_DECL) continue;
        auto *declaration = reinterpret_cast<xmlAttributePtr>(node);
        if (declaration->prefix != nullptr || declaration->defaultValue == nullptr) continue;
        document.defaults.push_back({text(declaration->elem), text(declaration->name),
                                     text(declaration->defaultValue)});
      }
    }
    xmlNodePtr root = xmlDocGetRootElement(doc_);
    bool after_root = false;
    for (xmlNodePtr node = doc_->children; node != nullptr; node = node->next) {
      if (node == root) {
        after_root = true;
        product_->form = ElementForm();
        element(product_->form, root, Level::kProduct);
        continue;
      }
      std::vector<XmlPiece> &list = after_root ? document.epilog : document.prolog;
      if (node->type == XML_DTD_NODE) {
        list.emplace_back();
        list.back().kind = XmlPiece::kDoctype;
        list.back().content = doctype_text(doc_, reinterpret_cast<xmlDtdPtr>(node));
      } else {
        add_piece(list, node, kNoPosition);
      }
    }
    return !budget_.exceeded();
  }

 private:
  enum class Level { kProduct, kComponent, kOption, kEntry };

  static std::string text(const xmlChar *value) {
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(value));
  }

  static std::string qualified(const xmlChar *name, const xmlNs *ns, uint32_t &local) {
    std::string out;
    local = 0;
    if (ns != nullptr && ns->prefix != nullptr) {
      out = text(ns->prefix);
      out += ':';
      local = static_cast<uint32_t>(out.size());
    }
    out += text(name);
    return out;
  }

  static bool textual(const xmlNode *node) {
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE ||
           node->type == XML_ENTITY_REF_NODE;
  }

  void start(xmlNodePtr node, std::string &name,
             Namespaces &namespaces, AttributeList &attributes) {
    uint32_t local = 0;
    name = qualified(node->name, node->ns, local);
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next)
      namespaces.emplace_back(text(ns->prefix), text(ns->href));
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
      uint32_t attribute_local = 0;
      std::string attribute_name = qualified(a->name, a->ns, attribute_local);
      const xmlNode *value = a->children;
      if (value == nullptr) {
        attributes.push_back(attribute_name, attribute_local, std::string_view());
        continue;
      }
      if (value->next == nullptr && value->type == XML_TEXT_NODE) {
        attributes.push_back(attribute_name, attribute_local, text(value->content));
        continue;
      }
      // Entity references: the value reads with them replaced, within the
      // load's bound, and is written with them kept.
      std::string attribute_value;
      collect_text(doc_, value, attribute_value, budget_, 0);
      std::string written;
      bool references = false;
      for (const xmlNode *part = value; part != nullptr; part = part->next) {
        if (part->type == XML_TEXT_NODE) {
          escape_attribute_text(written, text(part->content), references_);
        } else if (part->type == XML_ENTITY_REF_NODE) {
          references = true;
          written += '&';
          written += text(part->name);
          written += ';';
        }
      }
      if (references)
        attributes.push_back(attribute_name, attribute_local, attribute_value, written);
      else
        attributes.push_back(attribute_name, attribute_local, attribute_value);
    }
  }

  // The element of a record, with what of it the record does not read.
  void element(ElementForm &form, xmlNodePtr node, Level level) {
    std::string name;
    Namespaces namespaces;
    start(node, name, namespaces, form.attributes);
    form.name = name;
    if (!namespaces.empty()) form.edit_namespaces() = std::move(namespaces);
    xmlNodePtr first = node->children;
    if (level == Level::kEntry && first != nullptr && first->next == nullptr &&
        first->type == XML_TEXT_NODE && !is_marked(node, kEncodedText)) {
      // The entry's text is its path, held once, in the record.
      form.textual = true;
      return;
    }
    int64_t last_known = kNoPosition;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      if (textual(child)) form.textual = true;
      if (child->_private != nullptr && child->type == XML_ELEMENT_NODE &&
          level != Level::kEntry) {
        last_known = ++product_->last_position;
        if (level == Level::kProduct) {
          auto *component = static_cast<registry_component *>(child->_private);
          component->position = last_known;
          component->form = ElementForm();
          element(component->form, child, Level::kComponent);
        } else if (level == Level::kComponent && named(child, "option")) {
          auto *option = static_cast<registry_option *>(child->_private);
          option->position = last_known;
          option->form = ElementForm();
          element(option->form, child, Level::kOption);
        } else {
          auto *entry = static_cast<registry_entry *>(child->_private);
          entry->position = last_known;
          entry->form = ElementForm();
          element(entry->form, child, Level::kEntry);
        }
        continue;
      }
      add_piece(form.edit_pieces(), child, last_known);
    }
  }

  // A child that no record reads, whole.
  void add_piece(std::vector<XmlPiece> &list, xmlNodePtr node, int64_t after) {
    XmlPiece piece;
    piece.after = after;
    switch (node->type) {
      case XML_TEXT_NODE:
        piece.kind = XmlPiece::kText;
        piece.content = text(node->content);
        break;
      case XML_CDATA_SECTION_NODE:
        piece.kind = XmlPiece::kCdata;
        piece.content = text(node->content);
        break;
      case XML_ENTITY_REF_NODE:
        piece.kind = XmlPiece::kReference;
        piece.name = text(node->name);
        break;
      case XML_COMMENT_NODE:
        piece.kind = XmlPiece::kComment;
        piece.content = text(node->content);
        break;
      case XML_PI_NODE:
        piece.kind = XmlPiece::kPi;
        piece.name = text(node->name);
        piece.has_content = node->content != nullptr;
        piece.content = text(node->content);
        break;
      case XML_ELEMENT_NODE:
        piece.kind = XmlPiece::kElement;
        start(node, piece.name, piece.namespaces, piece.attributes);
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
          add_piece(piece.children, child, kNoPosition);
        break;
      default:
        return;  // nothing the library writes in a manifest's content
    }
    list.push_back(std::move(piece));
  }

  registry_product *product_;
  xmlDocPtr doc_;
  LoadBudget &budget_;
  bool references_;
};

bool forms_from_document(registry_product *product, xmlDocPtr doc, LoadBudget &budget) {
  return FormsFromDocument(product, doc, budget).run();
}

}  // namespace

}  // namespace quarvel
