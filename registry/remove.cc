// Removing components and options from an opened product, and removing a
// whole product's bookkeeping from the disk. Installed files are never
// touched here: only script files, kept originals, the manifest, the
// bookkeeping directories and the registry link.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/api.h"
#include "registry/copy_claims.h"
#include "registry/bookkeeping.h"
#include "registry/entry_index.h"
#include "registry/locations.h"
#include "registry/lock.h"
#include "registry/manifest_io.h"
#include "registry/originals.h"
#include "registry/records.h"
#include "registry/staging.h"
#include "registry/trust.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/tree_remove.h"

namespace quarvel {

namespace {

// A script whose name holds a '/' has no file of ours: its name would lead
// out of the scripts directory, and nothing there is deleted.
bool names_a_script_file(const registry_entry *e) {
  return e->kind == ENTRY_SCRIPT && e->path.find('/') == std::string::npos;
}

void visit_script_files(registry_component *component, const registry_entry *list,
                        bookkeeping_visitor visitor, void *context, int *count) {
  for (const registry_entry *e = list; e; e = e->next) {
    if (!names_a_script_file(e)) continue;
    if (visitor != nullptr)
      visitor(script_file_path(component->product, e->path.c_str()).c_str(), BOOKKEEPING_SCRIPT,
              component, context);
    ++*count;
  }
}

// The kept originals of `list`'s entries that go with their records, as
// BOOKKEEPING_ORIGINAL; those that a record that stays names too are
// passed over, into `claimed` when it is given. `count` may be none.
void visit_originals(registry_component *component, const registry_entry *list,
                     bookkeeping_visitor visitor, void *context, int *count, CopyClaims &claims,
                     std::vector<std::string> *claimed) {
  KeptOriginal kept;
  for (const registry_entry *e = list; e; e = e->next) {
    if (e->form.attributes.empty() || !kept_original(e, kept)) continue;
    if (claims.claimed(kept.copy)) {
      if (claimed != nullptr) claimed->push_back(kept.copy);
      continue;
    }
    if (visitor != nullptr) visitor(kept.copy.c_str(), BOOKKEEPING_ORIGINAL, component, context);
    if (count != nullptr) ++*count;
  }
}

// Says which copies stay for the records that name them.
void tell_claimed(const std::vector<std::string> &claimed) {
  for (const std::string &copy : claimed)
    warn("Keeping the kept original %s: another record names it", copy.c_str());
}

// Deletes a kept original (a file, a link or an empty directory) through
// `remover`; false when it stays.
bool delete_original(TreeRemover &remover, const char *path) {
  TreeRemover::Outcome outcome = remover.remove(path, false);
  if (outcome == TreeRemover::kFailed && remover.error() == EISDIR)
    outcome = remover.remove(path, true);
  return outcome != TreeRemover::kFailed;
}

// Releases the option's entries. The elements must already be gone with
// their parent's; the script files are the caller's.
void release_option_entries(registry_product *product, registry_option *option) {
  registry_entry *entry = option->entries;
  while (entry != nullptr) {
    registry_entry *next = entry->next;
    index_remove(product, entry);
    entry_free(entry);
    entry = next;
  }
  option->entries = nullptr;
  option->tail = nullptr;
}

// One removal of a product's bookkeeping: every path below the root is
// reached without following links (support/tree_remove.h).
struct BookkeepingRemoval {
  registry_product *product;
  TreeRemover remover;
  bool keep_root = false;                 // forgetting a product leaves its root
  std::vector<std::string> kept_parents;  // made above the root, kept for what they hold
  bookkeeping_visitor removed = nullptr;  // told of every path deleted
  void *removed_context = nullptr;
  bool failed = false;

  BookkeepingRemoval(registry_product *p, std::string top)
      : product(p), remover(std::move(top)) {}

  void tell(const char *path, int kind) {
    if (removed != nullptr) removed(path, kind, nullptr, removed_context);
  }
  // A file or link: one that stays is a failure, reported with its reason.
  void delete_file(const char *path, int kind) {
    TreeRemover::Outcome outcome = remover.remove(path, false);
    if (outcome == TreeRemover::kRemoved) tell(path, kind);
    if (outcome != TreeRemover::kFailed) return;
    report("Could not delete %s: %s", path, remover.reason().c_str());
    failed = true;
  }
  // A directory, removed when empty. One that still holds something (the
  // user's own files, another product's manifest) stays silently: that is
  // no failure, and the caller, who can tell what keeps it, says so. Any
  // other reason is reported, with the directory's path. True when it
  // stays for what it holds.
  bool remove_directory(const char *path, int kind, const char *what) {
    TreeRemover::Outcome outcome = remover.remove(path, true);
    if (outcome == TreeRemover::kRemoved) tell(path, kind);
    if (outcome != TreeRemover::kFailed) return false;
    if (remover.error() == ENOTEMPTY || remover.error() == EEXIST) return true;
    report("%s %s: %s", what, path, remover.reason().c_str());
    return false;
  }
};

// Carries out one step of a product's removal (`context` is a
// BookkeepingRemoval).
void remove_bookkeeping(const char *path, int kind, registry_component *, void *context) {
  auto *removal = static_cast<BookkeepingRemoval *>(context);
  registry_product *product = removal->product;
  switch (kind) {
    case BOOKKEEPING_MANIFEST:
      if (product->lock) remove_stale_temporaries(write_target(path));
      removal->delete_file(path, kind);
      // The lock is held until the product is released; its file goes now,
      // so that the manifest directory can go too.
      if (product->lock) unlink(product->lock_path.c_str());
      break;
    case BOOKKEEPING_SCRIPTS_DIRECTORY:
      removal->remove_directory(path, kind, "Could not remove scripts directory");
      break;
    case BOOKKEEPING_MANIFEST_DIRECTORY:
      removal->remove_directory(path, kind, "Could not remove .manifest directory");
      break;
    case BOOKKEEPING_ROOT:
      if (!removal->keep_root)
        removal->remove_directory(path, kind, "Could not remove install directory");
      break;
    case BOOKKEEPING_PARENT:
      if (!removal->keep_root &&
          removal->remove_directory(path, kind, "Could not remove the directory made for the root"))
        removal->kept_parents.push_back(path);
      break;
    case BOOKKEEPING_ORIGINAL:
      // Forgetting too: a copy that no record names would never be put
      // back, and would keep the bookkeeping directories from going.
      if (delete_original(removal->remover, path)) {
        removal->tell(path, kind);
      } else {
        report("Could not delete %s: %s", path, removal->remover.reason().c_str());
        removal->failed = true;
      }
      break;
    case BOOKKEEPING_ORIGINALS_DIRECTORY: {
      // What a killed track staged there is nobody's any more.
      clear_abandoned_staging(path);
      removal->remove_directory(path, kind, "Could not remove the directory of originals");
      break;
    }
    default:  // script files and registry links
      removal->delete_file(path, kind);
      break;
  }
}

// The registry links that lead to this product's manifest: the one named
// after the product and the one it was opened by. A link that leads
// elsewhere belongs to another product (a manifest whose "name" differs
// from its link's, or was cut to its field, names another product's link)
// and stays. Decided while the manifest is still there to be led to.
std::vector<std::string> links_to_remove(const registry_product *product) {
  const product_details &d = product->details;
  std::vector<std::string> candidates;
  std::string registry = registry_directory();
  if (!registry.empty()) candidates.push_back(registry_link(registry, d.name));
  if (!product->opened_as.empty() && product->opened_as[0] != '/' &&
      (candidates.empty() || product->source != candidates.front()))
    candidates.push_back(product->source);

  struct stat manifest;
  bool have_manifest = stat(d.manifest_file, &manifest) == 0;
  std::vector<std::string> links;
  for (const std::string &link : candidates) {
    struct stat st;
    if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    bool ours;
    if (have_manifest) {
      ours = stat(link.c_str(), &st) == 0 && st.st_dev == manifest.st_dev &&
             st.st_ino == manifest.st_ino;
    } else {
      // The manifest is gone already: a link whose text names it is ours.
      std::string target;
      ours = read_link(link, target) && target == d.manifest_file;
    }
    if (ours)
      links.push_back(link);
    else
      warn("Registry link %s does not lead to %s; it stays", link.c_str(), d.manifest_file);
  }
  return links;
}

}  // namespace

// Deletes what write-backs of `manifest` that were killed half-way left
// beside it: their temporary files ".NAME.xml.XXXXXX" (see
// product_write_back). Only while the product's lock is held, when no
// write-back of it can be under way.
void remove_stale_temporaries(const std::string &manifest) {
  if (manifest.find('/') == std::string::npos) return;
  std::string dir = directory_of(manifest);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + std::string&& once it is inlined in an optimised build.
  std::string prefix = ".";
  prefix.append(base_name(manifest)).push_back('.');
  DirPtr listing(opendir(dir.c_str()));
  if (!listing) return;
  std::vector<std::string> stale;
  while (struct dirent *e = readdir(listing.get())) {
    std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random_part = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      random_part = random_part && isalnum(static_cast<unsigned char>(name[i]));
    if (random_part) stale.push_back(join_path(dir, name));
  }
  for (const std::string &path : stale) unlink(path.c_str());
}

// The script files and kept originals that component_remove deletes, in
// the order it deletes them: its options' script entries and originals,
// then its own scripts.
int component_visit_bookkeeping_impl(registry_component *component, bookkeeping_visitor visitor,
                                     void *context, std::vector<std::string> *claimed) {
  int count = 0;
  CopyClaims claims(component->product, [component](const registry_entry *e) {
    return e->option->component != component;
  });
  for (registry_option *o = component->options; o; o = o->next) {
    visit_script_files(component, o->entries, visitor, context, &count);
    visit_originals(component, o->entries, visitor, context, &count, claims, claimed);
  }
  visit_script_files(component, component->scripts, visitor, context, &count);
  return count;
}

// Everything that registry_remove_product deletes or removes, in its order:
// the script files of every component left (its own, then its options',
// with their entries' kept originals), the manifest, the scripts, originals
// and ".manifest" directories, the root and the directories that its
// creation made above it, and the registry links that lead to the manifest. Only the script files when the
// root or the manifest path was cut.
int product_visit_bookkeeping_impl(registry_product *product, bookkeeping_visitor visitor,
                                   void *context, std::vector<std::string> *claimed) {
  const product_details &d = product->details;
  int count = 0;
  CopyClaims claims(product);
  for (registry_component *c = product->components; c; c = c->next) {
    visit_script_files(c, c->scripts, visitor, context, &count);
    for (registry_option *o = c->options; o; o = o->next) {
      visit_script_files(c, o->entries, visitor, context, &count);
      visit_originals(c, o->entries, visitor, context, &count, claims, claimed);
    }
  }

  auto visit = [&](const char *path, int kind) {
    if (visitor != nullptr) visitor(path, kind, nullptr, context);
    ++count;
  };
  // A cut root or manifest path names another place: nothing goes there.
  if (product->paths_cut) return count;
  std::vector<std::string> links = links_to_remove(product);
  visit(d.manifest_file, BOOKKEEPING_MANIFEST);
  // Whole paths: cut ones would name other directories.
  visit(scripts_directory(d.root).c_str(), BOOKKEEPING_SCRIPTS_DIRECTORY);
  // Only a product that kept originals has one: the others' removals stay
  // as they were.
  std::string originals = originals_directory(d.root);
  struct stat st;
  if (lstat(originals.c_str(), &st) == 0) visit(originals.c_str(), BOOKKEEPING_ORIGINALS_DIRECTORY);
  visit(manifest_directory(d.root).c_str(), BOOKKEEPING_MANIFEST_DIRECTORY);
  visit(d.root, BOOKKEEPING_ROOT);
  for (const std::string &parent : product_made_parents(product))
    visit(parent.c_str(), BOOKKEEPING_PARENT);
  for (const std::string &link : links) visit(link.c_str(), BOOKKEEPING_LINK);
  return count;
}

void component_remove_impl(registry_component *component) {
  registry_product *product = component->product;
  // Refused whole: the component stays, and nothing is deleted.
  if (!product_trusted(product, ScriptScope::kComponent, ScriptUse::kDelete, component)) return;
  // Missing or stuck script files are passed over here; the uninstaller
  // deletes them first and reports what stays.
  TreeRemover remover(product->details.root);
  std::vector<std::string> claimed;
  component_visit_bookkeeping_impl(
      component,
      [](const char *path, int kind, registry_component *, void *context) {
        auto *walk = static_cast<TreeRemover *>(context);
        if (kind == BOOKKEEPING_ORIGINAL)
          delete_original(*walk, path);
        else
          walk->remove(path, false);
      },
      &remover, &claimed);
  tell_claimed(claimed);

  registry_option *option = component->options;
  while (option != nullptr) {
    registry_option *next = option->next;
    release_option_entries(product, option);
    delete option;
    option = next;
  }
  component->options = nullptr;

  registry_entry *script = component->scripts;
  while (script != nullptr) {
    registry_entry *next = script->next;
    entry_free(script);
    script = next;
  }
  component->scripts = nullptr;

  registry_component **link = &product->components;
  while (*link != nullptr && *link != component) link = &(*link)->next;
  if (*link == component) *link = component->next;
  if (product->default_component == component) product->default_component = nullptr;

  product->modified = 1;
  delete component;
}

void option_remove_impl(registry_option *option) {
  registry_component *component = option->component;
  registry_product *product = component->product;
  if (!product_trusted(product, ScriptScope::kComponent, ScriptUse::kDelete, component)) return;
  TreeRemover remover(product->details.root);
  for (const registry_entry *e = option->entries; e; e = e->next)
    if (names_a_script_file(e))
      remover.remove(script_file_path(product, e->path.c_str()).c_str(), false);
  CopyClaims claims(product, [option](const registry_entry *e) { return e->option != option; });
  std::vector<std::string> claimed;
  visit_originals(
      component, option->entries,
      [](const char *path, int, registry_component *, void *context) {
        delete_original(*static_cast<TreeRemover *>(context), path);
      },
      &remover, nullptr, claims, &claimed);
  tell_claimed(claimed);
  release_option_entries(product, option);

  registry_option **link = &component->options;
  while (*link != nullptr && *link != option) link = &(*link)->next;
  if (*link == option) *link = option->next;

  product->modified = 1;
  delete option;
}

bool delete_bookkeeping(registry_product *product) {
  BookkeepingRemoval removal(product, product->details.root);
  std::vector<std::string> claimed;
  product_visit_bookkeeping_impl(product, remove_bookkeeping, &removal, &claimed);
  tell_claimed(claimed);
  // Once the links are gone, so that the product itself is no longer
  // among those that could take them.
  hand_over_made_parents(removal.kept_parents);
  return !removal.failed;
}

namespace {

// The registry link that opening `name` would use (the first match in
// enumeration order, letter case ignored), or empty.
std::string link_for(const char *name) {
  std::string wanted = quarvel::fold_case(name);
  for (const std::string &link : registry_links()) {
    std::string copy = link;
    if (quarvel::fold_case(product_name_from_path_impl(copy.data())) == wanted) return link;
  }
  return std::string();
}

// Where `link` leads, as text made absolute against the link's directory;
// empty when it is no link or cannot be read.
std::string link_target(const std::string &link) {
  std::string target;
  if (!read_link(link, target) || target.empty()) return std::string();
  return beside(link, target);
}

// True when the manifest that `product` (read through `link`) names is the
// very file the link leads to.
bool is_own_manifest(const std::string &link, const registry_product *product) {
  struct stat read_from, named;
  return !product->paths_cut && stat(link.c_str(), &read_from) == 0 &&
         stat(product->details.manifest_file, &named) == 0 && read_from.st_dev == named.st_dev &&
         read_from.st_ino == named.st_ino;
}

// Deletes the registry link alone.
int forget_link(const std::string &link, bookkeeping_visitor removed, void *context) {
  BookkeepingRemoval removal(nullptr, std::string());
  removal.removed = removed;
  removal.removed_context = context;
  removal.delete_file(link.c_str(), BOOKKEEPING_LINK);
  return removal.failed ? -1 : 0;
}

// Forgets a product whose manifest does not load: the link alone. What it
// leads to is not known to be the product's (a user's own file linked there
// by hand, a manifest damaged beyond reading), so it is never deleted, nor
// are the directories beside it; a file that is there is named, so that the
// user can look at it.
int forget_unreadable(const std::string &link, bookkeeping_visitor removed, void *context) {
  std::string target = link_target(link);
  struct stat st;
  if (!target.empty() && lstat(target.c_str(), &st) == 0)
    warn("Leaving %s in place: it is not a manifest of this product that can be read",
           target.c_str());
  return forget_link(link, removed, context);
}

}  // namespace

int registry_forget_product_impl(const char *name, bookkeeping_visitor removed,
                                  void *context) {
  if (name == nullptr || name[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  try {
    std::string link = link_for(name);
    if (link.empty()) {
      errno = ENOENT;
      return -1;
    }
    // A link that leads nowhere has no manifest to read; trying would only
    // report a missing file, which is what forgetting it is for.
    if (registry_product_link_impl(link.c_str(), nullptr) == PRODUCT_LINK_DANGLING)
      return forget_unreadable(link, removed, context);
    registry_product *product = load_product(link.c_str(), name);
    if (product != nullptr && !is_own_manifest(link, product)) {
      // It loads, but names another manifest than the file it was read
      // from: an XML file that the link was pointed at, not the product's.
      product_free(product);
      product = nullptr;
    }
    if (product == nullptr) return forget_unreadable(link, removed, context);
    if (!product_trusted(product, ScriptScope::kAll, ScriptUse::kDelete)) {
      // Forgetting it is the way out of the registry for a product that
      // others could change; what lies in their reach stays there.
      product_free(product);
      return forget_link(link, removed, context);
    }
    int rc;
    while ((rc = registry_lock_product_impl(product, 1)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      int error = errno;
      if (error == ESTALE || error == ENAMETOOLONG) {
        // Gone meanwhile, or not to be reached by its cut paths: what is
        // left to forget is the link.
        product_free(product);
        return forget_unreadable(link, removed, context);
      }
      report("Could not lock the registry file %s: %s", product->details.manifest_file,
             strerror(error));
      product_free(product);
      errno = error;
      return -1;
    }
    BookkeepingRemoval removal(product, product->details.root);
    removal.keep_root = true;
    removal.removed = removed;
    removal.removed_context = context;
    std::vector<std::string> claimed;
    product_visit_bookkeeping_impl(product, remove_bookkeeping, &removal, &claimed);
    tell_claimed(claimed);
    product->lock_path.clear();
    product_free(product);
    return removal.failed ? -1 : 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

}  // namespace quarvel
