// The properties that the fuzz targets check, shared with the regression
// test of the normal suite, which runs every committed reproducer and seed
// through them. Each returns an empty string when the input passed, or what
// went wrong.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "quarvel/quarvel.h"

namespace quarvel_fuzz {

// Makes the XML library quiet and the character classes those of the C
// locale; called once before the first check.
void init_checks();

// Opens the bytes as a manifest and walks every record through every
// accessor and lookup; removes some entries and a component and checks that
// lists and lookups stay in step; writes the document out and reads it back
// and checks that every remaining record comes back the same.
std::string check_manifest(const uint8_t *data, size_t size);

// A probe of the manifest at `path`, whose records are `records`, hands over
// the paths of the records' option entries, makes no entry record, and stops
// unsure only where an entry lists marked values (which could refuse the
// manifest).
std::string check_probe(const char *path, const registry_product *records);

// The bytes up to the first NUL (or half of them, when there is none) are
// one version, the rest the other: the answer is 0 or 1, never 1 both ways,
// 0 for a version against itself, and the same whatever the letter case and
// whatever follows the leading part.
std::string check_version_compare(const uint8_t *data, size_t size);

// The bytes up to the first NUL are the text: each byte of the result is the
// pair of characters at its place converted as strtol does, 0 where the text
// has no characters left; and digest_to_hex and digest_from_hex undo each
// other.
std::string check_digest_from_hex(const uint8_t *data, size_t size);

}  // namespace quarvel_fuzz
