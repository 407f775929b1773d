// quarvel track: records what an installer command puts in the product's
// root (and in the directories the user asks to watch), and only what the
// command's own processes did.
//
// The command runs under tracing (cli/trace.h): every path that one of its
// processes created, opened for writing, renamed, linked, removed or
// changed the mode of is noted with whether something was there at the
// first call that named it; an item of the user's is copied then, before
// the call runs (cli/track_originals.h). After the command has ended, one
// look at each noted path decides (cli/track_settle.cc):
//   - made by the command and still there: an installed item, recorded;
//   - there before and changed or replaced: the user's item, which the
//     installer changed. It is recorded with the "preexisting" mark and its
//     copy as it was, which the removal puts back, unless this product
//     already records it as its own (a reinstall) or another product does;
//   - there before and gone: reported as deleted; the user's is recorded as
//     gone with its copy, and the product's own record goes (an upgrade
//     that no longer ships it);
//   - made and removed again, or there before and unchanged: nothing.
// What lies outside the root and the watched directories is never recorded;
// it is listed at the end, and so is a program's own state (its caches,
// logs and lock files). A directory renamed into the root brings what the
// command made inside it under its old name, so that subtree is walked.
//
// Where tracing is impossible, or with --snapshot, the root and the
// watched directories are compared before and after instead: two walks
// that cost what `find` costs, and that cannot tell the command's writes
// from another program's.
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/digests.h"
#include "cli/trace.h"
#include "cli/track_holders.h"
#include "cli/track_originals.h"
#include "cli/track_replace.h"
#include "cli/track_report.h"
#include "cli/track_settle.h"
#include "cli/track_tree.h"
#include "registry/api.h"
#include "registry/locations.h"
#include "registry/originals.h"
#include "support/paths.h"
#include "support/resources.h"

namespace quarvel_cli {

namespace {

// ---- Recording and reporting -------------------------------------------------

// Which of the items that were there before are recorded as the product's
// own: those this product already records as its own (a reinstall or an
// upgrade) and those another installed product records as its own (kept
// until the last of them goes). The rest are the user's, also one that
// another product records as the user's (a shell profile that both
// installers appended to): taken for a product's, it would be deleted
// with the last of them.
void settle_ownership(registry_product *product, std::vector<Found> &items) {
  std::vector<size_t> asked;
  std::vector<const char *> paths;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].existed) continue;
    if (registry_entry *held = product_find_entry(items[i].path.c_str(), product)) {
      items[i].existed = entry_is_preexisting(held) != 0;
      continue;
    }
    // One of the product's own items that the command moved aside (an
    // upgrade keeping the old file as a backup) stays the product's.
    if (!items[i].moved_from.empty()) {
      registry_entry *held = product_find_entry(items[i].moved_from.c_str(), product);
      if (held != nullptr && entry_is_preexisting(held) == 0) {
        items[i].existed = false;
        continue;
      }
    }
    asked.push_back(i);
    paths.push_back(items[i].path.c_str());
  }
  // Only what stays the user's is said to be moved in by the command.
  auto settled = [&items] {
    for (Found &item : items) item.moved_in = item.moved_in && item.existed;
  };
  if (paths.empty()) return settled();
  struct Ask {
    std::vector<Found> *items;
    const std::vector<size_t> *asked;
  } ask{&items, &asked};
  registry_find_owners(
      paths.data(), paths.size(), product_get_details(product)->manifest_file,
      [](size_t index, const char *, registry_option *option, registry_entry *entry,
         void *context) {
        auto *a = static_cast<Ask *>(context);
        if (option != nullptr && entry != nullptr && entry_is_preexisting(entry) == 0)
          (*a->items)[(*a->asked)[index]].existed = false;
      },
      &ask);
  settled();
}

// Of the deleted `paths`, those that another installed product records as
// its own, each with the registry name of the first such product: the
// copy kept of one is that product's item, not the user's.
std::unordered_map<std::string, std::string> owned_by_others(
    registry_product *product, const std::vector<std::string> &paths) {
  std::unordered_map<std::string, std::string> owners;
  if (paths.empty()) return owners;
  std::vector<const char *> asked;
  asked.reserve(paths.size());
  for (const std::string &path : paths) asked.push_back(path.c_str());
  struct Ask {
    const std::vector<std::string> *paths;
    std::unordered_map<std::string, std::string> *owners;
  } ask{&paths, &owners};
  registry_find_owners(
      asked.data(), asked.size(), product_get_details(product)->manifest_file,
      [](size_t index, const char *name, registry_option *option, registry_entry *entry,
         void *context) {
        auto *a = static_cast<Ask *>(context);
        if (option != nullptr && entry != nullptr && entry_is_preexisting(entry) == 0)
          a->owners->emplace((*a->paths)[index], name);
      },
      &ask);
  return owners;
}

// Whether this product records any of `paths`.
bool records_any(registry_product *product, const std::vector<std::string> &paths) {
  for (const std::string &path : paths)
    if (product_find_entry(path.c_str(), product) != nullptr) return true;
  return false;
}

// The records of the items that are gone (an upgrade that no longer ships
// a file deleted it): they go too, so that the product records what it
// has. How many paths lost a record.
size_t forget_deleted(registry_product *product, const std::vector<std::string> &deleted) {
  size_t forgotten = 0;
  for (const std::string &path : deleted) {
    bool any = false;
    while (registry_entry *entry = product_find_entry(path.c_str(), product)) {
      if (entry_remove(entry) != 0) break;
      any = true;
    }
    if (any) ++forgotten;
  }
  return forgotten;
}

// Whether `path` matches one of the --config patterns: taken against the
// path below the root for an item there, else against the whole path; a
// '*' matches across slashes ("etc/*" takes all below etc).
bool is_config(const std::string &path, const std::string &root,
               const std::vector<std::string> &patterns) {
  if (patterns.empty()) return false;
  std::string below = inside(path, root) ? path.substr(root.size() + 1) : path;
  for (const std::string &pattern : patterns)
    if (fnmatch(pattern.c_str(), below.c_str(), 0) == 0 ||
        fnmatch(pattern.c_str(), path.c_str(), 0) == 0)
      return true;
  return false;
}

}  // namespace

int track_installation(const TrackArguments &args) {
  Product product(args.product);
  if (!product) return 1;
  // A wrong name must not cost an installation that then cannot be recorded.
  registry_component *component = find_component(product, args.component);
  if (component == nullptr || find_option(component, args.option) == nullptr) return 1;
  std::string root = quarvel::clean_path(product.details().root);
  std::string name = product.details().name;
  // Nor may a product that the recording would then refuse to change.
  if (product_check_trust(product.get(), nullptr) != 0) {
    complain(_("%s was not changed"), name.c_str());
    return 1;
  }
  std::vector<Top> tops = tops_of(root, args.watch);
  // The registry's own files are never an installer's items: the product's
  // ".manifest" and the user's "~/.zubo" (where a `quarvel register` or
  // `quarvel deploy` inside the command writes).
  std::vector<std::string> skip{quarvel::manifest_directory(root.c_str())};
  if (const char *home = getenv("HOME"); home != nullptr && home[0] == '/')
    skip.push_back(quarvel::clean_path(quarvel::zubo_directory(home)));
  for (size_t i = 0, n = skip.size(); i < n; ++i) {
    if (char *real = realpath(skip[i].c_str(), nullptr)) {
      if (skip[i] != real) skip.push_back(real);
      free(real);
    }
  }

  // A program's own state is not the user's nor the product's; and what
  // the user had, the command first changes at a traced call, where it is
  // copied.
  ProgramState state = ProgramState::of_user();
  std::optional<StagingArea> staging;
  std::optional<Keeping> keeping;
  if (!args.snapshot) {
    staging.emplace(root);
    if (staging->ready()) {
      std::vector<std::string> real_tops;
      for (const Top &top : tops) real_tops.push_back(top.real);
      keeping.emplace(*staging, std::move(real_tops), skip, state,
                      own_items(product.get(), tops));
    }
  }

  Command command{args.command, args.json};
  int status = 0;
  bool traced = false;
  bool interrupted = false;  // the tracing stopped before the command ended
  Findings findings;
  if (!args.snapshot) {
    TraceResult result;
    std::string why;
    TraceOptions options{args.wait, keeping ? &*keeping : nullptr, {}};
    for (const Top &top : tops) options.tops.push_back(top.real);
    struct timespec started = run_start_time();
    if (trace_command(command, options, result, why) == TraceOutcome::kTraced) {
      traced = true;
      status = result.interrupted != 0 ? 128 + result.interrupted : result.status;
      interrupted = result.interrupted != 0;
      report_left_running(result);
      findings = settle_traced(tops, skip, started, result);
    } else {
      complain(_("cannot trace the command (%s); comparing the root and the watched directories "
                 "before and after instead, which also takes in what other programs write "
                 "there meanwhile"),
               why.c_str());
    }
  }
  if (!traced) findings = compare(tops, skip, command, status);
  take_out_state(findings, state);

  if (!interrupted) report_command_end(status, findings.items.size());

  bool refused = false;
  int closed = 0;
  size_t forgotten = 0;
  bool replaced = true;
  TrackReplacement replacement;
  if (!findings.items.empty() || !findings.originals.empty() ||
      records_any(product.get(), findings.deleted) || args.replace || args.version) {
    // The command may have changed the product itself (an installer that
    // calls quarvel register): the lock reads it afresh then, so the
    // component and option are looked up again.
    if (product.lock_for_change() != 0) return 1;
    component = find_component(product, args.component);
    if (component == nullptr) return 1;
    registry_option *option = find_option(component, args.option);
    if (option == nullptr) return 1;
    if (args.replace && !replacement.begin(option)) return 1;
    settle_ownership(product.get(), findings.items);
    add_holding_directories(findings.items, tops, product.get());
    // Every item is looked at here (an lstat, and the digest of a file), on
    // every core first, as that is the long part, and with them the copies
    // of the user's items that are kept, which the library would read one
    // at a time; the records are made from what was seen.
    std::vector<Original *> copies = copies_to_read(findings);
    // The directory of originals, judged once for all the copies that go
    // in (as the lock judged it, after the command).
    std::string originals =
        copies.empty() ? std::string() : quarvel::originals_staging_dir(root.c_str());
    size_t items = findings.items.size();
    RecordingProgress progress(items + copies.size());
    std::vector<Examined> seen = examine_files(
        items + copies.size(),
        [&](size_t k) {
          return k < items ? findings.items[k].path.c_str() : copies[k - items]->copy.c_str();
        },
        [&progress](size_t done) { progress.step(done); },
        [items](size_t k) { return k >= items; });
    progress.erase();
    for (size_t k = 0; k < copies.size(); ++k) {
      char text[33];
      if (const char *digest = seen[items + k].digest_text(text)) copies[k]->md5 = digest;
    }
    for (size_t i = 0; i < items; ++i) {
      const Found &item = findings.items[i];
      char text[33];
      struct stat st;
      const Examined &examined = seen[i];
      if (item.existed &&
          keep_as_it_was(option, item.path, findings, examined.digest_text(text), originals)) {
        findings.items[i].recorded = true;
        continue;
      }
      registry_entry *entry =
          record_item(option, item.path.c_str(), args.record_mode, examined.digest_text(text),
                      examined.seen(st), examined.stamp);
      if (entry == nullptr) {
        refused = true;
        continue;
      }
      entry_set_preexisting(entry, item.existed ? 1 : 0);
      // Only what it holds brought it here: its removal has nothing to say.
      quarvel::entry_set_untouched_impl(entry, item.untouched ? 1 : 0);
      // A user's item moved away from its name goes back there on removal.
      if (item.existed && !item.moved_from.empty())
        quarvel::entry_set_moved_from_impl(entry, item.moved_from.c_str());
      // A name it made for the user's item (a link, a move): its removal
      // says so, not that the installer changed the item.
      quarvel::entry_set_moved_in_impl(entry, item.existed && item.moved_in ? 1 : 0);
      if (item.type == S_IFREG && is_config(item.path, root, args.config)) entry_set_config(entry, 1);
      findings.items[i].recorded = true;
    }
    // A deleted item of the user's is recorded as gone, with its original;
    // the product's own goes from the records.
    // One that another product records as its own is kept as that
    // product's, so that the copy does not outlive every product's record.
    std::unordered_map<std::string, std::string> owners =
        owned_by_others(product.get(), findings.deleted);
    std::vector<std::string> forget;
    for (const std::string &path : findings.deleted) {
      registry_entry *held = product_find_entry(path.c_str(), product.get());
      bool own = held != nullptr && entry_is_preexisting(held) == 0;
      auto owner = owners.find(path);
      if (!own && keep_as_it_was(option, path, findings, nullptr, originals,
                                 owner != owners.end() ? owner->second.c_str() : nullptr))
        continue;
      // An original kept by an earlier run is never dropped.
      if (held == nullptr || own || entry_has_original(held) == 0) forget.push_back(path);
    }
    forgotten = forget_deleted(product.get(), forget);
    if (args.replace) {
      replacement.keep(product.get(), option, findings.unchanged);
      replaced =
          replacement.finish(option, why_nothing_is_replaced(status, interrupted, findings.complete,
                                                             refused, !findings.items.empty()));
    }
    if (args.version && status == 0 && !interrupted)
      component_set_version(component, args.version->c_str());
    closed = product.close();
  }
  report_summary(findings, traced, root);
  if (forgotten > 0)
    complain(ngettext("%zu deleted item was the product's: its record is gone too",
                      "%zu deleted items were the product's: their records are gone too",
                      forgotten),
             forgotten);
  replacement.report();
  if (args.json) print_findings(name, findings, status, traced, replacement.json());
  if (!findings.complete)
    complain(_("some directories could not be read: what lies in them is not recorded"));
  if (interrupted) return status;
  if (refused || closed != 0 || !findings.complete || !replaced) return 1;
  return status;
}

namespace {

// Where the installer command begins in argv: after "--", or at the fourth
// word that is neither an option nor an option's value. Everything from
// there on is the command's, even words that look like quarvel's options.
// argc when there is none.
int track_command_start(int argc, char **argv) {
  int positional = 0;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") return i;
    if (word.size() > 1 && word[0] == '-') {
      if (word == "--watch" || word == "--config" || word == "--version")
        ++i;  // its value is quarvel's
      continue;
    }
    if (++positional == 4) return i;
  }
  return argc;
}

// CLI11 knows only quarvel's own arguments: the usage line also names the
// command that follows them.
class TrackFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App *app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    size_t end = usage.find_last_not_of('\n') + 1;
    return usage.insert(end, " [--] COMMAND [ARG...]");
  }
};

}  // namespace

int split_track_command(int argc, char **argv, std::vector<std::string> &command) {
  if (argc <= 1 || std::string(argv[1]) != "track") return argc;
  int start = track_command_start(argc, argv);
  int first = start < argc && std::string(argv[start]) == "--" ? start + 1 : start;
  for (int i = first; i < argc; ++i) command.emplace_back(argv[i]);
  return start;
}

void add_track_command(CLI::App &app, int &status, const std::vector<std::string> &command) {
  auto args = std::make_shared<TrackArguments>();
  CLI::App *track = app.add_subcommand(
      "track", "Run an installer command and record what it puts in the root and watched "
               "directories.");
  track->add_option("product", args->product, "Product name or manifest path.")->required();
  track->add_option("component", args->component, "Component name.")->required();
  track->add_option("option", args->option, "Option name.")->required();
  track->add_option("--watch", args->watch,
                    "Also record what the command creates in this directory (repeatable).")
      ->allow_extra_args(false);  // one directory per --watch, so the product follows
  track->add_flag("--snapshot", args->snapshot,
                  "Compare the root and watched directories before and after the command "
                  "instead of tracing it.");
  track->add_flag("--json", args->json, "Print what was recorded and seen as JSON.");
  track->add_flag("--wait", args->wait,
                  "Wait for the processes that the command leaves running, and record what "
                  "they make.");
  track->add_option("--config", args->config,
                    "Files whose path (below the root, or whole) matches this pattern are "
                    "configuration (repeatable).")
      ->allow_extra_args(false);
  add_mode_flags(track, args->record_mode);
  track->add_flag("--replace", args->replace,
                  "After a run that succeeded, remove what the option recorded before and the "
                  "run neither made nor changed.");
  track->add_option("--version", args->version,
                    "Set the component's version to this after a run that succeeded.");
  track->formatter(std::make_shared<TrackFormatter>());
  track->footer("COMMAND [ARG...] follows the option name (or \"--\") and runs as given: its "
                "words are its own, even those that look like quarvel's options.");
  track->callback([args, &status, &command] {
    if (command.empty()) {
      complain(_("track needs the command to run, after the option name"));
      status = kUsageError;
      return;
    }
    args->command = command;
    status = track_installation(*args);
  });
}

}  // namespace quarvel_cli
