// What quarvel track found (cli/track.cc) and what it says about it
// (cli/track_report.cc): the items to record, the items deleted, the paths
// written elsewhere, the summary on standard error and the JSON report.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/trace.h"

namespace quarvel_cli {

// One item to record.
struct Found {
  std::string path;  // as the user named its top
  mode_t type;
  bool existed;           // there before the command, which changed it
  bool recorded = false;  // and is now in the registry
  // Not made by the command, though the name was free when the command
  // first used it: moved or linked here, or reached through a name that
  // led elsewhere then. The user's, wherever it now is.
  bool moved_in = false;
  // Where it was, when the command named that place too.
  std::string moved_from = {};
  // A directory of the user's that the command did not change, recorded
  // for the user's items in it (what an earlier install left).
  bool untouched = false;
};

struct Findings {
  bool complete = true;  // every directory that had to be read was read
  std::vector<Found> items;
  std::vector<std::string> deleted;  // there before, gone now (in the tops)
  std::vector<std::string> outside;  // written outside the tops, not recorded
  // Made, changed or deleted in the tops, but a program's own state (a
  // cache, a log, a lock file): not recorded, nothing kept or put back.
  std::vector<std::string> state;
  std::map<std::string, size_t> state_by_place;  // how many in each
  // The copies of the user's items as they were, by path as named.
  std::unordered_map<std::string, Original> originals;
  // The paths recorded with their originals, which a removal puts back
  // (among the items that were there before and among those deleted).
  std::unordered_set<std::string> restorable;
  // Named by the command in the tops, there before and unchanged (a mkdir
  // of a directory that was there): still what the command installs.
  // Known when the command was traced.
  std::vector<std::string> unchanged;
};

// Whether the clean absolute `path` lies below `top` (or is it).
bool inside(const std::string &path, const std::string &top);
bool at_or_inside(const std::string &path, const std::string &top);

// Directories before their contents, and otherwise in byte order: '/'
// sorts before every other byte. Findings are kept in this order.
bool tree_order(const std::string &a, const std::string &b);

// A count line on standard error while digests are computed, on a
// terminal only, redrawn at most ten times a second.
class RecordingProgress {
 public:
  explicit RecordingProgress(size_t total);
  ~RecordingProgress() { erase(); }
  RecordingProgress(const RecordingProgress &) = delete;
  RecordingProgress &operator=(const RecordingProgress &) = delete;

  void step(size_t done);
  void erase();

 private:
  size_t total_;
  bool shown_;
  bool drawn_any_ = false;
  long drawn_ = 0;
};

// Items of the file types `types` (S_IFREG...) counted by type, in words:
// "2 files, 1 FIFO".
std::string types_in_words(const std::vector<mode_t> &types);

// How the command ended, when it failed or was killed, and that what it
// left (`found` items) is recorded all the same.
void report_command_end(int status, size_t found);
// The one summary of a run on standard error; a run that recorded nothing
// new while it wrote elsewhere is told where, and how the product's `root`
// could have been the installer's.
void report_summary(const Findings &f, bool traced, const std::string &root);
// The --json report on standard output.
// `replaced` is what --replace did (cli/track_replace.h), or null.
void print_findings(const std::string &product, const Findings &f, int status, bool traced,
                    const nlohmann::ordered_json &replaced);

}  // namespace quarvel_cli
