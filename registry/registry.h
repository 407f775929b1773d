// The records of an opened product and the registry's internal operations.
//
// An opened product is a tree of plain records that mirrors its manifest:
// components, their options, each option's entries. Every record carries
// the form of its element (its attributes as written, and what of it this
// version does not read), every edit changes the record and that form
// together and sets the product's `modified` flag, and closing writes the
// manifest's text from the records alone.
//
// Lists are singly linked through `next` in the order callers see. Beside
// the fields that mirror the manifest (and that the public accessors read),
// each record carries a little private bookkeeping so that no edit has to
// walk a whole list: entries know their predecessor, options know their
// last entry, and every record has an order key that sorts like its
// position in its list. The lookups by path use an index
// built on first use and kept in step by every edit; it answers exactly as
// the walk in list order would (the first match wins).
#pragma once

#include <libxml/tree.h>
#include <stdint.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/resources.h"

namespace quarvel {
class EntryIndex;

// How an element stands in the file, beyond the fields its record reads:
// its name as written, its namespace declarations, every attribute in
// order, and the children this version does not read (comments, processing
// instructions, text, elements of a later version), so that writing the
// records back loses none of them.
struct XmlAttribute {
  std::string name;   // as written, with its prefix
  std::string value;  // references replaced; a marked value stays marked
  uint32_t local = 0;  // where the name's local part starts
  // Only for a value that holds entity references (a manifest with a
  // document type declaration): the value as it is written, escaped, with
  // its references kept as references. Setting the value drops it.
  std::shared_ptr<const std::string> written;
  bool named(std::string_view local_name) const {
    return std::string_view(name).substr(local) == local_name;
  }
};
struct XmlPiece {
  // A reference is an entity reference kept as it stood; a document type
  // declaration, only ever in the prolog, is held as the text written for it.
  enum Kind : unsigned char { kElement, kText, kCdata, kComment, kPi, kReference, kDoctype };
  Kind kind = kText;
  bool has_content = false;  // a processing instruction's data is there
  // An element's qualified name, an instruction's target, an entity's name.
  std::string name;
  std::string content;  // text, CDATA, comment, instruction data, declaration
  std::vector<std::pair<std::string, std::string>> namespaces;  // prefix ("" default), URI
  std::vector<XmlAttribute> attributes;
  std::vector<XmlPiece> children;
  // The position of the known sibling written before it; kNoPosition when
  // none is.
  int64_t after = 0;
};
constexpr int64_t kNoPosition = INT64_MIN;
struct ElementForm {
  std::string name;  // as written, with its prefix
  std::vector<std::pair<std::string, std::string>> namespaces;
  std::vector<XmlAttribute> attributes;
  std::vector<XmlPiece> pieces;  // in document order
  // Some child is text, CDATA or an entity reference: the XML library
  // writes such an element's content without layout.
  bool textual = false;
  const XmlAttribute *find(std::string_view local_name) const {
    for (const XmlAttribute &a : attributes)
      if (a.named(local_name)) return &a;
    return nullptr;
  }
};
// A default value that a document type declaration gives an attribute of
// no namespace, for the elements of one name.
struct AttributeDefault {
  std::string element;
  std::string attribute;
  std::string value;
};
// The document around the root element.
struct DocumentForm {
  std::string version = "1.0";
  std::string encoding;  // as declared; empty when none
  int standalone = -1;   // 0 or 1 as declared
  std::vector<XmlPiece> prolog;  // before the root element
  std::vector<XmlPiece> epilog;  // after it
  std::vector<AttributeDefault> defaults;
};
struct EntryIndexDeleter {
  void operator()(EntryIndex *index) const;
};
}  // namespace quarvel

struct registry_product {
  // The manifest as records alone: the document around the product
  // element, the element itself, and the last position given out.
  quarvel::DocumentForm document_form;
  quarvel::ElementForm form;
  int64_t last_position;
  product_details details;
  int modified;
  registry_component *components;
  registry_component *default_component;

  // Order keys for records put at the front (decreasing) or at the back
  // (increasing) of any list of this product.
  int64_t front_key;
  int64_t back_key;
  std::unique_ptr<quarvel::EntryIndex, quarvel::EntryIndexDeleter> index;

  // Where the manifest was read from (the absolute path given, or the
  // registry link), the argument it was opened by, and what the file was at
  // that moment (only when it is a regular file): locking compares them to
  // find out whether another run has changed the manifest since.
  std::string source;
  std::string opened_as;
  bool source_known;
  struct stat source_stat;
  // The root or the manifest path did not fit its field: the cut values
  // name other places, so nothing is written or removed through them.
  bool paths_cut;
  // The lock file beside the manifest while this product holds it.
  quarvel::UniqueFd lock;
  std::string lock_path;
};

struct registry_component {
  registry_product *product;
  std::string name;
  std::string version;
  std::optional<std::string> update_url;
  int is_default;
  registry_option *options;
  registry_entry *scripts;
  registry_component *next;

  int64_t order;
  // Where the element stands among its siblings in the file: positions
  // increase in document order (an element added later goes last).
  int64_t position;
  quarvel::ElementForm form;
};

struct registry_option {
  registry_component *component;
  std::string name;
  registry_option *next;
  registry_entry *entries;

  registry_entry *tail;  // last record of `entries`, or null
  int64_t order;
  // Where the element stands among its siblings in the file: positions
  // increase in document order (an element added later goes last).
  int64_t position;
  quarvel::ElementForm form;
};

struct registry_entry {
  registry_option *option;  // null for a component's own scripts
  std::string path;
  int kind;
  unsigned int mode;
  int patched;
  // The item was there before the installer ran, which only changed it:
  // it is recorded so that its change can be reviewed, and never deleted.
  int preexisting;
  // A configuration file: kept on removal once its content changed.
  int config;
  // One place with two uses: the digest of a file, the phase of a script.
  union {
    unsigned char digest[16];
    int phase;
  };
  registry_entry *next;

  registry_entry *prev;  // predecessor in its list, or null at the head
  int64_t order;
  // Where the element stands among its siblings in the file: positions
  // increase in document order (an element added later goes last).
  int64_t position;
  quarvel::ElementForm form;
  // The component whose own script this is; null for an option's entries,
  // whose component is their option's.
  registry_component *script_component;
};

namespace quarvel {

// The names of the script phases, indexed by script_phase.
extern const char *const phase_names[2];

// Product lifecycle.
registry_product *product_new();
// Releases every record, iteratively; writes nothing.
void product_free(registry_product *product);
// Writes the records' text (emit_manifest) to details.manifest_file through
// a temporary file and a rename; reports a failure and returns -1.
int product_write_back(registry_product *product);
// The text that writing `doc` back stores, in `text` (`size` bytes). False,
// with the reason in `problem`, when the text cannot be made or would not
// load again.
bool serialize_manifest(xmlDoc *doc, XmlCharPtr &text, int &size, const char *&problem);
// The file that writing `path` really replaces: the final target when it
// is a symbolic link (so that the link stays a link), else `path`.
std::string write_target(const std::string &path);
// Reads the manifest at `file` into a new product; `argument` is what it was
// opened by (an absolute path, or a name). None, with a message, when it
// cannot be read.
registry_product *load_product(const char *file, const char *argument);
// Reads the manifest at `file` into a document and gives the product's
// records their forms from it: what load_product does for a manifest with
// a document type declaration. The document is handed to `*document` when
// that is given, else released.
registry_product *load_product_document(const char *file, const char *argument,
                                        XmlDocPtr *document);
// Reads the manifest at `file` into a new product with a streaming
// parser, straight into records that carry every element's form and no
// document. Sets `*declared` and gives none without a message when the
// manifest has a document type declaration (or a reference to an entity it
// does not declare), which only load_product_document reads.
registry_product *load_product_records(const char *file, const char *argument, bool *declared);
// The text that writing the records of `product` back stores: what
// serialize_manifest makes of the same document. False, with the reason in
// `problem`, when it cannot be made.
bool emit_manifest(const registry_product *product, std::string &text, const char *&problem);
// Appends `value` as it stands between an attribute's quotes in the text
// that emit_manifest makes: with the library's escapes, and every
// character beyond ASCII as a reference when `references` (a manifest
// without a declared encoding).
void escape_attribute_text(std::string &out, const std::string &value, bool references);
// The text that the XML library writes for the document type declaration
// `dtd` of `doc`, with the escapes that serialize_manifest adds.
std::string doctype_text(xmlDoc *doc, xmlDtd *dtd);
// Reads only the product element of the manifest at `file` (the file is not
// read past its start tag) into `details`, as load_product would. 0, or -1
// with errno and a message.
int load_product_details(const char *file, const char *argument, product_details *details);
// Releases the product's lock: deletes the lock file while it is still held
// (so that no lock file outlives its run) and closes it.
void product_unlock(registry_product *product);
// For a manifest that does not load (so no product holds it): takes the
// lock that registry_lock_product would take for it, waiting for another
// run, and lets go of it again. An invalid descriptor with errno when the
// lock cannot be taken.
UniqueFd lock_manifest_file(const std::string &manifest, std::string *lock_path);
void unlock_manifest_file(const std::string &lock_path, UniqueFd &fd);
// The registry's lock for the product name `name` (letter case ignored),
// ".NAME.xml.lock" in the registry directory, which creating a product
// holds while it decides whether the name is free and claims it. Waits for
// another run; released with unlock_manifest_file.
UniqueFd lock_registry_name(const std::string &registry_dir, const char *name,
                            std::string *lock_path);
// Deletes the temporary files ".NAME.xml.XXXXXX" that write-backs of
// `manifest` killed half-way left beside it. Only while the product's lock
// is held, when no write-back of it can be under way.
void remove_stale_temporaries(const std::string &manifest);
// Creates and links records, keeping order keys and the index in step.
registry_component *component_new(registry_product *product);
void component_push_front(registry_product *product, registry_component *component);
registry_option *option_new(registry_component *component);
void option_push_front(registry_component *component, registry_option *option);
registry_entry *entry_new(int kind);
// Appends in O(1) through the option's tail.
void option_append_entry(registry_option *option, registry_entry *entry);
void option_prepend_entry(registry_option *option, registry_entry *entry);
void component_prepend_script(registry_component *component, registry_entry *entry);
void entry_free(registry_entry *entry);
// Holds a record made but not linked yet, and releases it when what fills
// it in fails; linking allocates nothing, so a record is linked last and
// then let go.
struct UnlinkedFree {
  void operator()(registry_entry *entry) const { entry_free(entry); }
  void operator()(registry_option *option) const { delete option; }
  void operator()(registry_component *component) const { delete component; }
};
template <typename Record>
using Unlinked = std::unique_ptr<Record, UnlinkedFree>;
// The component an entry belongs to, through its option or, for a
// component's own script, directly.
registry_component *entry_owner_component(const registry_entry *entry);

// The paths of every registry link ("<registry directory>/*.xml"), sorted
// as the enumeration of installed products sorts them; empty when the home
// directory is unknown. Leaves that enumeration alone.
std::vector<std::string> registry_links();
// True when `stored`, a path as registration gets it, names the product's
// own bookkeeping: "<root>/.manifest" or anything below it.
bool is_bookkeeping_path(const registry_product *product, const char *stored);

// Storing names exactly (registry/names.cc). The attribute that lists the
// values of an element stored in marked form, and the word in it that
// stands for the element's own text.
extern const char kEncodedAttribute[];
extern const char kEncodedText[];
// True when the document carries `text` unchanged as an attribute value, or
// as an element's text when `element_text` is set.
bool xml_carries(const char *text, bool element_text);
// The marked form of `text`, and back; mark_decode is false for a text that
// is not a marked form.
std::string mark_encode(const char *text);
bool mark_decode(const char *marked, std::string &out);
// Whether the element lists `word` (an attribute's name, or kEncodedText)
// as stored in marked form.
bool is_marked(xmlNodePtr node, const char *word);
// Whether the record's element lists `word` as stored in marked form.
bool is_marked(const ElementForm &form, const char *word);
// Set the attribute, or the entry's whole text, so that reading gives back
// exactly `value`: as it is when the manifest can carry it, else marked.
// Never cut, however long. An attribute of no namespace is replaced where
// it stands, else added last, as the XML library sets one.
void store_attribute(ElementForm &form, const char *name, const char *value);
// Removes the first attribute of no namespace named `name`.
void remove_attribute(ElementForm &form, const char *name);
// Makes `text` the entry's path and its element's whole text.
void store_text(registry_entry *entry, const char *text);
// Gives a new record its element `name` in `form`, after everything its
// parent holds, as a new child element goes last in the file.
int64_t place_last(registry_product *product, ElementForm &form, const char *name);

// The index that answers option_find_entry and product_find_entry.
void index_add(registry_product *product, registry_entry *entry) noexcept;
void index_remove(registry_product *product, registry_entry *entry);
// The first entry of `option` whose path is `name`, in list order.
registry_entry *index_find_in_option(registry_option *option, const char *name);
// The first non-package, non-script entry of the product whose path is
// `stored`, in walk order.
registry_entry *index_find_in_product(registry_product *product, const char *stored);

// The steps of version_compare.
// Copies the leading part of `version` (an asterisk alone, or the leading
// run of letters, digits and dots), at most `size` - 1 characters.
void version_split(const char *version, char *part, size_t size);
// Reads the number at `*cursor` (which stands on a digit), saturated at
// 2147483647, and moves the cursor past all its digits.
long version_read_number(const char **cursor);
// Copies at most `size` - 1 letters from `*cursor` into `word` and moves the
// cursor past the letters copied.
void version_read_word(const char **cursor, char *word, size_t size);

}  // namespace quarvel

// Internal operations named like the public ones, beside them; not exported.
namespace quarvel {
// Takes the entry out of `*list`, and so out of the manifest, and frees it. Does not
// set `modified`.
void entry_unlink_free(registry_entry *entry, registry_entry **list);
// A new script record, placed last among its parent's children; the
// caller links it.
registry_entry *script_entry_create(script_phase phase, const char *name, const char *body,
                                    registry_product *product);
}  // namespace quarvel
