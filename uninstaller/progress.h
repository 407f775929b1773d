// One progress line on standard error for long removals: "Removing
// entries: DONE of TOTAL", rewritten in place while the engine works.
//
// It appears only when standard error is a terminal that understands the
// erase-line sequence (TERM set and not "dumb") and the removal covers at
// least kProgressThreshold entries; otherwise every call here does nothing,
// so piped and logged output stays exactly the command's messages. Whoever
// prints anything while a removal runs calls progress_suspend() first,
// which erases the line; the next progress_step() draws it again.
#pragma once

#include "quarvel/quarvel.h"

// Below this many entries a removal ends in a blink on a local disk, and a
// line that flashes by tells nobody anything.
constexpr long kProgressThreshold = 1000;

// Entries that a removal of `component` counts: every entry of its options
// but the scripts, which run rather than being removed.
long progress_entries(const registry_component *component);

// Starts a removal of `total` entries; true when this call started it
// (false when one is running already, whose count goes on). The one that
// started it ends it.
bool progress_begin(long total);
// One entry is done, whether its removal succeeded, failed or was not
// needed.
void progress_step();
// Erases the line so that a message can be printed.
void progress_suspend();
// Erases the line; the removal is over.
void progress_end();
