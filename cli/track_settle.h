// Settling what a traced command did, once it has ended: which of the
// paths it named hold items it made, items of the user's that it changed
// or deleted, items moved in, and what lies elsewhere.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "cli/trace.h"
#include "cli/track_report.h"
#include "cli/track_tree.h"

namespace quarvel_cli {

// The clock that stamps the times of items, read just before the command
// starts (see cli/track_settle.cc).
struct timespec run_start_time();

// What the traced run in `traced`, started at `started`, leaves to record
// in `tops`, with what lies in `skip` left out; in tree order.
Findings settle_traced(const std::vector<Top> &tops, const std::vector<std::string> &skip,
                       const struct timespec &started, const TraceResult &traced);

}  // namespace quarvel_cli
