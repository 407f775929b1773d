// Record lifecycle, list links, the read accessors and the path index.
#include <string.h>

#include <new>

#include <string>
#include <string_view>
#include <vector>

#include "registry/api.h"
#include "registry/entry_index.h"
#include "registry/forms.h"
#include "registry/records.h"
#include "registry/stored_values.h"

namespace quarvel {

// Creates, links, unlinks and frees the records of a product, and answers the read accessors from
// them. Entries are built in the product's arena, while products, components and options come from
// new. Linking a record gives it an order key from counters shared by the whole product, so
// comparing two keys tells which record stands first in a list without a walk. The path index is
// built from the option lists by the first lookup and then follows each link and unlink. An entry
// therefore needs its path before it is linked, and must leave the index before it is freed.
const char *const phase_names[2] = {"pre-uninstall", "post-uninstall"};

// The option entries by path: an open-addressing table of the entries
// themselves, each in its own slot (entries of one path lie in one run),
// kept at most half full; a path is the entry's own, which stays put for
// as long as the entry lives in the table. 16 to 32 bytes an entry, where a map from each path to a list
// of its entries took 96, the largest cost of a registered path after its
// record.
class EntryIndex {
 public:
  void add(registry_entry *entry) {
    // Gone slots count as well, since a search has to pass over them. Keeping at least half the
    // slots null also ends the probe loops. With 64 slots, the 33rd occupied or gone slot would
    // make 66 > 64, so the table is rebuilt first.
    if (2 * (used_ + 1 + gone_) > slots_.size()) grow();
    // The size is a power of two, so the mask takes the place of a modulo.
    size_t at = hash(entry->path) & (slots_.size() - 1);
    while (slots_[at] != nullptr && slots_[at] != gone()) at = (at + 1) & (slots_.size() - 1);
    // A reused slot moves from the gone count to the used one, leaving their sum unchanged.
    if (slots_[at] == gone()) --gone_;
    slots_[at] = entry;
    ++used_;
  }
  // Finds the slot by hashing the entry's path, so the entry must still be alive and its path
  // unchanged since add. An entry that is not in the table is ignored.
  void remove(const registry_entry *entry) {
    if (slots_.empty()) return;
    for (size_t at = hash(entry->path) & (slots_.size() - 1); slots_[at] != nullptr;
         at = (at + 1) & (slots_.size() - 1))
      if (slots_[at] == entry) {
        // Setting the slot to null would end the probe run here and hide entries that were placed
        // further along it.
        slots_[at] = gone();
        --used_;
        ++gone_;
        return;
      }
  }
  // Calls `visit` with each entry whose path is `path`.
  template <typename Visit>
  void each(std::string_view path, Visit visit) const {
    if (slots_.empty()) return;
    for (size_t at = hash(path) & (slots_.size() - 1); slots_[at] != nullptr;
         at = (at + 1) & (slots_.size() - 1))
      if (slots_[at] != gone() && slots_[at]->path.view() == path) visit(slots_[at]);
  }

 private:
  static size_t hash(std::string_view path) { return std::hash<std::string_view>()(path); }
  // Marks a slot whose entry went, which a search passes over.
  static registry_entry *gone() {
    // An address that is neither null nor that of a real record; it is compared but never
    // dereferenced.
    static registry_entry *const mark = reinterpret_cast<registry_entry *>(alignof(registry_entry));
    return mark;
  }
  void grow() {
    // The new size follows the live entries alone. 32 of them need 4 * 33 = 132 and get 256 slots;
    // 5 live ones among many gone marks need 24 and stay at 64, which just clears the marks.
    size_t size = 64;
    while (size < 4 * (used_ + 1)) size <<= 1;
    // Allocated before anything changes, so a failure here leaves the table as it was.
    std::vector<registry_entry *> old(size, nullptr);
    old.swap(slots_);
    // Reset because add counts each entry again. The new table is large enough that those calls do
    // not grow it in turn.
    used_ = 0;
    gone_ = 0;
    for (registry_entry *entry : old)
      if (entry != nullptr && entry != gone()) add(entry);
  }

  std::vector<registry_entry *> slots_;
  size_t used_ = 0;
  size_t gone_ = 0;  // slots marked gone
};

// Defined here, where EntryIndex is a complete type; the header only declares it.
void EntryIndexDeleter::operator()(EntryIndex *index) const { delete index; }

// The braces zero the plain fields, so both order counters start at 0: the first record put at a
// front gets -1, the first appended entry gets 1.
registry_product *product_new() { return new registry_product{}; }

registry_component *component_new(registry_product *product) {
  auto *component = new registry_component{};
  component->product = product;
  return component;
}

void component_push_front(registry_product *product, registry_component *component) {
  // Keys fall with each push, so they rise along the list: the first component pushed may hold -1
  // and the next, now ahead of it, -2. Other lists draw on the same counter, which leaves gaps but
  // keeps the order.
  component->order = --product->front_key;
  component->next = product->components;
  product->components = component;
}

registry_option *option_new(registry_component *component) {
  auto *option = new registry_option{};
  // Sets the owner only; the option is in no list until option_push_front.
  option->component = component;
  return option;
}

void option_push_front(registry_component *component, registry_option *option) {
  option->order = --component->product->front_key;
  option->next = component->options;
  component->options = option;
}

}  // namespace quarvel

// The room of a freed entry, linked into its product's spares.
struct SpareEntry {
  SpareEntry *next;
};

namespace quarvel {

registry_entry *entry_new(registry_product *product, int kind) {
  static_assert(sizeof(registry_entry) >= sizeof(SpareEntry));
  void *room;
  if (SpareEntry *spare = product->spare_entries) {
    // The link lies inside the room itself, so it must be read before the new record overwrites
    // it.
    product->spare_entries = spare->next;
    room = spare;
    // entry_free marked all but the link unreadable; this undoes it before the constructor writes
    // there.
    Arena::mark_readable(room, sizeof(registry_entry));
  } else {
    room = product->arena.allocate(sizeof(registry_entry), alignof(registry_entry));
  }
  auto *entry = new (room) registry_entry{};
  entry->kind = static_cast<int8_t>(kind);
  entry->mode = 0644;
  memset(entry->digest, 0, sizeof entry->digest);
  return entry;
}

// The index hashes this path, so it must be set before linking and not changed while the entry is
// indexed.
void entry_set_path(registry_product *product, registry_entry *entry, std::string_view path) {
  entry->path.assign(product->arena, path);
}

// Neither unlinks the entry nor takes it out of the index; for a linked entry, entry_unlink_free
// does both first.
void entry_free(registry_entry *entry) {
  if (entry == nullptr) return;
  // Its room may be the next entry's, which must not pass for the new
  // version's.
  if (entry->option != nullptr && entry->option->current) entry->option->current->erase(entry);
  // Read before the destructor runs, as the fields are gone afterwards. It is null for an entry
  // that was never linked.
  registry_component *owner = entry_owner_component(entry);
  entry->~registry_entry();
  char *room = reinterpret_cast<char *>(entry);
  if (owner != nullptr) {
    registry_product *product = owner->product;
    product->spare_entries = new (room) SpareEntry{product->spare_entries};
    Arena::mark_unreadable(room + sizeof(SpareEntry), sizeof(registry_entry) - sizeof(SpareEntry));
  } else {
    Arena::mark_unreadable(room, sizeof(registry_entry));
  }
}

int64_t place_last(registry_product *product, ElementForm &form, const char *name) {
  // Clears whatever the form held. The caller stores the returned position in the record.
  form = ElementForm();
  form.name = name;
  return ++product->last_position;
}

void option_append_entry(registry_option *option, registry_entry *entry) {
  registry_product *product = option->component->product;
  entry->option = option;
  entry->next = nullptr;
  entry->prev = option->tail;
  // Back keys rise from 0 and front keys fall from 0, so the two kinds never meet. Appending a and
  // b, then prepending c, gives the list c, a, b with keys -1, 1, 2.
  entry->order = ++product->back_key;
  if (option->tail != nullptr)
    option->tail->next = entry;
  else
    option->entries = entry;
  option->tail = entry;
  // Comes after the linking: if the index cannot take the entry it is dropped, and the rebuild
  // finds the entry through the list.
  index_add(product, entry);
}

void option_prepend_entry(registry_option *option, registry_entry *entry) {
  registry_product *product = option->component->product;
  entry->option = option;
  entry->prev = nullptr;
  entry->next = option->entries;
  entry->order = --product->front_key;
  if (option->entries != nullptr) option->entries->prev = entry;
  option->entries = entry;
  // The entry was put into an empty list, so it is the last one too.
  if (option->tail == nullptr) option->tail = entry;
  index_add(product, entry);
}

registry_component *entry_owner_component(const registry_entry *entry) {
  return entry->option != nullptr ? entry->option->component : entry->script_component;
}

void component_prepend_script(registry_component *component, registry_entry *entry) {
  // A null option is what sends entry_owner_component to script_component. Scripts are not
  // indexed, as the index covers option entries only.
  entry->option = nullptr;
  entry->script_component = component;
  entry->prev = nullptr;
  entry->next = component->scripts;
  entry->order = --component->product->front_key;
  if (component->scripts != nullptr) component->scripts->prev = entry;
  component->scripts = entry;
}

namespace {

// Only the records go: their room goes with the product's arena.
void destroy_entry_list(registry_entry *entry) {
  while (entry != nullptr) {
    // Read first, since the destructor ends the record that holds the link.
    registry_entry *next = entry->next;
    entry->~registry_entry();
    entry = next;
  }
}

EntryIndex &ensure_index(registry_product *product) {
  // Until the first lookup there is no index, and index_add and index_remove do nothing; this walk
  // then picks up all that was linked meanwhile.
  if (!product->index) {
    product->index.reset(new EntryIndex);
    for (registry_component *c = product->components; c; c = c->next)
      for (registry_option *o = c->options; o; o = o->next)
        for (registry_entry *e = o->entries; e; e = e->next)
          product->index->add(e);
  }
  return *product->index;
}

// True when `a` comes before `b` in the walk components -> options ->
// entries, each in list order.
bool walks_before(const registry_entry *a, const registry_entry *b) {
  // Both entries must belong to an option, which holds for those in the index. Keys are compared
  // only between records of one list: an entry with key 7 in the first component comes before one
  // with key -5 in the second.
  const registry_option *oa = a->option, *ob = b->option;
  if (oa->component != ob->component) return oa->component->order < ob->component->order;
  if (oa != ob) return oa->order < ob->order;
  return a->order < b->order;
}

}  // namespace

void product_free(registry_product *product) {
  if (product == nullptr) return;
  product->index.reset();
  registry_component *component = product->components;
  while (component != nullptr) {
    registry_component *next_component = component->next;
    registry_option *option = component->options;
    while (option != nullptr) {
      registry_option *next_option = option->next;
      // Entries are destroyed in place, while options and components are deleted one by one. The
      // entries' memory goes with the arena when the product is deleted below.
      destroy_entry_list(option->entries);
      delete option;
      option = next_option;
    }
    destroy_entry_list(component->scripts);
    delete component;
    component = next_component;
  }
  delete product;
}

// Cannot fail, so linking a record cannot either.
void index_add(registry_product *product, registry_entry *entry) noexcept {
  if (!product->index) return;
  try {
    product->index->add(entry);
  } catch (...) {
    // The index is only a faster way to the records: without room to keep
    // it in step, it goes, and the next lookup builds it again.
    product->index.reset();
  }
}

void index_remove(registry_product *product, registry_entry *entry) {
  if (product->index) product->index->remove(entry);
}

// With several entries of one path in the option, the lowest key is the one that stands first in
// its list. The name must not be null.
registry_entry *index_find_in_option(registry_option *option, const char *name) {
  EntryIndex &index = ensure_index(option->component->product);
  registry_entry *best = nullptr;
  index.each(name, [&](registry_entry *e) {
    if (e->option == option && (best == nullptr || e->order < best->order)) best = e;
  });
  return best;
}

registry_entry *index_find_in_product(registry_product *product, const char *stored) {
  EntryIndex &index = ensure_index(product);
  registry_entry *best = nullptr;
  index.each(stored, [&](registry_entry *e) {
    // These two kinds are left out of a search by path across the product; index_find_in_option
    // does return them.
    if (e->kind == ENTRY_RPM || e->kind == ENTRY_SCRIPT) return;
    if (best == nullptr || walks_before(e, best)) best = e;
  });
  return best;
}

// The list must be the one that holds the entry, given by the address of its head pointer, so that
// removing the first entry can update it.
void entry_unlink_free(registry_entry *entry, registry_entry **list) {
  registry_option *option = entry->option;
  bool in_list = false;
  registry_entry *prev = nullptr;
  if (*list == entry) {
    in_list = true;
  } else if (option != nullptr && list == &option->entries && entry->prev != nullptr &&
             entry->prev->next == entry) {
    // The predecessor link is kept for every option entry, so no walk.
    in_list = true;
    prev = entry->prev;
  } else {
    // A component's scripts come this way unless the entry is the head. The walk looks one ahead,
    // because the predecessor is what has to change.
    for (registry_entry *p = *list; p != nullptr; p = p->next) {
      if (p->next == entry) {
        in_list = true;
        prev = p;
        break;
      }
    }
  }
  if (in_list) {
    if (prev == nullptr)
      *list = entry->next;
    else
      prev->next = entry->next;
    // When the head was removed, prev is null, which is what the new head must hold.
    if (entry->next != nullptr) entry->next->prev = prev;
    // Without this, the next append would write through a freed record. Removing the only entry
    // leaves the tail null, as an empty list needs.
    if (option != nullptr && list == &option->entries && option->tail == entry)
      option->tail = prev;
  }
  // Must precede entry_free, which ends the path that the index hashes to find the slot.
  if (option != nullptr) index_remove(option->component->product, entry);
  entry_free(entry);
}

const product_details *product_get_details_impl(const registry_product *product) {
  return &product->details;
}

registry_component *product_first_component_impl(const registry_product *product) {
  return product->components;
}

registry_component *component_next_impl(const registry_component *component) {
  // Accepts null, so a caller may step on from the end of the list.
  return component ? component->next : nullptr;
}

registry_component *product_default_component_impl(const registry_product *product) {
  return product->default_component;
}

registry_component *product_find_component_impl(const registry_product *product, const char *name) {
  if (name == nullptr) return nullptr;
  for (registry_component *c = product->components; c; c = c->next)
    if (c->name == name) return c;
  return nullptr;
}

const char *component_name_impl(const registry_component *component) {
  return component->name.c_str();
}

const char *component_version_impl(const registry_component *component) {
  return component->version.c_str();
}

int component_is_default_impl(const registry_component *component) { return component->is_default; }

const char *component_update_url_impl(const registry_component *component) {
  // A component without its own URL gives the product's.
  if (component->update_url) return component->update_url->c_str();
  return component->product->details.update_url;
}

registry_option *component_first_option_impl(const registry_component *component) {
  return component->options;
}

registry_entry *component_first_script_impl(const registry_component *component) {
  return component->scripts;
}

registry_option *option_next_impl(const registry_option *option) {
  return option ? option->next : nullptr;
}

registry_option *component_find_option_impl(const registry_component *component, const char *name) {
  if (name == nullptr) return nullptr;
  for (registry_option *o = component->options; o; o = o->next)
    if (o->name == name) return o;
  return nullptr;
}

const char *option_name_impl(const registry_option *option) { return option->name.c_str(); }

registry_entry *option_first_entry_impl(const registry_option *option) { return option->entries; }

registry_entry *entry_next_impl(const registry_entry *entry) { return entry ? entry->next : nullptr; }

int entry_get_kind_impl(const registry_entry *entry) { return entry->kind; }

unsigned int entry_get_mode_impl(const registry_entry *entry) { return entry->mode; }

int entry_is_patched_impl(const registry_entry *entry) { return entry->patched; }

int entry_is_preexisting_impl(const registry_entry *entry) { return entry->preexisting; }

int entry_is_config_impl(const registry_entry *entry) { return entry->config; }

int entry_get_phase_impl(const registry_entry *entry) {
  // The phase shares its bytes with a file's digest, so reading it for another kind would return
  // part of a digest; -1 stands for no phase.
  return entry->kind == ENTRY_SCRIPT ? entry->phase : -1;
}

// The first attribute of that name, whatever its namespace.
const char *entry_attribute_impl(const registry_entry *entry, const char *name) {
  // Holds the returned text, which stays valid until the next call on the same thread; a caller
  // that needs two attributes at once must copy the first.
  thread_local std::string value;
  if (name == nullptr) return nullptr;
  const ElementForm &form = entry->form;
  // The derived attributes stand first, so a name of theirs finds them.
  if (form.derived != 0 && derived_attribute(entry, name, value)) return value.c_str();
  std::optional<XmlAttribute> attribute = form.find(name);
  if (!attribute) return nullptr;
  // Copied because the attribute is a local that ends with this call.
  value = attribute->value;
  // A loaded marked value decodes: the load refused any that did not.
  std::string plain;
  // Decodes into a separate string, so that a value that does not decode is returned as stored.
  if (is_marked(form, name) && mark_decode(value.c_str(), plain)) value.swap(plain);
  return value.c_str();
}

const unsigned char *entry_digest_impl(const registry_entry *entry) {
  // Null for other kinds, whose bytes here are no digest. A file registered without a digest gives
  // 16 zero bytes rather than null.
  return entry->kind == ENTRY_FILE ? entry->digest : nullptr;
}

FileStamp entry_stamp(const registry_entry *entry) {
  // A null entry or one that is not a file gives an empty stamp.
  return entry != nullptr && entry->kind == ENTRY_FILE ? entry->stamp : FileStamp();
}

registry_option *entry_option_impl(const registry_entry *entry) { return entry->option; }

registry_component *entry_component_impl(const registry_entry *entry) {
  return quarvel::entry_owner_component(entry);
}

registry_product *entry_product_impl(const registry_entry *entry) {
  // The entry must be linked, since an unlinked one has no owner to follow.
  return quarvel::entry_owner_component(entry)->product;
}

}  // namespace quarvel
