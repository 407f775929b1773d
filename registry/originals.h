// The user's originals that a product changed, kept so that a removal puts
// them back (registry/originals.cc keeps them, registry/restore.cc puts
// them back).
//
// A kept original is a copy of the item as it was, in
// "<root>/.manifest/originals/" (mode 0700, judged as the scripts directory
// is), under a name the library chose, and a record on the entry of the
// item's path, in attributes of its element:
//   original="NAME"         the copy's name in that directory
//   original-type="file"    "file", "symlink" or "directory"
//   original-mode="0644"    the item's permission bits, as "%04o" writes them
//   original-md5="HEX"      a file's digest (of its bytes as they are)
//   original-dest="TARGET"  a link's target
//   original-owner="NAME"   the product that recorded the item as its own
//                           when the copy was taken; none for the user's
// The entry itself records the item as the product left it (an entry of
// kind ENTRY_GONE, element "gone", when the product deleted it), so that a
// removal can tell whether the user changed it since. A manifest without
// these attributes reads and writes as before; an element that holds them
// keeps them through every edit, as every attribute does.
#pragma once

#include <sys/stat.h>

#include <string>

#include "quarvel/quarvel.h"

namespace quarvel {

// "<root>/.manifest/originals", made (0700, with ".manifest" when missing)
// and judged safe; empty with errno set and a message when it cannot be
// made or others could change it (EPERM). Where `quarvel track` stages
// the copies it hands to option_keep_original.
std::string originals_staging_dir(const char *root);

registry_entry *option_keep_original_impl(registry_option *option, const char *path,
                                          const char *copy);
// What a caller that keeps many originals at once knows already (each null
// when it does not: the library finds out itself). `quarvel track` reads
// the files on every core after the run, where the library would read each
// kept item on one thread, and the item twice; and it judges the directory
// of originals once for all the items (of 21 us that keeping one of 200
// files of 64 KiB took, 10 us went to judging it again).
struct KeepKnown {
  // The digest of the copy's bytes as they are (never decompressed), and of
  // the item at `path` now as registration computes it; lowercase hex.
  const char *copy_md5 = nullptr;
  const char *present_md5 = nullptr;
  // What originals_staging_dir gave for the product's root after the item
  // last changed.
  const char *originals = nullptr;
};
// option_keep_original with what the caller knows; the public call knows
// nothing.
registry_entry *option_keep_known_original_impl(registry_option *option, const char *path,
                                                const char *copy, const KeepKnown &known);
// Guarded, as option_keep_original is; not exported: the command links the
// library's objects.
registry_entry *option_keep_known_original(registry_option *option, const char *path,
                                           const char *copy, const KeepKnown &known);
int entry_has_original_impl(const registry_entry *entry);
// For an entry with a kept original: records the item at the entry's path
// as it is now (kind, digest, mode, target; ENTRY_GONE when nothing is
// there); `md5`, when set, is the digest of the file there, known already.
// False with errno when it cannot be looked at.
bool record_present_state(registry_entry *entry, const char *md5 = nullptr);

// What an entry's record says of its kept original.
struct KeptOriginal {
  std::string copy;  // the copy's whole path
  int kind = ENTRY_NONE;  // ENTRY_FILE, ENTRY_SYMLINK or ENTRY_DIRECTORY
  mode_t mode = 0;
  std::string md5;   // a file's, hex
  std::string dest;  // a link's
};
// False when the entry has none (or its record is not one this version
// reads).
bool kept_original(const registry_entry *entry, KeptOriginal &kept);

}  // namespace quarvel

namespace quarvel {

// Whether the item at the entry's path (an entry with a kept original) is
// no longer what the entry records of it: the user changed it after the
// install. One that cannot be read counts as changed: nothing shows that
// it is not.
bool changed_since_kept(const registry_entry *entry);

// Why the entry's kept original must not be put back (the copy is missing,
// others could change it or its directory, it is not what was kept), or
// empty when it may.
std::string original_fault(const registry_entry *entry);

// The name beside `path` that an original goes to when the user's item
// stays: "PATH.quarvel-orig", or with ".N" after it when that is taken.
// Empty when none of them is free.
std::string beside_name(const std::string &path);

// Whether the item at `moved` is the entry's kept original as it was: the
// same type and mode, and the same bytes or link target. So is a user's
// item that the installer only moved away from the entry's path.
bool same_as_kept(const registry_entry *entry, const std::string &moved);

// Whether the entry's item can take back the item that the installer moved
// from its path to `moved`: that one is still the kept original, and the
// entry's path is free or holds only what the product left there.
bool can_move_back(const registry_entry *entry, const std::string &moved);

// Renames the item at `moved` back to the entry's path, over what the
// product left there, and drops the kept copy, which is not needed then.
// False with why in `reason`; nothing is changed then.
bool move_back(const registry_entry *entry, const std::string &moved, std::string &reason);

// Deletes the entry's kept copy without putting it back: it was another
// product's item, which no product records any more. False with why in
// `reason`.
bool drop_original(const registry_entry *entry, std::string &reason);

// Whether `kept`, another product's kept original of the entry's path, is
// the item as the entry records it (the same type, mode, and digest or
// link target): that product's installer changed it after this one's.
bool kept_as_left(const KeptOriginal &kept, const registry_entry *entry);

// A kept original given to another product's entry (pass_original), and
// what goes once that product is written back.
struct PassedOriginal {
  std::string copy;      // the copy, now in the taker's directory of originals
  std::string source;    // where it came from
  std::string replaced;  // the taker's own copy until now
  bool renamed = false;  // moved (else copied, onto another file system)
};
// Records `from`'s kept original on `taker`, an entry of another product
// whose own kept original is the item as `from` left it (kept_as_left), in
// place of that one: the copy, judged by original_fault first, moves into
// the taker's directory of originals, and the record follows it
// (original-owner included). The caller writes the taker's product back,
// then settles. False with why in `reason`; nothing is changed then.
bool pass_original(const registry_entry *from, registry_entry *taker, PassedOriginal &passed,
                   std::string &reason);
// Written back: the taker's former copy goes (and the source, when it was
// copied). Not written: the copy goes back where it came from.
void settle_passed_original(const PassedOriginal &passed, bool written);

// Puts the entry's kept original back: in place (`beside` false; what the
// product left there goes), or beside the user's item under beside_name.
// Where it went, or empty with why not in `reason`; `refused` then says
// whether original_fault refused the copy, which is never used then.
std::string put_back_original(const registry_entry *entry, bool beside, std::string &reason,
                              bool &refused);

}  // namespace quarvel
