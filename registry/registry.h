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
//
// The registry's declarations live in one header per concern; this one
// includes them all:
//   registry/forms.h          the forms of elements and of the document
//   registry/records.h        the records, their lifecycle and their links
//   registry/entry_index.h    the lookups of entries by path
//   registry/stored_values.h  how values are stored exactly in the forms
//   registry/manifest_io.h    loading, emitting and writing back manifests
//   registry/lock.h           locking products and product names
//   registry/bookkeeping.h    the registry's links, a product's own paths
//   registry/version.h        the steps of comparing versions
// Beside them: registry/api.h (the operations behind the C entry points),
// registry/locations.h (every registry path) and registry/trust.h (whether
// a product's files are safe to act on).
#pragma once

#include "registry/bookkeeping.h"
#include "registry/entry_index.h"
#include "registry/forms.h"
#include "registry/lock.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "registry/version.h"
