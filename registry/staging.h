// The staging directories of `quarvel track` in a directory of originals
// ("<root>/.manifest/originals/staged.XXXXXX"): where one run puts its
// copies of the user's items before it knows which of them it keeps.
//
// A run holds an flock on its staging directory for its whole life (the
// lock belongs to the open directory, so it ends with the last process
// that holds it, however that ends), and a run that is killed with
// SIGKILL, which nothing can act on, leaves its directory unlocked. The
// next run that looks at the directory of originals clears such a
// directory; a locked one is a live run's and stays. A process id would
// not do: it can belong to another process by then.
//
// Between making a directory and locking it, the maker holds a shared
// lock on the directory of originals and the clearer an exclusive one, so
// that a directory just made is never taken for one left by a killed run.
#pragma once

#include <string>
#include <vector>

#include "support/resources.h"

namespace quarvel {

// Makes a staging directory in `originals` and locks it for as long as
// the descriptor returned stays open; its path goes into `path`. An
// invalid descriptor with errno set when it cannot be made.
UniqueFd make_staging_directory(const std::string &originals, std::string &path);

// Clears the staging directories in `originals` that no run holds any
// more, with the copies in them, and says so; passes over one that is
// held, and everything else there. When a directory is being made at that
// moment, nothing is cleared: the next look does it.
void clear_abandoned_staging(const std::string &originals);
// The staging directories that clear_abandoned_staging would clear now,
// as whole paths; nothing is changed.
std::vector<std::string> abandoned_staging(const std::string &originals);

}  // namespace quarvel
