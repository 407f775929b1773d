// The records of an opened product: the product, its components, their
// options and each option's entries, with the bookkeeping that keeps every
// edit from walking a whole list (registry/registry.h says how), and the
// functions that create, link and free them (registry/records.cc).
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "quarvel/quarvel.h"
#include "registry/forms.h"
#include "support/file_stamp.h"
#include "support/arena.h"
#include "support/resources.h"

namespace quarvel {
class EntryIndex;
struct EntryIndexDeleter {
  void operator()(EntryIndex *index) const;
};
}  // namespace quarvel

struct registry_product {
  // Holds the entries and their paths, so it goes after every record that
  // points into it: declared first, it is destroyed last.
  quarvel::Arena arena;
  // Entries freed before the product, whose room the next new entry takes.
  struct SpareEntry *spare_entries;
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
  // Between option_begin_replace and option_finish_replace, the entries
  // registered (or marked) since: the new version's, which finishing
  // keeps. Beside the entries rather than a mark in each, which would
  // grow every record of every product by 8 bytes for a run's while.
  std::unique_ptr<std::unordered_set<const registry_entry *>> current;
  int64_t order;
  // Where the element stands among its siblings in the file: positions
  // increase in document order (an element added later goes last).
  int64_t position;
  quarvel::ElementForm form;
};

// Made by entry_new in its product's arena, with its path there too.
struct registry_entry {
  registry_option *option;  // null for a component's own scripts
  quarvel::ArenaText path;  // in the product's arena
  unsigned int mode;
  // The kind and the marks are held in a byte each: a product may hold
  // hundreds of thousands of entries, and each byte of the record is a
  // hundred kilobytes of them.
  int8_t kind;  // an entry_kind
  uint8_t patched;
  // The item was there before the installer ran, which only changed it:
  // it is recorded so that its change can be reviewed, and never deleted.
  uint8_t preexisting;
  // A configuration file: kept on removal once its content changed.
  uint8_t config;
  // One place with two uses: the digest of a file, the phase of a script.
  union {
    unsigned char digest[16];
    int phase;
  };
  // A file's size and time when its digest was read ("stamp"), so that a
  // removal reads again only the files whose stamp differs; none unless
  // the registry read the file itself (support/file_stamp.h).
  quarvel::FileStamp stamp;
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
// Holds a product that nobody else holds yet (being read, made, or
// searched) and frees it on every way out, a failed allocation included.
struct ProductDeleter {
  void operator()(registry_product *product) const { product_free(product); }
};
using OwnedProduct = std::unique_ptr<registry_product, ProductDeleter>;
// Creates and links records, keeping order keys and the index in step.
registry_component *component_new(registry_product *product);
void component_push_front(registry_product *product, registry_component *component);
registry_option *option_new(registry_component *component);
void option_push_front(registry_component *component, registry_option *option);
// A new entry of `product`, not linked yet; its path is set through
// entry_set_path.
registry_entry *entry_new(registry_product *product, int kind);
void entry_set_path(registry_product *product, registry_entry *entry, std::string_view path);
// Appends in O(1) through the option's tail.
void option_append_entry(registry_option *option, registry_entry *entry);
void option_prepend_entry(registry_option *option, registry_entry *entry);
void component_prepend_script(registry_component *component, registry_entry *entry);
// Destroys the entry. A linked one's room goes back to its product for the
// next new entry; a record that never was linked (what filling it in
// failed on) leaves its room to the arena until the product goes.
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
// The kind of entry that records an item of type `mode` (ENTRY_NONE for a
// socket, which is not recorded), and the element that writes a kind (none
// for a kind that registering never makes).
int kind_of_mode(mode_t mode);
const char *element_of_kind(int kind);
// The component an entry belongs to, through its option or, for a
// component's own script, directly.
registry_component *entry_owner_component(const registry_entry *entry);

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
