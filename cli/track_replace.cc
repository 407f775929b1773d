// What quarvel track --replace removes, and what it says about it.
#include "cli/track_replace.h"

#include <stdio.h>
#include <sys/stat.h>

#include "cli/common.h"
#include "cli/track_report.h"

namespace quarvel_cli {

namespace {

// The file type that an entry of `kind` records.
mode_t type_of(int kind) {
  switch (kind) {
    case ENTRY_FILE: return S_IFREG;
    case ENTRY_DIRECTORY: return S_IFDIR;
    case ENTRY_SYMLINK: return S_IFLNK;
    case ENTRY_FIFO: return S_IFIFO;
    case ENTRY_DEVICE: return S_IFCHR;
    // Kinds that name no file type, such as ENTRY_RPM and ENTRY_SCRIPT, give 0; report() still
    // counts a removed one with the rest.
    default: return 0;
  }
}

// These words go into json() untranslated, unlike the messages of report(), so a change to one
// changes the output. An outcome with no case here reads as "failed".
const char *outcome_word(int outcome) {
  switch (outcome) {
    case REPLACE_REMOVED: return "removed";
    case REPLACE_CHANGED: return "changed";
    case REPLACE_SHARED: return "shared";
    case REPLACE_PREEXISTING: return "preexisting";
    case REPLACE_NOT_EMPTY: return "not empty";
    case REPLACE_HANDED_OVER: return "handed over";
    case REPLACE_REFUSED: return "refused";
    default: return "failed";
  }
}

}  // namespace

// The first reason that holds wins: a stopped command with status 130 is reported as stopped, not
// as failed. Null means that nothing stands in the way, which is how finish() reads its `why_not`.
const char *why_nothing_is_replaced(int status, bool interrupted, bool complete, bool refused,
                                    bool recorded_any) {
  if (interrupted) return _("the command was stopped");
  if (status != 0) return _("the command failed");
  if (!complete) return _("some directories could not be read");
  if (refused) return _("an item could not be recorded");
  if (!recorded_any) return _("the run made or changed nothing to record");
  return nullptr;
}

bool TrackReplacement::begin(registry_option *option) {
  if (option_begin_replace(option) != 0) return false;  // the library has said why
  begun_ = true;
  return true;
}

// The lookup spans the whole product, so the owning option is compared as well: a path recorded
// under another option, or not recorded, is passed over unmarked.
void TrackReplacement::keep(registry_product *product, registry_option *option,
                            const std::vector<std::string> &paths) {
  for (const std::string &path : paths) {
    registry_entry *entry = product_find_entry(path.c_str(), product);
    if (entry != nullptr && entry_option(entry) == option) entry_mark_current(entry);
  }
}

// Called back by option_finish_replace, with the object that finish() passed as `context`. A null
// `detail` becomes an empty string, as a std::string must not be built from null.
void TrackReplacement::visit(const char *path, int kind, int outcome, const char *detail,
                             void *context) {
  auto *self = static_cast<TrackReplacement *>(context);
  self->items_.push_back({path, kind, outcome, detail != nullptr ? detail : ""});
}

// False means that begin() did not succeed or that the library gave a negative result. Being given
// a reason not to remove is no failure: it is told to the user, and `finished_` stays false, so
// report() prints nothing and json() gives null.
bool TrackReplacement::finish(registry_option *option, const char *why_not) {
  if (!begun_) return false;
  if (why_not != nullptr) {
    complain(_("nothing that the option recorded before was removed: %s"), why_not);
    return true;
  }
  // Set before the call, so that the items visited before a failure are still reported.
  finished_ = true;
  return option_finish_replace(option, visit, this) >= 0;
}

// Within the switch, `break` leads on to the count of what stayed, while `continue` skips it.
// Three removed items, one shared and one handed over thus give 3 removed and 1 staying.
void TrackReplacement::report() const {
  if (!finished_) return;
  std::vector<mode_t> removed;
  size_t stayed = 0;
  for (const Item &item : items_) {
    const char *path = item.path.c_str();
    switch (item.outcome) {
      case REPLACE_REMOVED: removed.push_back(type_of(item.kind)); continue;
      case REPLACE_CHANGED:
        complain(_("kept %s: it changed since it was recorded, so it stays recorded; remove it "
                   "by hand if the new version has no use for it"),
                 path);
        break;
      case REPLACE_SHARED:
        complain(_("kept %s: product %s records it too"), path, item.detail.c_str());
        break;
      case REPLACE_PREEXISTING:
        complain(_("kept %s: it was there before the product was installed"), path);
        break;
      case REPLACE_NOT_EMPTY:
        complain(_("kept %s: it holds what is not the product's"), path);
        break;
      case REPLACE_HANDED_OVER:
        complain(_("product %s records items in %s: the directory is now recorded by it"),
                 item.detail.c_str(), path);
        continue;      // the same directory was counted as kept
      default: break;  // the library has said why
    }
    ++stayed;
  }
  if (removed.empty())
    complain(
        _("removed nothing: the run made or changed every item that the option recorded "
          "before"));
  else
    complain(ngettext("removed %zu item that the option recorded before and the run neither made "
                      "nor changed: %s",
                      "removed %zu items that the option recorded before and the run neither "
                      "made nor changed: %s",
                      removed.size()),
             removed.size(), types_in_words(removed).c_str());
  if (stayed > 0)
    complain(ngettext("%zu such item stays on disk (see above)",
                      "%zu such items stay on disk (see above)", stayed),
             stayed);
}

// Null says that no removal was attempted; an empty array says that one was and no item was
// visited.
nlohmann::ordered_json TrackReplacement::json() const {
  if (!finished_) return nullptr;
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const Item &item : items_) {
    nlohmann::ordered_json one = {{"path", item.path},
                                  {"kind", kind_name(item.kind)},
                                  {"outcome", outcome_word(item.outcome)}};
    // For these two outcomes `detail` holds a product's name, not a reason, hence the separate
    // key.
    if (item.outcome == REPLACE_SHARED || item.outcome == REPLACE_HANDED_OVER)
      one["product"] = item.detail;
    else if (!item.detail.empty())
      one["reason"] = item.detail;
    items.push_back(std::move(one));
  }
  return items;
}

}  // namespace quarvel_cli
