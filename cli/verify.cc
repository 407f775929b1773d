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
// Items are checked as the walk meets them and each file is read once.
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

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"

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

void check_mode(registry_entry *entry, const struct stat &st, Outcome &out) {
  if (entry_attribute(entry, "mode") == nullptr) return;
  if ((st.st_mode & 07777) != (entry_get_mode(entry) & 07777)) out.set(kMode);
}

void check_digest(registry_entry *entry, const char *path, Outcome &out) {
  const unsigned char *recorded = entry_digest(entry);
  // Sixteen zero bytes: registration could not compute a digest, so there is
  // nothing to compare with.
  if (recorded == nullptr || all_zero(recorded)) return;
  char recorded_hex[33];
  memcpy(recorded_hex, digest_to_hex(recorded), sizeof recorded_hex);
  char actual[33];
  if (digest_file(path, actual, 1) != 0)
    out.unknown(kDigest);
  else if (strcmp(actual, recorded_hex) != 0)
    out.set(kDigest);
}

void check_link(registry_entry *entry, const char *path, Outcome &out) {
  const char *dest = entry_attribute(entry, "dest");
  if (dest == nullptr) return;
  std::string recorded = dest;
  char target[4096];
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n < 0) {
    out.unknown(kLink);
    return;
  }
  target[n] = '\0';
  if (recorded != target) out.set(kLink);
}

// Registration writes major() and minor() of the device number.
void check_device(registry_entry *entry, const struct stat &st, Outcome &out) {
  const char *type = entry_attribute(entry, "type");
  if (type != nullptr) {
    bool block = strcmp(type, "block") == 0;
    if (block != S_ISBLK(st.st_mode)) out.set(kDevice);
  }
  long recorded_major = recorded_number(entry, "major");
  long recorded_minor = recorded_number(entry, "minor");
  if ((recorded_major >= 0 && recorded_major != static_cast<long>(major(st.st_rdev))) ||
      (recorded_minor >= 0 && recorded_minor != static_cast<long>(minor(st.st_rdev))))
    out.set(kDevice);
}

Outcome check(registry_entry *entry, int kind, const char *path) {
  Outcome out;
  struct stat st;
  if (lstat(path, &st) != 0) {
    out.missing = true;
    return out;
  }
  if (!same_type(kind, st.st_mode)) {
    out.set(kType);
    return out;
  }
  switch (kind) {
    case ENTRY_FILE:
      check_mode(entry, st, out);
      check_digest(entry, path, out);
      break;
    case ENTRY_DIRECTORY:
    case ENTRY_FIFO:
      check_mode(entry, st, out);
      break;
    case ENTRY_SYMLINK:
      check_link(entry, path, out);
      break;
    case ENTRY_DEVICE:
      check_mode(entry, st, out);
      check_device(entry, st, out);
      break;
    default:
      break;
  }
  return out;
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
      printf("%-7s  %s\n", flags, path);
    }
  };

  for (registry_component *c = product_first_component(product.get()); c; c = component_next(c)) {
    if (selected != nullptr && c != selected) continue;
    // A script's file must be there for the uninstall to run it.
    for (registry_entry *e = component_first_script(c); e; e = entry_next(e)) {
      std::string path = product_script_path(product.get(), entry_path(e));
      report(c, nullptr, path.c_str(), check(e, ENTRY_SCRIPT, path.c_str()), false);
    }
    for (registry_option *o = component_first_option(c); o; o = option_next(o)) {
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        int kind = entry_get_kind(e);
        if (kind == ENTRY_RPM) continue;  // a system package: nothing of it is on record here
        std::string path = kind == ENTRY_SCRIPT
                               ? std::string(product_script_path(product.get(), entry_path(e)))
                               : std::string(entry_path(e));
        report(c, o, path.c_str(), check(e, kind, path.c_str()), entry_is_config(e) != 0);
      }
    }
  }

  if (as_json) {
    print_json({{"product", product.details().name},
                {"checked", checked},
                {"changed", changed},
                {"missing", missing},
                {"config_changed", config_changed},
                {"differences", differences}});
  } else {
    for (const auto &[flags, path] : configs) printf("%-7s c %s\n", flags.c_str(), path.c_str());
    printf("%zu items checked, %zu changed, %zu missing", checked, changed, missing);
    if (config_changed > 0)
      printf(config_changed == 1 ? ", %zu configuration file changed"
                                 : ", %zu configuration files changed",
             config_changed);
    putchar('\n');
  }
  return changed + missing == 0 ? 0 : 1;
}

}  // namespace quarvel_cli
