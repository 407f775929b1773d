// Replacing what an earlier version installed into an option by what a new
// version installs: between option_begin_replace and option_finish_replace
// every entry registered into the option is kept as the new version's
// (register.cc),
// and finishing drops the rest from disk and from the records, by the rules
// that the uninstaller removes items by:
//   - every path is reached from the root (or from "/") one directory at a
//     time without following links (support/tree_remove.h);
//   - what another installed product records stays for it, and so does the
//     user's item ("preexisting"); both leave this option;
//   - a directory goes only when it is empty;
//   - a recorded path with a ".." part is never acted on.
// An item of the user's kept with its original stays recorded, so that the
// product's removal still puts it back. One rule is the upgrade's own: an item that changed since
// it was recorded is not the old version's as it was, whatever its kind, so it stays on disk and
// recorded for the user to decide.
//
// A directory that still holds one of this product's entries (the new
// version's, or one that stays) is still the product's: it keeps its
// record without being tried. That is settled from the records, after the
// files, so that a directory that a kept file holds stays too.
//
// Cost: one pass over the option, one search of the other products'
// records for the dropped paths, one read of each dropped file (its
// digest, on several threads), and, when directories are dropped, one pass
// over the product's entries with a hash look-up per directory on each
// one's way up.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "registry/api.h"
#include "registry/hand_over.h"
#include "registry/locations.h"
#include "registry/originals.h"
#include "registry/records.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/threads.h"
#include "support/tree_remove.h"

namespace quarvel {

namespace {

// One item of the option that the new version does not have.
struct Dropped {
  registry_entry *entry;
  std::string full;    // as the entry names it
  std::string normal;  // in normal form, as other products are searched by
  std::string sharer;  // another product that records it, or empty
};

std::string full_path_of(const registry_product *product, const registry_entry *entry) {
  std::string full;
  if (entry->path[0] != '/') {
    full = product->details.root;
    full += '/';
  }
  full.append(entry->path.data(), entry->path.size());
  return full;
}

// Whether what is at `full` is no longer what `entry` recorded: a file of
// another content (or one whose content cannot be compared), a link that
// leads elsewhere, an item of another type. What is gone has not changed:
// there is nothing left to keep.
bool changed_since_recorded(const registry_entry *entry, const std::string &full) {
  struct stat st;
  if (lstat(full.c_str(), &st) != 0) return false;
  switch (entry->kind) {
    case ENTRY_FILE:
      // As a removal judges it: a file whose stamp is the recorded one is
      // not read again.
      return content_differs(full.c_str(), entry->digest, entry_stamp(entry), st);
    case ENTRY_SYMLINK: {
      if (!S_ISLNK(st.st_mode)) return true;
      std::string target;
      const char *recorded = entry_attribute_impl(entry, "dest");
      return recorded == nullptr || !read_link(full, target) || target != recorded;
    }
    case ENTRY_DIRECTORY: return !S_ISDIR(st.st_mode);
    case ENTRY_FIFO: return !S_ISFIFO(st.st_mode);
    case ENTRY_DEVICE: return !S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode);
    default: return false;
  }
}

// Which of the dropped `files` changed since they were recorded, each with
// what reading it said. Reading them was most of a replacement's own work
// (for 10,000 files of 1 KiB on tmpfs, 73 ms on one thread, against 66 ms
// for deleting them and 24 ms for the other products' records), so they
// are looked at on up to seven threads more (below 512 files a thread
// costs more than it saves); a file whose stamp is still the recorded one
// costs a stat. What cannot be read, or whose reading fails, counts as
// changed: nothing shows that it is not.
struct ChangedFiles {
  std::vector<char> changed;
  std::vector<HeldMessages> said;
};
// Only the files that the earlier rules leave to their content are read:
// not one with a ".." part (reached through it, it could be anything),
// nor the user's or another product's, which stay whatever they hold.
bool settled_by_content(const Dropped &d, const char *root) {
  return !recorded_path_leads_anywhere(d.full.c_str(), root) && !d.entry->preexisting &&
         d.sharer.empty();
}

ChangedFiles find_changed(const std::vector<Dropped> &files, const char *root) {
  ChangedFiles found{std::vector<char>(files.size(), 1), std::vector<HeldMessages>(files.size())};
  constexpr size_t kChunk = 64;
  std::atomic<size_t> next{0};
  auto work = [&files, &found, &next, root] {
    for (size_t start; (start = next.fetch_add(kChunk)) < files.size();) {
      for (size_t i = start; i < std::min(start + kChunk, files.size()); ++i) {
        if (!settled_by_content(files[i], root)) continue;
        HoldMessages hold(found.said[i]);
        try {
          found.changed[i] = changed_since_recorded(files[i].entry, files[i].full) ? 1 : 0;
        } catch (...) {
          found.changed[i] = 1;
        }
      }
    }
  };
  unsigned more = 0;
  if (files.size() >= 512)
    more = std::min(7u, std::max(1u, std::thread::hardware_concurrency()) - 1);
  std::vector<std::thread> helpers;
  helpers.reserve(more);  // a thread that started must never be dropped unjoined
  for (unsigned i = 0; i < more; ++i) {
    std::thread helper = start_quiet_thread(work);
    if (!helper.joinable()) break;
    helpers.push_back(std::move(helper));
  }
  work();
  for (std::thread &helper : helpers) helper.join();
  return found;
}

class Replacement {
 public:
  Replacement(registry_option *option, const std::unordered_set<const registry_entry *> &current,
              replace_visitor visitor, void *context)
      : option_(option),
        current_(current),
        product_(option->component->product),
        root_(product_->details.root),
        visitor_(visitor),
        context_(context),
        remover_(product_->details.root, TreeRemover::kFromSlash) {}

  int run() {
    std::vector<Dropped> files, directories;
    for (registry_entry *e = option_->entries; e != nullptr; e = e->next) {
      if (current_.count(e) != 0 || e->kind == ENTRY_RPM || e->kind == ENTRY_SCRIPT) continue;
      // The user's item with its original, which the product's removal
      // puts back: its record is all that knows the original.
      if (entry_has_original_impl(e)) continue;
      std::string full = full_path_of(product_, e);
      std::string normal = normal_path(full);
      (e->kind == ENTRY_DIRECTORY ? directories : files)
          .push_back({e, std::move(full), std::move(normal), {}});
    }
    if (!find_sharers(files, directories)) return -1;
    ChangedFiles changed = find_changed(files, root_);
    for (size_t i = 0; i < files.size(); ++i) {
      changed.said[i].deliver();
      drop_item(files[i], changed.changed[i] != 0);
    }
    if (!directories.empty()) drop_directories(directories);
    if (first_error_ != 0) {
      errno = first_error_;
      return -1;
    }
    return removed_;
  }

 private:
  void tell(const std::string &path, int kind, replace_outcome outcome, const char *detail) {
    if (visitor_ != nullptr) visitor_(path.c_str(), kind, outcome, detail, context_);
  }
  void forget(registry_entry *entry) {
    entry_remove_impl(entry);
    product_->modified = 1;
  }
  void failed(const std::string &path, int kind, const std::string &reason, int error) {
    report("Could not delete %s: %s", path.c_str(), reason.c_str());
    tell(path, kind, REPLACE_FAILED, reason.c_str());
    if (first_error_ == 0) first_error_ = error != 0 ? error : EPERM;
  }

  // Which other installed products record the dropped paths, in one search
  // of their records. A product whose manifest cannot be read shares
  // nothing that is known, as for a removal. False when the search
  // failed, for a reason other than an unknown home (where no registry
  // can list another product).
  bool find_sharers(std::vector<Dropped> &files, std::vector<Dropped> &directories) {
    std::vector<Dropped *> asked;
    std::vector<const char *> paths;
    for (auto *list : {&files, &directories})
      for (Dropped &d : *list) {
        asked.push_back(&d);
        paths.push_back(d.normal.c_str());
      }
    if (paths.empty()) return true;
    int found = registry_find_owners_impl(
        paths.data(), paths.size(), product_->details.manifest_file,
        [](size_t index, const char *product, registry_option *option, registry_entry *,
           void *context) {
          Dropped *d = (*static_cast<std::vector<Dropped *> *>(context))[index];
          if (option != nullptr && d->sharer.empty()) d->sharer = product;
        },
        &asked);
    return found >= 0 || errno == ENOENT;
  }

  // The rules that every dropped item meets first; true when one of them
  // settled it.
  // `forgotten` tells whether its record went.
  // `changed` is whether it changed since it was recorded, when known.
  bool settled_by_rules(Dropped &d, bool *forgotten = nullptr, const bool *changed = nullptr) {
    bool ignored;
    if (forgotten == nullptr) forgotten = &ignored;
    *forgotten = false;
    if (recorded_path_leads_anywhere(d.full.c_str(), root_)) {
      static const char kDotDot[] =
          "Not removed: the recorded path has a \"..\" part, which could lead anywhere";
      report("%s: %s", d.full.c_str(), kDotDot);
      tell(d.full, d.entry->kind, REPLACE_REFUSED, kDotDot);
      if (first_error_ == 0) first_error_ = EINVAL;
      return true;
    }
    if (d.entry->preexisting) {
      tell(d.full, d.entry->kind, REPLACE_PREEXISTING, nullptr);
      forget(d.entry);
      *forgotten = true;
      return true;
    }
    if (!d.sharer.empty()) {
      tell(d.full, d.entry->kind, REPLACE_SHARED, d.sharer.c_str());
      forget(d.entry);
      *forgotten = true;
      return true;
    }
    if (changed != nullptr ? *changed : changed_since_recorded(d.entry, d.full)) {
      tell(d.full, d.entry->kind, REPLACE_CHANGED, nullptr);
      return true;
    }
    return false;
  }

  void drop_item(Dropped &d, bool changed) {
    if (settled_by_rules(d, nullptr, &changed)) return;
    if (remover_.remove(d.full.c_str(), false) == TreeRemover::kFailed) {
      failed(d.full, d.entry->kind, remover_.reason(), remover_.error());
      return;
    }
    tell(d.full, d.entry->kind, REPLACE_REMOVED, nullptr);
    forget(d.entry);
    ++removed_;
  }

  // Marks the dropped directories above `normal` as held: something of the
  // product that stays lies below them.
  void hold_ancestors(std::string_view normal) {
    for (size_t cut = normal.rfind('/'); cut != std::string_view::npos && cut > 0;
         cut = normal.rfind('/', cut - 1)) {
      auto found = index_.find(normal.substr(0, cut));
      if (found != index_.end()) holds_[found->second] = true;
    }
  }

  // The dropped directories that an entry of the product lies below, found
  // from each remaining entry's way up. Every entry still recorded by now
  // stays (the new version's, those of other options, the items the rules
  // kept), but for the dropped directories themselves, which are settled
  // deepest first and hold their parents when they stay.
  void find_held(const std::vector<Dropped> &directories) {
    holds_.assign(directories.size(), false);
    index_.reserve(directories.size());
    for (size_t i = 0; i < directories.size(); ++i) {
      index_.emplace(directories[i].normal, i);
      if (is_root_or_above(directories[i].full.c_str(), root_)) holds_[i] = true;
    }
    std::string path;
    for (registry_component *c = product_->components; c != nullptr; c = c->next)
      for (registry_option *o = c->options; o != nullptr; o = o->next)
        for (registry_entry *e = o->entries; e != nullptr; e = e->next) {
          if (e->kind == ENTRY_RPM || e->kind == ENTRY_SCRIPT) continue;
          path = normal_path(full_path_of(product_, e));
          if (e->kind == ENTRY_DIRECTORY) {
            auto self = index_.find(path);
            if (self != index_.end() && directories[self->second].entry == e) continue;
          }
          hold_ancestors(path);
        }
  }

  // Deepest first, so that a directory emptied of its dropped directories
  // can go too.
  void drop_directories(std::vector<Dropped> &directories) {
    find_held(directories);
    std::vector<size_t> depth(directories.size()), order(directories.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
      const std::string &n = directories[i].normal;
      depth[i] = static_cast<size_t>(std::count(n.begin(), n.end(), '/'));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&depth](size_t a, size_t b) { return depth[a] > depth[b]; });
    std::vector<KeptDirectory> kept;
    for (size_t i : order) {
      Dropped &d = directories[i];
      if (holds_[i]) {
        hold_ancestors(d.normal);
        continue;
      }
      bool forgotten_before = false;
      if (settled_by_rules(d, &forgotten_before)) {
        if (!forgotten_before) hold_ancestors(d.normal);
        continue;
      }
      if (remover_.remove(d.full.c_str(), true) != TreeRemover::kFailed) {
        tell(d.full, d.entry->kind, REPLACE_REMOVED, nullptr);
        forget(d.entry);
        ++removed_;
        continue;
      }
      int error = remover_.error();
      if (error != ENOTEMPTY && error != EEXIST) {
        failed(d.full, d.entry->kind, remover_.reason(), error);
        hold_ancestors(d.normal);
        continue;
      }
      // What is in it is not the product's (the user's own files, another
      // product's items): the directory stays for them.
      tell(d.full, d.entry->kind, REPLACE_NOT_EMPTY, nullptr);
      forget(d.entry);
      kept.push_back({d.full, entries_not_in(d.full, {})});
    }
    hand_over_kept_directories(kept, product_->details.manifest_file,
                               [this](const std::string &directory, const std::string &product) {
                                 tell(directory, ENTRY_DIRECTORY, REPLACE_HANDED_OVER,
                                      product.c_str());
                               });
  }

  registry_option *option_;
  const std::unordered_set<const registry_entry *> &current_;
  registry_product *product_;
  const char *root_;
  replace_visitor visitor_;
  void *context_;
  TreeRemover remover_;
  int removed_ = 0;
  int first_error_ = 0;
  // The dropped directories by their normal paths, and which are held.
  std::unordered_map<std::string_view, size_t> index_;
  std::vector<bool> holds_;
};

}  // namespace

int option_begin_replace_impl(registry_option *option) {
  if (option == nullptr) {
    errno = EINVAL;
    return -1;
  }
  option->current = std::make_unique<std::unordered_set<const registry_entry *>>();
  return 0;
}

int entry_mark_current_impl(registry_entry *entry) {
  if (entry == nullptr || entry->option == nullptr || !entry->option->current) {
    errno = EINVAL;
    return -1;
  }
  entry->option->current->insert(entry);
  return 0;
}

int option_finish_replace_impl(registry_option *option, replace_visitor visitor, void *context) {
  if (option == nullptr || !option->current) {
    if (option != nullptr) report("The option's replacement was not begun: nothing is removed");
    errno = EINVAL;
    return -1;
  }
  // Whatever comes of it, the replacement ends here.
  std::unique_ptr<std::unordered_set<const registry_entry *>> current = std::move(option->current);
  registry_product *product = option->component->product;
  // A cut root names another directory: nothing is removed through it.
  if (product->paths_cut) {
    report("Not replacing the items of %s: %s", product->details.name, strerror(ENAMETOOLONG));
    errno = ENAMETOOLONG;
    return -1;
  }
  if (product_check_trust_impl(product, option->component) != 0) return -1;
  return Replacement(option, *current, visitor, context).run();
}

}  // namespace quarvel
