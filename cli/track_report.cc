// What quarvel track says when it has recorded: one summary on standard
// error (by kind, the user's items it changed, what it deleted, where it
// wrote outside the root), and with --json one object on standard output.
#include "cli/track_report.h"

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/common.h"
#include "cli/terminal.h"
#include "support/paths.h"
#include "support/text.h"

using json = nlohmann::ordered_json;

namespace quarvel_cli {

// True only for what lies strictly below `top`; `top` itself is left to at_or_inside. Comparing
// the prefix alone would take "/opt/apple" for a part of "/opt/app", so the byte after the prefix
// must be a slash. The size test comes first because it keeps path[top.size()] within the string.
bool inside(const std::string &path, const std::string &top) {
  // "/" already ends in the slash that the general test looks for after the prefix: for "/etc"
  // that test would read the 'e' and say no. Here each path longer than "/" is inside.
  if (top == "/") return path.size() > 1;
  return path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
         path[top.size()] == '/';
}

bool at_or_inside(const std::string &path, const std::string &top) {
  return path == top || inside(path, top);
}

// Plain byte order would put "/a-b" between "/a" and "/a/c", since '-' is less than '/'. Here the
// order is "/a", "/a/c", "/a-b", so that a directory and its contents stay in one unbroken run,
// which report_where_outside needs for its grouping.
bool tree_order(const std::string &a, const std::string &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    // A plain char may be signed, and then the bytes of UTF-8 names, which are above 127, would
    // sort before ASCII.
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  // One path is the start of the other, or they are equal. The shorter goes first, which puts a
  // directory before its contents; equal paths give false, as std::sort requires of an order.
  return a.size() < b.size();
}

// Whether to show anything is settled once, here: fewer than 1000 items, or standard error that is
// not a terminal, make each later step() return at once.
RecordingProgress::RecordingProgress(size_t total)
    : total_(total), shown_(total >= 1000 && terminal().err_is_terminal()) {}

// May be called for every item, since the time decides whether to draw: after a line drawn at 5000
// ms, a call at 5060 ms draws nothing and one at 5100 ms draws again. The last count may therefore
// never appear.
void RecordingProgress::step(size_t done) {
  if (!shown_) return;
  struct timespec now;
  // The monotonic clock, because a wall clock set back during the run would stop the redrawing
  // until it had caught up.
  clock_gettime(CLOCK_MONOTONIC, &now);
  long ms = now.tv_sec * 1000 + now.tv_nsec / 1000000;
  if (ms - drawn_ < 100) return;
  drawn_ = ms;
  terminal().progress("quarvel: " +
                      quarvel::formatted(_("recording %zu of %zu items"), done, total_));
  drawn_any_ = true;
}

// Does nothing when no line is drawn, so that the destructor may call it again after an explicit
// call. A later step() can draw the line anew.
void RecordingProgress::erase() {
  if (drawn_any_) terminal().end_progress();
  drawn_any_ = false;
}

namespace {

// Expects only the file type bits (the mode masked with S_IFMT); with permission bits left in, no
// case would match and the answer would be "other". The words go into the JSON report, so unlike
// the texts on standard error they are not translated.
const char *type_word(mode_t type) {
  switch (type) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symlink";
    case S_IFBLK:
    case S_IFCHR: return "device";
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    default: return "other";
  }
}

// Paths on standard error, under a line that says what they are: each in
// full when they are few, else counted by directory (or by the groups in
// `by_group`), the largest groups first.
void list_paths(const std::vector<std::string> &outside,
                const std::map<std::string, size_t> *by_group = nullptr) {
  // Ten paths are still listed one by one; from eleven on they are counted in groups, and at most
  // eight groups get a line.
  constexpr size_t kInFull = 10, kGroups = 8;
  if (outside.size() <= kInFull) {
    for (const std::string &p : outside) terminal().err("  %s\n", escape_report(p).c_str());
    return;
  }
  std::map<std::string, size_t> by_directory;
  // With `by_group` given, the counts come from it alone, and `outside` serves only to decide
  // whether the list is short enough to print in full.
  if (by_group != nullptr)
    by_directory = *by_group;
  else
    for (const std::string &p : outside) ++by_directory[quarvel::directory_of(p)];
  std::vector<std::pair<std::string, size_t>> groups(by_directory.begin(), by_directory.end());
  // The map hands the groups over sorted by name, and the stable sort keeps that order among
  // groups of equal size, so the same findings print the same lines.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  for (size_t i = 0; i < groups.size() && i < kGroups; ++i)
    terminal().err("  %6zu  %s/\n", groups[i].second, escape_report(groups[i].first).c_str());
  if (groups.size() > kGroups) {
    // Counts the paths in the groups not shown, not the groups: with ten groups whose last two
    // hold 3 and 1 paths, the line says 4 more paths in 2 other directories. The plural form
    // follows the paths.
    size_t rest = 0;
    for (size_t i = kGroups; i < groups.size(); ++i) rest += groups[i].second;
    terminal().err_text(
        "  " +
        quarvel::formatted(
            ngettext("and %zu more path in %zu other directories (--json lists every path)",
                     "and %zu more paths in %zu other directories (--json lists every path)", rest),
            rest, groups.size() - kGroups) +
        "\n");
  }
}

void report_outside(const std::vector<std::string> &outside) {
  if (outside.empty()) return;
  complain(ngettext("the command wrote %zu path outside the root and the watched directories; "
                    "it is not recorded:",
                    "the command wrote %zu paths outside the root and the watched directories; "
                    "they are not recorded:",
                    outside.size()),
           outside.size());
  list_paths(outside);
}

// A program's caches, logs and lock files, which are neither the user's
// nor the product's.
void report_state(const std::vector<std::string> &state,
                  const std::map<std::string, size_t> &by_place) {
  if (state.empty()) return;
  complain(ngettext("%zu path is a program's own state (a cache, a log or a lock file); it is "
                    "not recorded, and the uninstaller neither removes nor puts it back:",
                    "%zu paths are programs' own state (caches, logs, lock files); they are not "
                    "recorded, and the uninstaller neither removes nor puts them back:",
                    state.size()),
           state.size());
  list_paths(state, &by_place);
}

}  // namespace

// Says nothing for status 0. A status above 128 is read by the shell's convention as 128 plus the
// signal's number, so 137 is reported as signal 9, and 128 itself still as a plain status.
void report_command_end(int status, size_t found) {
  if (status > 128) {
    int signal_number = status - 128;
    if (found == 0)
      complain(_("the command was ended by signal %d; it left nothing new to record"),
               signal_number);
    else
      complain(_("the command was ended by signal %d; what it left is recorded all the same, so "
                 "that it can be removed (%zu items)"),
               signal_number, found);
  } else if (status != 0) {
    if (found == 0)
      complain(_("the command ended with status %d; it left nothing new to record"), status);
    else
      complain(_("the command ended with status %d; what it left is recorded all the same, so "
                 "that it can be removed (%zu items)"),
               status, found);
  }
}

// The order of the words is that of the enum, whatever the order of `types`: a FIFO and then two
// regular files still give "2 files, 1 FIFO". Kinds that do not occur are left out, and an empty
// list gives an empty string. Like type_word, it needs types without permission bits.
std::string types_in_words(const std::vector<mode_t> &types) {
  // kKinds must stay last: it is the size of the array of counts and the bound of the loop that
  // puts the words together.
  enum { kFile, kDirectory, kLink, kFifo, kDevice, kOther, kKinds };
  size_t count[kKinds] = {};
  for (mode_t type : types) {
    switch (type) {
      case S_IFREG: ++count[kFile]; break;
      case S_IFDIR: ++count[kDirectory]; break;
      case S_IFLNK: ++count[kLink]; break;
      case S_IFIFO: ++count[kFifo]; break;
      case S_IFBLK:
      case S_IFCHR: ++count[kDevice]; break;
      // Sockets are counted here among the other items, though type_word has a word of its own for
      // them.
      default: ++count[kOther]; break;
    }
  }
  // Each text whole, so that the catalogs hold its plural forms.
  auto in_words = [](int kind, size_t n) {
    using quarvel::formatted;
    switch (kind) {
      case kFile: return formatted(ngettext("%zu file", "%zu files", n), n);
      case kDirectory: return formatted(ngettext("%zu directory", "%zu directories", n), n);
      case kLink: return formatted(ngettext("%zu symbolic link", "%zu symbolic links", n), n);
      case kFifo: return formatted(ngettext("%zu FIFO", "%zu FIFOs", n), n);
      case kDevice: return formatted(ngettext("%zu device", "%zu devices", n), n);
      default: return formatted(ngettext("%zu other item", "%zu other items", n), n);
    }
  };
  std::string words;
  for (int kind = 0; kind < kKinds; ++kind) {
    if (count[kind] == 0) continue;
    if (!words.empty()) words += ", ";
    words += in_words(kind, count[kind]);
  }
  return words;
}

namespace {

// The recorded items counted by kind, in words: "2 files, 1 FIFO".
std::string kinds_in_words(const std::vector<Found> &items) {
  // Items that were there before are left out, so that the kinds add up to the number of new items
  // that report_summary prints in front of them.
  std::vector<mode_t> types;
  for (const Found &item : items)
    if (item.recorded && !item.existed) types.push_back(item.type);
  return types_in_words(types);
}

// Where the paths written outside went, for a run that recorded nothing:
// an installer that installs into a prefix of its own (an autotools
// project configured for /usr/local, say) writes its whole tree there.
// Each group is a directory that the command made there, with all that is
// in it, or else the directory that holds the path; the largest first, a
// few of them and then how many more.
void report_where_outside(const std::vector<std::string> &outside, const std::string &root) {
  // In tree order, everything in a directory follows it.
  std::map<std::string, size_t> by_group;
  // Each round takes one whole group and jumps past it, so no path is counted twice and the groups
  // add up to outside.size(). With "/opt/x", "/opt/x/bin", "/opt/x/bin/run" and "/srv/y", the
  // first round counts 3 for "/opt/x" and the second 1 for "/srv".
  for (size_t i = 0; i < outside.size();) {
    size_t end = i + 1;
    while (end < outside.size() && inside(outside[end], outside[i])) ++end;
    // A path followed by something inside it is a directory and names the group itself. One that
    // stands alone, even an empty directory, counts for the directory that holds it, where it may
    // join others.
    by_group[end > i + 1 ? outside[i] : quarvel::directory_of(outside[i])] += end - i;
    i = end;
  }
  std::vector<std::pair<std::string, size_t>> groups(by_group.begin(), by_group.end());
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  constexpr size_t kShown = 3;
  std::string where;
  for (size_t i = 0; i < groups.size() && i < kShown; ++i) {
    if (i > 0) where += ", ";
    where +=
        quarvel::formatted("%s (%zu)", escape_report(groups[i].first).c_str(), groups[i].second);
  }
  if (groups.size() > kShown) {
    // Counts directories, not paths: of five groups three are named, followed by "and 2 more
    // directories".
    size_t more = groups.size() - kShown;
    where += " ";
    where += quarvel::formatted(
        ngettext("and %zu more directory", "and %zu more directories", more), more);
  }
  complain(ngettext("it wrote %zu path elsewhere, in %s", "it wrote %zu paths elsewhere, in %s",
                    outside.size()),
           outside.size(), where.c_str());
  complain(_("to record what an installer with a prefix of its own installs, give it the root, "
             "%s, as that prefix (./configure --prefix, CMAKE_INSTALL_PREFIX, PREFIX=) or as "
             "DESTDIR, or --watch where it installs"),
           escape_report(root).c_str());
}

}  // namespace

// One summary: what was recorded, by kind; the user's items that the
// command changed; what it deleted; what it wrote elsewhere.
void report_summary(const Findings &f, bool traced, const std::string &root) {
  // What the command moved or linked in is named below as the user's: it
  // did not change it, so it is not counted among the changed ones.
  size_t kept = 0, recorded = 0, restored = 0;
  auto restores = [&f](const std::string &path) { return f.restorable.count(path) != 0; };
  // Each recorded item falls into at most one count, and the order of the tests matters: a
  // restorable item was there before too, and would otherwise be said to be kept by the
  // uninstaller instead of put back.
  for (const Found &item : f.items) {
    if (!item.recorded) continue;
    if (restores(item.path))
      ++restored;
    else if (!item.existed)
      ++recorded;
    else if (!item.moved_in && !item.untouched)
      ++kept;
  }
  // What was deleted without a copy or written elsewhere does not count here, as the sentence
  // speaks of what was made in the watched places; both are still reported further down.
  if (f.items.empty() && f.restorable.empty() && f.state.empty()) {
    complain(
        _("the command made nothing in the root or the watched directories: nothing was "
          "recorded"));
  } else if (recorded == 0) {
    complain(_("recorded no new item"));
  } else {
    complain(ngettext("recorded %zu item: %s", "recorded %zu items: %s", recorded), recorded,
             kinds_in_words(f.items).c_str());
  }
  // Only a run without new items gets this advice. The same paths are still listed by
  // report_outside at the end.
  if (recorded == 0 && !f.outside.empty()) report_where_outside(f.outside, root);
  if (restored > 0) {
    complain(ngettext("%zu item was there before and the command changed it; it is kept as it "
                      "was, and the uninstaller puts it back:",
                      "%zu items were there before and the command changed them; they are kept "
                      "as they were, and the uninstaller puts them back:",
                      restored),
             restored);
    for (const Found &item : f.items)
      if (item.recorded && restores(item.path))
        terminal().err("  %s\n", escape_report(item.path).c_str());
  }
  if (kept > 0) {
    complain(ngettext("%zu item was there before and the command changed it; it is recorded as "
                      "preexisting, and the uninstaller keeps it:",
                      "%zu items were there before and the command changed them; they are "
                      "recorded as preexisting, and the uninstaller keeps them:",
                      kept),
             kept);
    // The condition has to match the one that counted `kept` above, or the number announced and
    // the lines listed would differ.
    for (const Found &item : f.items)
      if (item.recorded && item.existed && !item.moved_in && !item.untouched &&
          !restores(item.path))
        terminal().err("  %s\n", escape_report(item.path).c_str());
  }
  size_t moved_in = 0;
  // Unlike the counts above, this one does not ask whether the item was recorded, and neither does
  // the list below.
  for (const Found &item : f.items) moved_in += item.moved_in ? 1 : 0;
  if (moved_in > 0) {
    complain(ngettext("%zu item was not made by the command, which moved or linked it, or used a "
                      "name that now leads to it; it stays the user's:",
                      "%zu items were not made by the command, which moved or linked them, or used "
                      "names that now lead to them; they stay the user's:",
                      moved_in),
             moved_in);
    for (const Found &item : f.items) {
      if (!item.moved_in) continue;
      if (item.moved_from.empty())
        terminal().err("  %s\n", escape_report(item.path).c_str());
      else
        terminal().err("  %s (was %s)\n", escape_report(item.path).c_str(),
                       escape_report(item.moved_from).c_str());
    }
  }
  std::vector<std::string> put_back, deleted;
  // Splits the deleted paths by whether a copy is kept, since the two lists promise different
  // things; both keep the order of f.deleted.
  for (const std::string &p : f.deleted) (restores(p) ? put_back : deleted).push_back(p);
  if (!put_back.empty()) {
    complain(ngettext("the command deleted %zu item that was there before; it is kept as it was, "
                      "and the uninstaller puts it back:",
                      "the command deleted %zu items that were there before; they are kept as "
                      "they were, and the uninstaller puts them back:",
                      put_back.size()),
             put_back.size());
    for (const std::string &p : put_back) terminal().err("  %s\n", escape_report(p).c_str());
  }
  if (!deleted.empty()) {
    // A comparison sees only that an item went, not who took it away.
    if (traced)
      complain(ngettext("the command deleted %zu item that was there before:",
                        "the command deleted %zu items that were there before:", deleted.size()),
               deleted.size());
    else
      complain(ngettext("%zu item that was there before is gone; the command or another program "
                        "deleted it meanwhile:",
                        "%zu items that were there before are gone; the command or other programs "
                        "deleted them meanwhile:",
                        deleted.size()),
               deleted.size());
    for (const std::string &p : deleted) terminal().err("  %s\n", escape_report(p).c_str());
  }
  // Both calls are unconditional because each function returns silently when its list is empty.
  report_state(f.state, f.state_by_place);
  report_outside(f.outside);
}

void print_findings(const std::string &product, const Findings &f, int status, bool traced,
                    const nlohmann::ordered_json &replaced) {
  json items = json::array();
  for (const Found &item : f.items) {
    // An item that did not get into the registry is left out, so "recorded" lists what the
    // registry holds and not what was found.
    if (!item.recorded) continue;
    json one = {{"path", item.path}, {"kind", type_word(item.type)}};
    // The optional keys appear only when they apply: a new item has just "path" and "kind", and a
    // reader has to take a missing "preexisting" or "original" as false.
    if (item.existed) one["preexisting"] = true;
    if (f.restorable.count(item.path) != 0) one["original"] = true;
    if (!item.moved_from.empty()) one["moved_from"] = item.moved_from;
    items.push_back(std::move(one));
  }
  // A deleted item whose original is kept is recorded as well, so its path stands both here and
  // under "deleted". Nothing is left at the path to take a type from, hence the kind "gone".
  for (const std::string &path : f.deleted)
    if (f.restorable.count(path) != 0)
      items.push_back({{"path", path}, {"kind", "gone"}, {"preexisting", true}, {"original", true}});
  nlohmann::ordered_json report = {{"product", product},   {"traced", traced},
                                   {"status", status},     {"recorded", items},
                                   {"deleted", f.deleted}, {"state", f.state},
                                   {"outside", f.outside}};
  // The key is left out, not set to null, when no replacement ran; an empty list would still be
  // printed.
  if (!replaced.is_null()) report["replaced"] = replaced;
  print_json(report);
}

}  // namespace quarvel_cli
