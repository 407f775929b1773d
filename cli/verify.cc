// verify: every recorded item against the disk, in the spirit of rpm -V.
//
// One line per item that differs: a flags column of five characters, then
// the full path. Each position is a test; "." means it passed or does not
// apply, "?" that it could not be carried out:
//
//   F  file type (a file that is now a directory, ...)
//   M  permission bits, where a "mode" was recorded (not for links)
//   5  digest of a file's content, where one was recorded; computed as
//      registration computes it, so a gzip-compressed file compares by its
//      decompressed content
//   D  device type or numbers
//   L  target of a symbolic link, where one was recorded
//
// An item that is gone shows "missing" in place of the flags. When the type
// differs the other tests are not made: they would compare unlike things.
// Each file is read once.
//
// What the records say is gathered first, in walk order, by this thread
// alone (the accessors are not for several threads at once). The checks
// then run on every core, each item on one thread that touches only the
// disk and its own result, and the results are printed in walk order as
// they come in; a library message about an item (a file that cannot be
// read) is held with its result and printed just before it, where a run on
// one thread would print it.
//
// Configuration files that changed are expected to (the user edits them):
// they are listed apart, after the rest, with a "c" between the flags and
// the path, and do not make the status 1 by themselves.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal.h"
#include "cli/workers.h"
#include "support/paths.h"
#include "support/text.h"

using json = nlohmann::ordered_json;

namespace quarvel_cli {

namespace {

constexpr size_t kFlagCount = 5;
enum Flag { kType, kMode, kDigest, kDevice, kLink };
constexpr char kLetters[kFlagCount + 1] = "FM5DL";

struct Outcome {
  bool missing = false;
  char flags[kFlagCount + 1] = ".....";
  bool differs() const { return missing || strcmp(flags, ".....") != 0; }
  void set(Flag flag) { flags[flag] = kLetters[flag]; }
  void unknown(Flag flag) { flags[flag] = '?'; }
};

bool same_type(int kind, mode_t mode) {
  switch (kind) {
    case ENTRY_FILE: return S_ISREG(mode);
    case ENTRY_DIRECTORY: return S_ISDIR(mode);
    case ENTRY_SYMLINK: return S_ISLNK(mode);
    case ENTRY_DEVICE: return S_ISBLK(mode) || S_ISCHR(mode);
    case ENTRY_FIFO: return S_ISFIFO(mode);
    case ENTRY_SCRIPT: return S_ISREG(mode);
    default: return true;  // an element of an unknown name: only its presence is known
  }
}

bool all_zero(const unsigned char *digest) {
  for (int i = 0; i < 16; ++i)
    if (digest[i] != 0) return false;
  return true;
}

// A recorded decimal number, or -1 when it is absent or not a number.
long recorded_number(registry_entry *entry, const char *name) {
  const char *text = entry_attribute(entry, name);
  if (text == nullptr || *text == '\0') return -1;
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  return *end == '\0' ? value : -1;
}

// One item to check: where it is, and what its record says.
struct Item {
  registry_component *component;
  registry_option *option;  // null for a component's own script
  std::string path;
  int kind;
  bool config;
  std::optional<mode_t> mode;                // a "mode" was recorded
  std::string digest;                        // hex, empty when none to compare
  std::optional<std::string> link_target;    // a "dest" was recorded
  std::optional<bool> block;                 // a device "type" was recorded
  long major = -1, minor = -1;               // -1: not recorded
};

Item read_item(registry_component *c, registry_option *o, registry_entry *e, int kind,
               std::string path, bool config) {
  Item item{c, o, std::move(path), kind, config, {}, {}, {}, {}};
  if (entry_attribute(e, "mode") != nullptr) item.mode = entry_get_mode(e);
  const unsigned char *recorded = entry_digest(e);
  // Sixteen zero bytes: registration could not compute a digest, so there is
  // nothing to compare with.
  if (kind == ENTRY_FILE && recorded != nullptr && !all_zero(recorded))
    item.digest = digest_to_hex(recorded);
  if (kind == ENTRY_SYMLINK) {
    if (const char *dest = entry_attribute(e, "dest")) item.link_target = dest;
  }
  if (kind == ENTRY_DEVICE) {
    if (const char *type = entry_attribute(e, "type")) item.block = strcmp(type, "block") == 0;
    item.major = recorded_number(e, "major");
    item.minor = recorded_number(e, "minor");
  }
  return item;
}

void check_mode(const Item &item, const struct stat &st, Outcome &out) {
  if (item.mode && (st.st_mode & 07777) != (*item.mode & 07777)) out.set(kMode);
}

void check_digest(const Item &item, Outcome &out) {
  if (item.digest.empty()) return;
  char actual[33];
  if (digest_file(item.path.c_str(), actual, 1) != 0)
    out.unknown(kDigest);
  else if (item.digest != actual)
    out.set(kDigest);
}

void check_link(const Item &item, Outcome &out) {
  if (!item.link_target) return;
  std::string target;
  if (!quarvel::read_link(item.path, target))
    out.unknown(kLink);
  else if (*item.link_target != target)
    out.set(kLink);
}

// Registration writes major() and minor() of the device number.
void check_device(const Item &item, const struct stat &st, Outcome &out) {
  if (item.block && *item.block != S_ISBLK(st.st_mode)) out.set(kDevice);
  if ((item.major >= 0 && item.major != static_cast<long>(major(st.st_rdev))) ||
      (item.minor >= 0 && item.minor != static_cast<long>(minor(st.st_rdev))))
    out.set(kDevice);
}

Outcome check(const Item &item) {
  Outcome out;
  struct stat st;
  if (lstat(item.path.c_str(), &st) != 0) {
    // Recorded as gone, an item is as recorded when nothing is there.
    out.missing = item.kind != ENTRY_GONE;
    return out;
  }
  if (item.kind == ENTRY_GONE) {
    out.set(kType);
    return out;
  }
  if (!same_type(item.kind, st.st_mode)) {
    out.set(kType);
    return out;
  }
  switch (item.kind) {
    case ENTRY_FILE:
      check_mode(item, st, out);
      check_digest(item, out);
      break;
    case ENTRY_DIRECTORY:
    case ENTRY_FIFO:
      check_mode(item, st, out);
      break;
    case ENTRY_SYMLINK:
      check_link(item, out);
      break;
    case ENTRY_DEVICE:
      check_mode(item, st, out);
      check_device(item, st, out);
      break;
    default:
      break;
  }
  return out;
}

// The checks of `items`, on as many threads as there are cores, handed to
// `report` in the items' order as soon as each one and all before it are
// done, each with the library's messages about it.
template <typename Report>
void check_all(const std::vector<Item> &items, Report report) {
  struct Result {
    Outcome outcome;
    std::string messages;
  };
  std::vector<Result> results(items.size());
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[items.size()]);
  for (size_t i = 0; i < items.size(); ++i) done[i].store(false, std::memory_order_relaxed);
  std::atomic<size_t> next{0};

  // An item's end wakes the reader only when it waits for that item: a
  // lock and a wake-up for each of 100,000 items of 1 KiB were an eighth of
  // verify's time.
  auto work = [&] {
    HeldMessages held;
    for (size_t i; (i = next.fetch_add(1)) < items.size();) {
      results[i].outcome = check(items[i]);
      results[i].messages = held.take();
      done[i].store(true, std::memory_order_release);
      done[i].notify_one();
    }
  };
  std::vector<std::thread> threads = start_workers(items.size(), work);

  for (size_t i = 0; i < items.size(); ++i) {
    done[i].wait(false, std::memory_order_acquire);
    if (!results[i].messages.empty()) terminal().err_text(results[i].messages);
    report(items[i], results[i].outcome);
  }
  for (std::thread &thread : threads) thread.join();
}

}  // namespace

int verify_product(const std::string &name, const std::optional<std::string> &only,
                   bool as_json) {
  Product product(name);
  if (!product) return 1;
  product.warn_if_unsafe();
  registry_component *selected = nullptr;
  if (only && (selected = find_component(product, *only)) == nullptr) return 1;

  size_t checked = 0, changed = 0, missing = 0, config_changed = 0;
  json differences = json::array();
  std::vector<std::pair<std::string, std::string>> configs;  // flags, path
  auto report = [&](registry_component *c, registry_option *o, const char *path,
                    const Outcome &out, bool config) {
    ++checked;
    if (!out.differs()) return;
    config = config && !out.missing;
    if (out.missing)
      ++missing;
    else if (config)
      ++config_changed;
    else
      ++changed;
    const char *flags = out.missing ? "missing" : out.flags;
    if (as_json) {
      json difference = {{"path", path},
                         {"flags", flags},
                         {"component", component_name(c)},
                         {"option", o != nullptr ? json(option_name(o)) : json(nullptr)}};
      if (config) difference["config"] = true;
      differences.push_back(std::move(difference));
    } else if (config) {
      configs.emplace_back(flags, path);
    } else {
      // Escaped as a listing's field: one line per item, whatever the name holds.
      terminal().out("%-7s  %s\n", flags, escape_field(path).c_str());
    }
  };

  std::vector<Item> items;
  for (registry_component *c = product_first_component(product.get()); c; c = component_next(c)) {
    if (selected != nullptr && c != selected) continue;
    // A script's file must be there for the uninstall to run it.
    for (registry_entry *e = component_first_script(c); e; e = entry_next(e))
      items.push_back(read_item(c, nullptr, e, ENTRY_SCRIPT,
                                product_script_path(product.get(), entry_path(e)), false));
    for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        int kind = entry_get_kind(e);
        if (kind == ENTRY_RPM) continue;  // a system package: nothing of it is on record here
        std::string path = kind == ENTRY_SCRIPT
                               ? std::string(product_script_path(product.get(), entry_path(e)))
                               : std::string(entry_path(e));
        items.push_back(read_item(c, o, e, kind, std::move(path), entry_is_config(e) != 0));
      }
    }
  }
  check_all(items, [&](const Item &item, const Outcome &out) {
    report(item.component, item.option, item.path.c_str(), out, item.config);
  });

  if (as_json) {
    print_json({{"product", product.details().name},
                {"checked", checked},
                {"changed", changed},
                {"missing", missing},
                {"config_changed", config_changed},
                {"differences", differences}});
  } else {
    for (const auto &[flags, path] : configs)
      terminal().out("%-7s c %s\n", flags.c_str(), escape_field(path).c_str());
    // One plural form per count: a language may inflect each part by its
    // own number ("1 modifié, 2 manquants").
    std::string total =
        quarvel::formatted(ngettext("%zu item checked", "%zu items checked", checked), checked);
    total += quarvel::formatted(ngettext(", %zu changed", ", %zu changed", changed), changed);
    total += quarvel::formatted(ngettext(", %zu missing", ", %zu missing", missing), missing);
    if (config_changed > 0)
      total += quarvel::formatted(ngettext(", %zu configuration file changed",
                                           ", %zu configuration files changed", config_changed),
                                  config_changed);
    terminal().out_text(total + '\n');
  }
  return changed + missing == 0 ? 0 : 1;
}

void add_verify_command(CLI::App &app, int &status) {
  auto args = std::make_shared<ProductArguments>();
  CLI::App *verify =
      app.add_subcommand("verify", "Check every recorded item of a product against the disk.");
  add_product_arguments(verify, *args, "Only the items of this component.");
  verify->callback([args, &status] {
    status = verify_product(args->product, args->given_component(), args->json);
  });
}

}  // namespace quarvel_cli
