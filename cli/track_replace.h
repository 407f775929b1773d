// quarvel track --replace: after a run that succeeded, what the option
// recorded before and the run neither made nor changed is removed, through
// the library's replacement (option_begin_replace, option_finish_replace),
// which removes items by the uninstaller's rules. What it did is said on
// standard error and, with --json, listed item by item.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"

namespace quarvel_cli {

// Why a run removes nothing of what the option recorded before, or null
// when it may: a command that failed or was stopped, a directory that
// could not be read, an item that could not be recorded (what it did is
// not known whole, and what it made must not go), or a run that made
// nothing to record (an installer that wrote elsewhere, given the wrong
// root, would otherwise cost the whole earlier version).
const char *why_nothing_is_replaced(int status, bool interrupted, bool complete, bool refused,
                                    bool recorded_any);

class TrackReplacement {
 public:
  // Marks what is recorded into `option` from now on as the new version's.
  // False after a complaint.
  bool begin(registry_option *option);
  // Marks the option's entries of `paths`, which the command named without
  // changing them, as the new version's too.
  void keep(registry_product *product, registry_option *option,
            const std::vector<std::string> &paths);
  // Removes what is not marked; `why_not`, when not null, says why the run
  // removes nothing instead, which is said.
  // False when an item that should have gone could not.
  bool finish(registry_option *option, const char *why_not);
  // The lines about what was removed and what stayed, and the counts.
  void report() const;
  // What --json lists under "replaced": null unless the replacement ran.
  nlohmann::ordered_json json() const;

 private:
  struct Item {
    std::string path;
    int kind;
    int outcome;
    std::string detail;
  };
  static void visit(const char *path, int kind, int outcome, const char *detail, void *context);

  bool begun_ = false;
  bool finished_ = false;
  std::vector<Item> items_;
};

}  // namespace quarvel_cli
