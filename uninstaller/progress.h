// One progress line on standard error for long removals: "Removing
// entries: DONE of TOTAL", rewritten in place while the engine works.
//
// It appears only when standard error is a terminal that understands the
// erase-line sequence (TERM set and not "dumb") and the removal covers at
// least kProgressThreshold entries; otherwise every call here does nothing,
// so piped and logged output stays exactly the command's messages. Whoever
// prints anything while a removal runs calls suspend() first, which erases
// the line; the next step() draws it again.
//
// A run has one line (UninstallRun owns it); nothing here is process-wide.
#pragma once

#include "quarvel/quarvel.h"

// Below this many entries a removal ends in a blink on a local disk, and a
// line that flashes by tells nobody anything.
constexpr long kProgressThreshold = 1000;

// Entries that a removal of `component` counts: every entry of its options
// but the scripts, which run rather than being removed.
long progress_entries(const registry_component *component);

class ProgressLine {
 public:
  // Starts a removal of `total` entries; true when this call started it
  // (false when one is running already, whose count goes on). The one that
  // started it ends it.
  bool begin(long total);
  // One entry is done, whether its removal succeeded, failed or was not
  // needed. Called once per entry: it draws only when the percentage
  // changed, or after a suspension.
  void step() {
    if (!enabled_) return;
    ++done_;
    long percent = done_ * 100 / total_;
    if (percent == drawn_percent_ && shown_) return;
    drawn_percent_ = percent;
    draw();
  }
  // Erases the line so that a message can be printed.
  void suspend() {
    if (shown_) erase();
  }
  // Erases the line; the removal is over.
  void end();

 private:
  void draw();
  void erase();

  bool running_ = false;  // a removal is being counted
  bool enabled_ = false;  // and the line is wanted
  bool shown_ = false;    // the line is on the terminal now
  long total_ = 0;
  long done_ = 0;
  long drawn_percent_ = -1;
};
