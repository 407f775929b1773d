// The oracle of what a manifest reads as, from the XML library's document.
#include "manifest_oracle.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <optional>

#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/api.h"
#include "support/file_stamp.h"
#include "support/text.h"

namespace quarvel_oracle {

namespace {

// Turns libxml2's tree of a manifest into the same text lines that describe() prints for a loaded
// product, so that the two lists can be compared line by line. expected_records() walks the tree
// through one Reading, whose refused flag gathers failed decodings from whatever attributes and
// text it reads, so the flag counts only once the walk is over. entry_line() formats the entries
// of both sides, which keeps their layout the same. library_text() stands apart: it reads a
// manifest and returns it as libxml2's writer lays it out.
struct DocFree {
  void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;


// The mode is printed in decimal and the three flags as adjacent digits: an unstamped directory
// "share" of mode 0755 gives "1|493|000|share". A digest or phase is added just for the kinds that
// carry one, and a stamp when it is known.
std::string entry_line(int kind, unsigned mode, int patched, int preexisting, int config,
                       const std::string &path, const unsigned char *digest, int phase,
                       const quarvel::FileStamp &stamp) {
  std::string line = std::to_string(kind) + "|" + std::to_string(mode) + "|" +
                     std::to_string(patched) + std::to_string(preexisting) +
                     std::to_string(config) + "|" + path;
  if (kind == ENTRY_FILE) line += "|" + hex(digest, 16);
  if (kind == ENTRY_SCRIPT) line += "|" + std::to_string(phase);
  if (stamp.known())
    line += "|" + std::to_string(stamp.size) + "@" + std::to_string(stamp.mtime_ns);
  return line;
}

std::string text(const xmlChar *value) {
  return value == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(value));
}

// The element's name as the loader weighs it: its local part when a
// namespace is bound to its prefix, else the whole name.
std::string local_name(const xmlNode *node) { return text(node->name); }

// The position in the table is the kind's number, so the order must match the ENTRY_ constants.
// Slot 4 is a placeholder that keeps the later names at their numbers.
int kind_of(const std::string &name) {
  static const char *const names[] = {"file", "directory", "symlink", "device",
                                      "",     "fifo",      "rpm",     "script"};
  for (int kind = 0; kind < 8; ++kind)
    if (kind != 4 && name == names[kind]) return kind;
  return name == "gone" ? ENTRY_GONE : ENTRY_NONE;
}

bool element(const xmlNode *node, const char *name) {
  return node->type == XML_ELEMENT_NODE && local_name(node) == name;
}

// One Reading serves a whole document. Nothing resets refused, so a single value that fails to
// decode refuses the manifest, even if later ones decode.
class Reading {
 public:
  bool refused = false;

  // The first attribute whose local name is `name`, decoded when the
  // element lists it as marked.
  std::optional<std::string> attribute(const xmlNode *node, const char *name) {
    for (const xmlAttr *a = node->properties; a != nullptr; a = a->next) {
      if (text(a->name) != name) continue;
      std::string value;
      for (const xmlNode *part = a->children; part != nullptr; part = part->next)
        value += text(part->content);
      // A present but empty attribute yields an empty string, while an absent one yields nullopt;
      // the component's update_url line depends on that difference.
      return decoded(node, name, value);
    }
    return std::nullopt;
  }
  std::string value(const xmlNode *node, const char *name) {
    return attribute(node, name).value_or("");
  }

  // The element's text, blank runs weighed as layout: dropped where markup
  // stands next to them before the element's first text.
  std::string content(const xmlNode *node) {
    // The answer takes in xml:space inherited from ancestors, so a setting on an outer element
    // also keeps the blanks here.
    bool preserve = xmlNodeGetSpacePreserve(node) == 1;
    bool has_markup = false, has_text = false;
    std::string pending, out;
    for (const xmlNode *c = node->children; c != nullptr; c = c->next) {
      if (c->type == XML_TEXT_NODE) {
        std::string run = text(c->content);
        if (!preserve && !has_text && run.find_first_not_of(" \t\n\r") == std::string::npos) {
          pending += run;
          continue;
        }
        out += pending + run;
        pending.clear();
        has_text = true;
      } else if (c->type == XML_CDATA_SECTION_NODE) {
        out += pending + text(c->content);
        pending.clear();
        has_text = true;
      } else {
        pending.clear();
        has_markup = true;
      }
    }
    if (!has_markup) out += pending;
    return decoded(node, quarvel::kEncodedText, out);
  }

  // Reads an attribute only where it applies to the kind and place, because reading one that is
  // marked and fails to decode sets refused. A component's own scripts pass of_option as false and
  // keep mode 0644 and zero flags.
  std::string entry(const xmlNode *node, int kind, bool of_option) {
    unsigned char digest[16] = {};
    quarvel::FileStamp stamp;
    if (kind == ENTRY_FILE) {
      if (std::optional<std::string> md5 = attribute(node, "md5"))
        quarvel::digest_from_text(md5->c_str(), digest);
      // One that does not read as written is none.
      if (std::optional<std::string> text = attribute(node, "stamp"))
        quarvel::stamp_from_text(*text, stamp);
    }
    int phase = kind == ENTRY_SCRIPT && value(node, "type") == "post-uninstall" ? 1 : 0;
    int patched = 0, preexisting = 0, config = 0;
    unsigned mode = 0644;
    if (of_option) {
      // Indexing an empty string at 0 gives NUL, so an absent or empty attribute counts as no.
      patched = value(node, "patched")[0] == 'y';
      preexisting = value(node, "preexisting")[0] == 'y';
      config = kind == ENTRY_FILE && value(node, "config")[0] == 'y';
      if (std::optional<std::string> m = attribute(node, "mode")) {
        char *end = nullptr;
        unsigned long number = strtoul(m->c_str(), &end, 8);
        // Without any octal digit strtoul leaves end at the start, and the default 0644 stays.
        // "755" gives 493.
        if (end != m->c_str()) mode = static_cast<unsigned>(number);
      }
    }
    return entry_line(kind, mode, patched, preexisting, config, content(node), digest, phase,
                      stamp);
  }

 private:
  std::string decoded(const xmlNode *node, const char *name, const std::string &value) {
    std::string marks;
    bool has_marks = false;
    // Walks the attributes directly: going through attribute() would call decoded() again and
    // recurse without end. The first match ends the search.
    for (const xmlAttr *a = node->properties; a != nullptr && !has_marks; a = a->next) {
      if (text(a->name) != quarvel::kEncodedAttribute) continue;
      has_marks = true;
      for (const xmlNode *part = a->children; part != nullptr; part = part->next)
        marks += text(part->content);
    }
    if (!has_marks || !quarvel::list_has(marks.c_str(), name)) return value;
    std::string plain;
    if (!quarvel::mark_decode(value.c_str(), plain)) refused = true;
    return plain;
  }
};

// More attributes (namespace declarations among them) than an element may
// carry.
bool too_many_attributes(const xmlNode *node) {
  // Loops over siblings and recurses into children, so the recursion is as deep as the nesting,
  // however many siblings there are. 1024 passes; 1000 attributes with 25 namespace declarations
  // do not.
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    long count = 0;
    for (const xmlAttr *a = node->properties; a != nullptr; a = a->next) ++count;
    for (const xmlNs *ns = node->nsDef; ns != nullptr; ns = ns->next) ++count;
    if (count > 1024 || too_many_attributes(node->children)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> describe(const registry_product *product) {
  std::vector<std::string> out;
  const product_details &d = product->details;
  out.push_back(std::string("P ") + d.name + "|" + d.desc + "|" + d.root + "|" + d.update_url +
                "|" + d.manifest_file + "|" + std::to_string(product->paths_cut));
  for (const registry_component *c = product->components; c; c = c->next) {
    // The URL is prefixed with 1 when present, so an empty URL ("1") differs from none ("0").
    out.push_back("C " + c->name + "|" + c->version + "|" + std::to_string(c->is_default) + "|" +
                  (c->update_url ? "1" + *c->update_url : "0") +
                  (c == product->default_component ? "|default" : ""));
    for (const registry_entry *s = c->scripts; s; s = s->next)
      out.push_back("S " + entry_line(s->kind, s->mode, s->patched, s->preexisting, s->config,
                                      s->path.str(), s->digest, s->phase, s->stamp));
    for (const registry_option *o = c->options; o; o = o->next) {
      out.push_back("O " + o->name);
      for (const registry_entry *e = o->entries; e; e = e->next)
        out.push_back("E " + entry_line(e->kind, e->mode, e->patched, e->preexisting, e->config,
                                        e->path.str(), e->digest, e->phase, e->stamp));
    }
  }
  return out;
}

Expected expected_records(const std::string &path) {
  Expected expected;
  Doc doc(xmlReadFile(path.c_str(), nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // Returning here leaves loads false and records empty, which stands for a refused file.
  if (!doc || doc->intSubset != nullptr || doc->extSubset != nullptr) return expected;
  const xmlNode *root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || too_many_attributes(root)) return expected;
  Reading reading;
  product_details d = {};
  std::string root_path = reading.value(root, "root");
  std::string name = reading.value(root, "name");
  quarvel::copy_cut(d.name, sizeof d.name, name.c_str());
  quarvel::copy_cut(d.desc, sizeof d.desc, reading.value(root, "desc").c_str());
  quarvel::copy_cut(d.root, sizeof d.root, root_path.c_str());
  quarvel::copy_cut(d.update_url, sizeof d.update_url, reading.value(root, "update_url").c_str());
  quarvel::copy_cut(d.manifest_file, sizeof d.manifest_file, path.c_str());
  // The value is dropped; the call is there so that a marked xmlversion that fails to decode sets
  // refused.
  reading.value(root, "xmlversion");
  // Tests the full strings, since the copies in d are already shortened. A length equal to the
  // buffer's size counts as cut, as the closing NUL needs one byte.
  bool cut = root_path.size() >= sizeof d.root || path.size() >= sizeof d.manifest_file;
  expected.records.push_back(std::string("P ") + d.name + "|" + d.desc + "|" + d.root + "|" +
                             d.update_url + "|" + d.manifest_file + "|" + std::to_string(cut));
  // Components, each component's options and scripts are listed last read
  // first; an option's entries in their order. The default is the last
  // component flagged so.
  std::vector<std::vector<std::string>> components;
  size_t default_at = SIZE_MAX;
  for (const xmlNode *c = root->children; c != nullptr; c = c->next) {
    if (!element(c, "component")) continue;
    std::optional<std::string> url = reading.attribute(c, "update_url");
    std::optional<std::string> flag = reading.attribute(c, "default");
    bool is_default = flag && (*flag)[0] == 'y';
    // A later flagged component overwrites an earlier one, yet both keep 1 in their own lines.
    if (is_default) default_at = components.size();
    std::vector<std::string> lines{"C " + reading.value(c, "name") + "|" +
                                   reading.value(c, "version") + "|" + std::to_string(is_default) +
                                   "|" + (url ? "1" + *url : "0")};
    std::vector<std::string> scripts;
    std::vector<std::vector<std::string>> options;
    for (const xmlNode *k = c->children; k != nullptr; k = k->next) {
      if (element(k, "script")) scripts.push_back("S " + reading.entry(k, ENTRY_SCRIPT, false));
      if (!element(k, "option")) continue;
      std::vector<std::string> option{"O " + reading.value(k, "name")};
      for (const xmlNode *e = k->children; e != nullptr; e = e->next)
        if (e->type == XML_ELEMENT_NODE)
          option.push_back("E " + reading.entry(e, kind_of(local_name(e)), true));
      options.push_back(option);
    }
    // Scripts precede options, as in describe(), wherever they stood in the component. Reversing
    // whole option blocks keeps each "O" line ahead of its own entries.
    lines.insert(lines.end(), scripts.rbegin(), scripts.rend());
    for (auto o = options.rbegin(); o != options.rend(); ++o)
      lines.insert(lines.end(), o->begin(), o->end());
    components.push_back(lines);
  }
  // default_at counts in document order, so the mark must be added before the components are
  // listed in reverse.
  if (default_at != SIZE_MAX) components[default_at][0] += "|default";
  for (auto c = components.rbegin(); c != components.rend(); ++c)
    expected.records.insert(expected.records.end(), c->begin(), c->end());
  expected.loads = !reading.refused;
  if (!expected.loads) expected.records.clear();
  return expected;
}

std::string library_text(const std::string &manifest) {
  // Dropping blank nodes lets the writer indent afresh; blank text left between elements would
  // stop it from formatting them.
  Doc doc(xmlReadMemory(
      manifest.data(), static_cast<int>(manifest.size()), nullptr, nullptr,
      XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return std::string();
  xmlChar *raw = nullptr;
  int size = 0;
  xmlDocDumpFormatMemory(doc.get(), &raw, &size, 1);
  std::string out(reinterpret_cast<const char *>(raw), static_cast<size_t>(size));
  xmlFree(raw);
  return out;
}

// Writes the high half of each byte first and keeps leading zeros, so 0x0a becomes "0a" and n
// bytes give 2n digits.
std::string hex(const unsigned char *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace quarvel_oracle
