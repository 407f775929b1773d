// Platform names: the internal form of the libc test, which takes its list
// of candidate files so that it can be exercised without touching /lib.
#pragma once

namespace quarvel {

// Tests the first existing file of `candidates` (null-terminated) for the
// text GLIBC_2.1: "glibc-2.1" when it holds it, "glibc-2.0" when it does
// not (or the test cannot run), "libc5" when none exists.
const char *libc_flavour(const char *const *candidates);

// The files platform_libc_name tests, in order, ending with a null entry.
const char *const *libc_candidates();

}  // namespace quarvel
