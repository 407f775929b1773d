// Whether a product's own files are safe to act on: whether anyone but the
// running user and root could have written the orders that acting on it
// follows (support/trust.h judges each path).
//
// The manifest says what a removal deletes and which scripts it runs, so
// whoever can change it, or any directory on the way to it, can make the
// user delete anything they own and run anything as them. Everything that
// removes, runs or writes back checks first: the registry link the product
// was read through and the registry directory, the root, ".manifest", the
// scripts directory, the manifest (also as it was when it was read) and
// the script files concerned.
#pragma once

#include <string>

#include "quarvel/quarvel.h"

namespace quarvel {

class TrustWalk;

// Which script files a check looks at besides the product's other files.
enum class ScriptScope {
  kNone,       // writing the manifest back runs nothing
  kComponent,  // the scripts of one component: its own and its options'
  kAll,        // every component's
  kOne,        // the one script named `script`
};

// What is done with the script files: a script that is to run must be
// there and be safe; one that is only deleted may be missing, wherever.
enum class ScriptUse { kRun, kDelete };

// True when the product is safe to act on. Otherwise reports the first
// path at fault (its owner and what to do) and returns false with errno
// EPERM. `component` is the one of ScriptScope::kComponent, `script` the
// name of ScriptScope::kOne.
bool product_trusted(const registry_product *product, ScriptScope scope, ScriptUse use,
                     const registry_component *component = nullptr, const char *script = nullptr);
// The same check, by `walk`, which may have looked at some directories on
// the way already (for another product of the same listing).
bool product_trusted_in(TrustWalk &walk, const registry_product *product, ScriptScope scope,
                        ScriptUse use);
// Whether one more path of the product's own (a kept original, the
// directory of them) is as safe as the rest, judged the same way: empty
// when it is, else why not, naming the path whole.
std::string distrust_of(const std::string &path);
// The same check without a message or errno: whether it would pass.
bool product_would_be_trusted(const registry_product *product, ScriptScope scope, ScriptUse use);

}  // namespace quarvel
