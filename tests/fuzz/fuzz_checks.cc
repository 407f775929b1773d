/*
 * Puts arbitrary bytes through the manifest reader, the version comparison and the digest
 * conversion, and reports the first broken rule as text; an empty string means that none was
 * found. A manifest goes into a memory file, is opened by the registry and compared with what the
 * XML library's document holds; its records are then checked against each other, thinned out,
 * written as text and read again. The helpers read the records' fields directly beside the public
 * calls, so that one can be held against the other. init_checks belongs before the rest, as it
 * sets the locale and the XML error handlers for the whole process.
 */
#include "fuzz_checks.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "manifest_oracle.h"
#include "quarvel/quarvel.h"
#include "registry/registry.h"

namespace quarvel_fuzz {

namespace {

// An empty handler is needed to keep malformed input quiet: given a null one, libxml2 goes back to
// printing on standard error.
void ignore_xml_error(void *, const char *, ...) {}
void ignore_structured_error(void *, xmlErrorPtr) {}

// The bytes as a file with an absolute path, without touching the disk.
class MemoryFile {
 public:
  MemoryFile(const void *data, size_t size) {
    fd_ = memfd_create("quarvel-fuzz", MFD_CLOEXEC);
    // On failure fd_ stays -1 and the path empty, which ok() reports; callers have to ask before
    // they use path().
    if (fd_ < 0) return;
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
      // write may take fewer bytes than it was offered, so the rest is offered again. Empty input
      // skips the loop and gives a valid empty file.
      ssize_t n = write(fd_, p, size);
      if (n <= 0) {
        close(fd_);
        // Reset so that the destructor does not close the same descriptor a second time.
        fd_ = -1;
        return;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    // Opening this path gives a new file description that starts at offset 0, although fd_ itself
    // now stands at the end. The path holds only in this process and only while this object lives.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would own the same descriptor and close it twice.
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  bool ok() const { return fd_ >= 0; }
  const char *path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// A heap copy of exactly the text and its terminator, so that the
// sanitizers see any read past its end.
std::unique_ptr<char[]> exact_copy(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> copy(new char[size + 1]);
  // With size 0 the data pointer may be null, which memcpy does not allow even for no bytes.
  if (size > 0) memcpy(copy.get(), data, size);
  copy[size] = '\0';
  return copy;
}

// The value 4 is refused even though the range test alone might let it through.
bool valid_kind(int kind) { return kind >= ENTRY_FILE && kind <= ENTRY_NONE && kind != 4; }

using quarvel_oracle::hex;

// Everything that reading a manifest makes of it, in list order, except
// where the file was read from and which component is the default (after
// the default component is removed there is none in memory, while reading
// the file again picks the last other one flagged default).
std::vector<std::string> describe(const registry_product *product, const std::string &root) {
  // The root comes from the caller because check_manifest overwrites the one in the details before
  // it calls this.
  std::vector<std::string> out;
  const product_details *d = product_get_details(product);
  out.push_back(std::string("P ") + d->name + "|" + d->desc + "|" + root + "|" + d->update_url);
  for (registry_component *c = product_first_component(product); c; c = component_next(c)) {
    // The leading digit tells a missing update_url from an empty one: null gives "0", an empty
    // string gives "1".
    out.push_back("C " + c->name + "|" + c->version + "|" + std::to_string(c->is_default) + "|" +
                  (c->update_url ? "1" + *c->update_url : "0"));
    for (registry_entry *s = c->scripts; s; s = s->next)
      out.push_back("S " + s->path.str() + "|" + std::to_string(s->phase));
    for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
      out.push_back("O " + o->name);
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        // The mode is written in decimal, so 0644 shows as 420. The digest and the phase are added
        // only for the kinds that have them.
        std::string line = "E " + std::to_string(e->kind) + "|" + std::to_string(e->mode) + "|" +
                           std::to_string(e->patched) + "|" + e->path.str();
        if (e->kind == ENTRY_FILE) line += "|" + hex(e->digest, 16);
        if (e->kind == ENTRY_SCRIPT) line += "|" + std::to_string(e->phase);
        out.push_back(line);
      }
    }
  }
  return out;
}

// Lists, owner links, lookups and the walk agree with each other.
std::string check_records(registry_product *product) {
  const product_details *d = product_get_details(product);
  // strnlen gives the full size of the array when it finds no terminator. This comes first because
  // later checks read these fields as C strings.
  if (strnlen(d->name, sizeof d->name) >= sizeof d->name ||
      strnlen(d->desc, sizeof d->desc) >= sizeof d->desc ||
      strnlen(d->root, sizeof d->root) >= sizeof d->root ||
      strnlen(d->update_url, sizeof d->update_url) >= sizeof d->update_url ||
      strnlen(d->manifest_file, sizeof d->manifest_file) >= sizeof d->manifest_file)
    return "a details field is not terminated";

  // A product without a default has nothing to find, so it starts out as seen.
  bool default_seen = product_default_component(product) == nullptr;
  for (registry_component *c = product_first_component(product); c; c = component_next(c)) {
    if (c == product_default_component(product)) {
      default_seen = true;
      if (!component_is_default(c)) return "the default component is not flagged default";
    }
    if (c->product != product) return "a component's owner is wrong";
    // The first component in list order with this name.
    registry_component *first = nullptr;
    for (registry_component *k = product_first_component(product); k && !first;
         k = component_next(k))
      if (k->name == component_name(c)) first = k;
    // Names may repeat. With components x, y, x the lookup made for the third one has to give the
    // first, not the third itself.
    if (product_find_component(product, component_name(c)) != first)
      return "product_find_component missed the first match";
    // The call has to give a string even where the record's own update_url is null. The calls with
    // a discarded result only have to get through without a crash or a sanitizer report.
    if (component_update_url(c) == nullptr) return "component_update_url gave none";
    (void)component_version(c);
    for (registry_entry *s = c->scripts; s; s = s->next) {
      // Scripts on this list hang from the component directly, so they have no option, and their
      // path is the bare name, not joined to the root.
      if (s->kind != ENTRY_SCRIPT || s->option != nullptr) return "a component script is odd";
      if (strcmp(entry_path(s), s->path.c_str()) != 0) return "a script's path is not its name";
    }
    (void)component_size(c);

    for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
      if (o->component != c) return "an option's owner is wrong";
      registry_option *first_option = nullptr;
      for (registry_option *k = component_first_option(c); k && !first_option; k = option_next(k))
        if (k->name == option_name(o)) first_option = k;
      if (component_find_option(c, option_name(o)) != first_option)
        return "component_find_option missed the first match";

      registry_entry *previous = nullptr;
      int count = 0;
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        ++count;
        if (e->prev != previous) return "an entry's predecessor link is wrong";
        previous = e;
        if (!valid_kind(entry_get_kind(e))) return "an entry has an unknown kind";
        if (entry_option(e) != o || entry_component(e) != c || entry_product(e) != product)
          return "an entry's owners are wrong";
        // Both sides are truth values, so this demands a digest for a file and null for every
        // other kind.
        if ((entry_digest(e) != nullptr) != (entry_get_kind(e) == ENTRY_FILE))
          return "entry_digest disagrees with the kind";
        (void)entry_get_mode(e);
        (void)entry_is_patched(e);
        const char *full = entry_path(e);
        if (full == nullptr) return "entry_path gave none";
        if (e->kind == ENTRY_RPM || e->kind == ENTRY_SCRIPT) {
          if (strcmp(full, e->path.c_str()) != 0) return "a package or script path was joined";
        } else if (e->path[0] == '/') {
          if (strcmp(full, e->path.c_str()) != 0) return "an absolute path was changed";
        } else {
          // With root /r the path a/b has to become /r/a/b. The expected string is built without a
          // length limit, so a path cut short shows up as a difference.
          std::string joined = std::string(d->root) + "/" + e->path.str();
          if (joined != full) return "a relative path was not joined to the root whole";
        }

        registry_entry *first_entry = nullptr;
        for (registry_entry *k = option_first_entry(o); k && !first_entry; k = entry_next(k))
          if (k->path == e->path) first_entry = k;
        // Within an option the first entry with the path wins whatever its kind, unlike the
        // product lookup below.
        if (option_find_entry(o, e->path.c_str()) != first_entry)
          return "option_find_entry missed the first match";

        if (e->kind != ENTRY_RPM && e->kind != ENTRY_SCRIPT) {
          registry_entry *first_walk = nullptr;
          for (registry_component *k = product_first_component(product); k && !first_walk;
               k = component_next(k))
            for (registry_option *p = component_first_option(k); p && !first_walk;
                 p = option_next(p))
              for (registry_entry *f = option_first_entry(p); f && !first_walk; f = entry_next(f))
                if (f->kind != ENTRY_RPM && f->kind != ENTRY_SCRIPT && f->path == e->path)
                  first_walk = f;
          // The product lookup passes over packages and scripts: if a package "a" comes before a
          // file "a", it has to give the file.
          if (quarvel::index_find_in_product(product, e->path.c_str()) != first_walk)
            return "the product lookup missed the first match in walk order";
        }
      }
      // After the loop, previous is the last entry, or null for an option without entries, and
      // tail has to be the same.
      if (o->tail != previous) return "an option's last entry is wrong";
      if (option_visit_entries(o, [](const char *, int, registry_component *,
                                     registry_option *) {}) != count)
        return "option_visit_entries missed entries";
      (void)option_size(o);
    }
  }
  // Components were compared with the default by address only, so a pointer left over after a
  // removal is caught here without being followed.
  if (!default_seen) return "the default component is not in the list";
  return std::string();
}

// The entries of the options as "kind|path", sorted.
std::vector<std::string> entry_paths(const registry_product *product) {
  std::vector<std::string> out;
  for (registry_component *c = product->components; c; c = c->next)
    for (registry_option *o = c->options; o; o = o->next)
      for (registry_entry *e = o->entries; e; e = e->next)
        out.push_back(std::to_string(e->kind) + "|" + e->path.str());
  // Sorting takes the order out of the comparison, while repeated paths stay and still count.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void init_checks() {
  // toupper, isalnum and the like depend on the locale; "C" gives the same answers on every
  // machine.
  setlocale(LC_ALL, "C");
  xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
  xmlSetStructuredErrorFunc(nullptr, ignore_structured_error);
}

// Loads the file again with a callback that is handed each entry's kind and path, and compares the
// outcome with records, which come from an ordinary load of the same file.
std::string check_probe(const char *path, const registry_product *records) {
  std::vector<std::string> probed;
  quarvel::EntryProbe probe = [&probed](int kind, const std::string &entry_path) {
    probed.push_back(std::to_string(kind) + "|" + entry_path);
  };
  bool unsure = false;
  registry_product *product = quarvel::load_product(path, path, &probe, &unsure);
  bool marked = false;
  for (registry_component *c = records->components; c; c = c->next)
    for (registry_option *o = c->options; o; o = o->next)
      for (registry_entry *e = o->entries; e; e = e->next)
        if (e->form.find("encoded")) marked = true;
  std::string problem;
  // The probe has to give up exactly when some entry's form has an "encoded" attribute: neither
  // without one nor by missing one.
  if (unsure != marked) {
    problem = "a probe stopped unsure otherwise than marked entries ask";
  } else if (!unsure && product == nullptr) {
    problem = "a probe failed where the records load";
  } else if (product != nullptr && !entry_paths(product).empty()) {
    problem = "a probe made entry records";
  } else if (!unsure) {
    // Paths are compared only after a probe that was sure of itself, as one that stopped may have
    // handed over just some of them.
    std::sort(probed.begin(), probed.end());
    if (probed != entry_paths(records)) problem = "a probe handed over other paths than the records";
  }
  // Reached with a null product too, when an unsure probe loaded nothing, so product_free has to
  // accept null.
  quarvel::product_free(product);
  return problem;
}

// Opening reads what the XML library's document of the file holds, as the
// same records, or refuses the file where the loader must.
std::string check_against_document(const char *path, const registry_product *opened) {
  quarvel_oracle::Expected expected = quarvel_oracle::expected_records(path);
  // Refusing and loading are both checked: the two readings have to agree on whether the file is a
  // manifest before their records can be compared.
  if (expected.loads != (opened != nullptr))
    return expected.loads ? "a manifest that reads was refused"
                          : "a manifest that must be refused loaded";
  if (opened == nullptr) return std::string();
  if (quarvel_oracle::describe(opened) != expected.records)
    return "the records differ from what the document holds";
  return check_probe(path, opened);
}

std::string check_manifest(const uint8_t *data, size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return std::string();  // no memory file: nothing to check
  registry_product *product = registry_open_product(file.path());
  std::string streaming = check_against_document(file.path(), product);
  // A manifest that was rightly refused ends here with an empty string. After a difference the
  // later checks are skipped, since they build on these records.
  if (product == nullptr || !streaming.empty()) {
    quarvel::product_free(product);
    return streaming;
  }

  std::string problem = check_records(product);
  // Copied before the root is overwritten below; the comparison at the end needs the value that
  // was read.
  std::string root = product_get_details(product)->root;
  if (problem.empty()) {
    // Removing script records deletes their files below the root: point it
    // where nothing is, so that no input can name a file on this machine.
    auto *details = const_cast<product_details *>(product_get_details(product));
    // From here on relative paths have to join to this root, which the second check_records
    // demands as well.
    strcpy(details->root, "/nonexistent/quarvel-fuzz");

    int index = 0;
    for (registry_component *c = product_first_component(product); c; c = component_next(c))
      for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
        registry_entry *next = nullptr;
        for (registry_entry *e = option_first_entry(o); e; e = next) {
          // Taken before the removal, after which e can no longer be asked for its successor.
          next = entry_next(e);
          // The index runs on across options and components: of five entries in all, the second
          // and the fourth go, wherever they stand.
          if (index++ % 2 == 1 && entry_remove(e) != 0) problem = "entry_remove refused an entry";
        }
      }
    registry_component *first = product_first_component(product);
    // Done only when another component follows, so the product is never left without one. The
    // check after it has to find lists, owners and lookups intact.
    if (first != nullptr && component_next(first) != nullptr) component_remove(first);
    if (problem.empty()) problem = check_records(product);
  }
  if (problem.empty()) {
    // What writing back would write, read again: the same records.
    std::string text;
    const char *refused = nullptr;
    if (quarvel::emit_manifest(product, text, refused)) {
      MemoryFile written(text.data(), text.size());
      // If no memory file could be made, again stays null and the round trip is passed over
      // without being reported.
      registry_product *again = written.ok() ? registry_open_product(written.path()) : nullptr;
      if (written.ok() && again == nullptr) {
        problem = "the written manifest does not read back";
      } else if (again != nullptr) {
        // The root read back is held against the saved one, so the written text has to carry the
        // root as the file had it, not the one put into the details above.
        if (describe(again, product_get_details(again)->root) != describe(product, root))
          problem = "the written manifest reads back different records";
        registry_close_product(again);
      }
    } else {
      problem = std::string("the records could not be written: ") + refused;
    }
  }
  // Released without writing: the memory file is no place to write to.
  quarvel::product_free(product);
  return problem;
}

std::string check_version_compare(const uint8_t *data, size_t size) {
  const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
  // The first NUL parts the two versions and is dropped; without one the input is halved. "1.21.3"
  // gives "1.2" and "1.3".
  size_t split = nul ? static_cast<size_t>(nul - data) : size / 2;
  size_t rest = nul ? split + 1 : split;
  auto a = exact_copy(data, split);
  auto b = exact_copy(data + rest, size - rest);

  int ab = version_compare(a.get(), b.get());
  int ba = version_compare(b.get(), a.get());
  if ((ab != 0 && ab != 1) || (ba != 0 && ba != 1)) return "an answer other than 0 or 1";
  // 1 means that the first argument is newer, so both directions can't give 1. Both may give 0,
  // when neither is newer.
  if (ab == 1 && ba == 1) return "each version is newer than the other";
  if (version_compare(a.get(), a.get()) != 0) return "a version is newer than itself";

  // Letter case never matters: words compare without it.
  std::string upper(a.get());
  // The cast matters: a negative char passed to toupper is undefined behaviour.
  for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (version_compare(upper.c_str(), b.get()) != ab) return "letter case changed the answer";

  // What follows the leading part is ignored.
  std::string text(a.get());
  // Only a text of letters, digits and dots is tried, so that the added "-" is the first character
  // to end the leading part: "1.2" becomes "1.2-1.3" and has to compare as before.
  bool leading_only = !text.empty() && text[0] != '*' && text.size() < 128;
  for (char c : text)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.') leading_only = false;
  if (leading_only) {
    std::string longer = text + "-" + std::string(b.get());
    if (version_compare(longer.c_str(), b.get()) != ab) return "a suffix changed the answer";
  }
  return std::string();
}

std::string check_digest_from_hex(const uint8_t *data, size_t size) {
  const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
  size_t length = nul ? static_cast<size_t>(nul - data) : size;
  auto text = exact_copy(data, length);

  // The rule, on a copy padded with NULs: pairs convert as strtol does.
  char padded[33] = {};
  // Anything past 32 characters is cut off, and what a shorter text lacks stays NUL: "abc" gives
  // the pairs "ab" and "c", so the bytes 0xab and 0x0c and then 14 zeros.
  memcpy(padded, text.get(), length < 32 ? length : 32);
  unsigned char expected[16];
  for (int i = 0; i < 16; ++i) {
    char pair[3] = {padded[2 * i], padded[2 * i + 1], '\0'};
    // strtol decides odd pairs too: "zz" gives 0, and "-1" gives -1, which the mask turns into
    // 0xff.
    expected[i] = static_cast<unsigned char>(strtol(pair, nullptr, 16) & 0xff);
  }
  const unsigned char *got = digest_from_hex(text.get());
  if (memcmp(got, expected, 16) != 0)
    return "digest_from_hex gave " + hex(got, 16) + ", the pairs give " + hex(expected, 16);

  // 32 hexadecimal digits come back as their lowercase selves.
  bool plain = length >= 32;
  for (size_t i = 0; i < 32 && plain; ++i) plain = isxdigit(static_cast<unsigned char>(padded[i]));
  // Longer texts qualify as well, since only the first 32 characters count. Upper case is lowered
  // first because digest_to_hex is expected to write lower case.
  if (plain) {
    std::string lower(padded, 32);
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower != digest_to_hex(got)) return "digest_to_hex does not undo digest_from_hex";
  }

  // Any 16 bytes survive the way through text and back.
  unsigned char bytes[16] = {};
  // Taken from the raw input, not from the text cut at the first NUL, so zero bytes in the middle
  // are tried too; short input is filled up with zeros.
  memcpy(bytes, data, size < 16 ? size : 16);
  std::string text_form = digest_to_hex(bytes);
  if (memcmp(digest_from_hex(text_form.c_str()), bytes, 16) != 0)
    return "digest_from_hex does not undo digest_to_hex";
  return std::string();
}

}  // namespace quarvel_fuzz
