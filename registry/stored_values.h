// How every stored value reaches the manifest exactly, marked where XML
// cannot carry it (registry/stored_values.cc), and how a value is set in or
// removed from an element's form.
#pragma once

#include <stdint.h>

#include <string>

#include "quarvel/quarvel.h"
#include "registry/forms.h"

namespace quarvel {

// Storing names exactly (registry/stored_values.cc). The attribute that lists the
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
// Whether the list of marked values (attribute "encoded") holds `word`.
bool list_has(const char *list, const char *word);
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
void store_text(registry_product *product, registry_entry *entry, const char *text);
// An entry's attributes as its element has them, the derived ones
// (ElementForm::derived) first, as their text is written.
AttributeList entry_attributes(const registry_entry *entry);
// The derived attributes' text as written in the start tag, each after a
// blank (` md5="..." mode="0644"`), in `buffer`; empty when there are none.
constexpr size_t kDerivedTextSize = 128;
std::string_view derived_attributes_text(const registry_entry *entry,
                                         char (&buffer)[kDerivedTextSize]);
// The value of the derived attribute `name` of the entry into `value`;
// false when it has none of that name.
bool derived_attribute(const registry_entry *entry, const char *name, std::string &value);
// The entry's form for an edit of its attributes: derived ones are made
// attributes again first, so that an edit finds, replaces and orders them
// as it would in the file.
ElementForm &editable_form(registry_entry *entry);
// Gives a new record its element `name` in `form`, after everything its
// parent holds, as a new child element goes last in the file.
int64_t place_last(registry_product *product, ElementForm &form, const char *name);

}  // namespace quarvel
