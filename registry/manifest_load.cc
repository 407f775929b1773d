// Loading a manifest into records: parsing the file (bounded in what its
// declarations may expand to and in the attributes an element may carry)
// and building the product's tree of components, options and entries.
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

#include <memory>
#include <string>

#include "registry/api.h"
#include "registry/locations.h"
#include "registry/registry.h"
#include "support/api.h"
#include "support/messages.h"
#include "support/text.h"

using namespace quarvel;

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

int kind_from_element(const char *name) {
  static const struct {
    const char *name;
    int kind;
  } kinds[] = {{"file", ENTRY_FILE},     {"directory", ENTRY_DIRECTORY},
               {"symlink", ENTRY_SYMLINK}, {"fifo", ENTRY_FIFO},
               {"device", ENTRY_DEVICE}, {"rpm", ENTRY_RPM},
               {"script", ENTRY_SCRIPT}};
  for (const auto &k : kinds)
    if (strcmp(name, k.name) == 0) return k.kind;
  return ENTRY_NONE;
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
  // The value was stored in marked form (see registry/names.cc).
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

  registry_entry *read_entry(xmlNodePtr node) {
    registry_entry *entry =
        entry_new(kind_from_element(reinterpret_cast<const char *>(node->name)));
    entry->node = node;
    if (entry->kind == ENTRY_FILE) {
      Attribute md5(node, "md5", budget);
      if (md5.present())
        memcpy(entry->digest, digest_from_hex_impl(md5.c_str()), sizeof entry->digest);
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
    entry->path = entry_text(node);
    return entry;
  }

  void read_option(registry_component *component, xmlNodePtr node) {
    registry_option *option = option_new(component, node);
    option->name = attribute(node, "name");
    option_push_front(component, option);
    for (xmlNodePtr child = node->children; child && !budget.exceeded(); child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      option_append_entry(option, read_entry(child));
    }
  }

  void read_component(xmlNodePtr node) {
    registry_component *component = component_new(product, node);
    component->name = attribute(node, "name");
    component->version = attribute(node, "version");
    bool has_url = false;
    std::string url = attribute(node, "update_url", &has_url);
    if (has_url) component->update_url = url;
    bool has_default = false;
    std::string is_default = attribute(node, "default", &has_default);
    component->is_default = has_default && is_default[0] == 'y';
    if (component->is_default) product->default_component = component;
    component_push_front(product, component);
    for (xmlNodePtr child = node->children; child && !budget.exceeded(); child = child->next) {
      if (named(child, "option")) {
        read_option(component, child);
      } else if (named(child, "script")) {
        registry_entry *script = entry_new(ENTRY_SCRIPT);
        script->node = child;
        script->path = entry_text(child);
        script->phase = phase_from_attribute(child);
        component_prepend_script(component, script);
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
      // Most of a manifest is text and quoted values: skip to what ends them.
      char until = state_ == kText                  ? '<'
                   : state_ == kTag && quote_ != 0   ? quote_
                   : state_ == kEndTag               ? '>'
                                                     : '\0';
      if (until != '\0') {
        p = static_cast<const char *>(memchr(p, until, static_cast<size_t>(end - p)));
        if (p == nullptr) break;
      }
      if (!step(*p)) return false;
      ++p;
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

struct Source {
  gzFile gz;
  AttributeCount attributes;
};

int read_source(void *context, char *buffer, int size) {
  auto *source = static_cast<Source *>(context);
  int n = gzread(source->gz, buffer, static_cast<unsigned>(size));
  if (n > 0 && !source->attributes.feed(buffer, static_cast<size_t>(n))) return -1;
  return n;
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

Parsed parse_manifest(const char *file, bool header_only = false) {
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
  GzFilePtr gz(gzdopen(fd.get(), "rb"));
  if (!gz) {
    report("%s: %s", file, strerror(ENOMEM));
    return parsed;
  }
  fd.release();  // closed by gzclose from here on
  Source source{gz.get(), AttributeCount()};
  const int options = XML_PARSE_NOBLANKS | XML_PARSE_NONET;
  if (header_only) {
    XmlMessages xml_messages;
    std::unique_ptr<xmlParserCtxt, XmlParserDeleter> parser(xmlNewParserCtxt());
    if (!parser) {
      report("%s: %s", file, strerror(ENOMEM));
      return parsed;
    }
    parser->sax->startElementNs = take_document_at_root;
    taken_document = &parsed.document;
    XmlDocPtr whole(xmlCtxtReadIO(parser.get(), read_source, nullptr, &source, file, nullptr,
                                  options));
    taken_document = nullptr;
    // A document without elements is read to its end and comes back whole.
    if (!parsed.document) parsed.document = std::move(whole);
  } else {
    XmlMessages xml_messages;  // reported before what follows
    parsed.document.reset(xmlReadIO(read_source, nullptr, &source, file, nullptr, options));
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
bool read_details(Reader &reader, xmlNodePtr root, const char *argument, product_details &d) {
  copy_cut(d.name, sizeof d.name, reader.attribute(root, "name").c_str());
  copy_cut(d.desc, sizeof d.desc, reader.attribute(root, "desc").c_str());
  std::string root_path = reader.attribute(root, "root");
  copy_cut(d.root, sizeof d.root, root_path.c_str());
  copy_cut(d.update_url, sizeof d.update_url, reader.attribute(root, "update_url").c_str());
  std::string manifest = argument[0] == '/' ? std::string(argument) : manifest_path(d.root, d.name);
  copy_cut(d.manifest_file, sizeof d.manifest_file, manifest.c_str());

  int major = 0, minor = 0;
  std::string version = reader.attribute(root, "xmlversion");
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

}  // namespace

namespace quarvel {

registry_product *load_product(const char *file, const char *argument) {
  Parsed parsed = parse_manifest(file);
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
  std::unique_ptr<registry_product, ProductFree> owner(product_new(std::move(parsed.document)));
  registry_product *product = owner.get();
  product->source = file;
  product->opened_as = argument;
  product->source_known = parsed.regular;
  product->source_stat = parsed.st;
  Reader reader{product, LoadBudget()};
  product->paths_cut = read_details(reader, root, argument, product->details);
  for (xmlNodePtr child = root->children; child && !reader.budget.exceeded(); child = child->next)
    if (named(child, "component")) reader.read_component(child);
  if (!loaded_whole(reader.budget, file)) {
    return nullptr;
  }
  return owner.release();
}

int load_product_details(const char *file, const char *argument, product_details *details) {
  Parsed parsed = parse_manifest(file, true);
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
  read_details(reader, root, argument, read);
  if (!loaded_whole(reader.budget, file)) {
    errno = EINVAL;
    return -1;
  }
  *details = read;
  return 0;
}


XmlCharPtr element_text(const registry_product *product, xmlNodePtr element) {
  if (element->children == nullptr) return nullptr;
  return XmlCharPtr(xmlNodeListGetString(product->document.get(), element->children, 1));
}

}  // namespace quarvel
