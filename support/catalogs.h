// The message catalogs of the commands (zubo_uninstall and quarvel), which
// share one text domain. The library itself translates nothing.
#pragma once

#include <string>

namespace quarvel {

// The text domain of every message of both commands, and the name of its
// catalog files (zubo-uninstall.mo).
constexpr const char *kTextDomain = "zubo-uninstall";

// Sets the locale from the environment and makes kTextDomain the domain of
// the command's messages, bound to `home_catalogs`, the catalogs deployed
// below the user's home directory (empty when the home directory is
// unknown: the domain then keeps the system's catalog directory). When no
// catalog for the user's language is found there, it is bound instead to
// `from_program`, a directory relative to the running program's own, where
// the installation that the program belongs to put its catalogs, whatever
// the prefix was.
void init_messages(const std::string &home_catalogs, const char *from_program);

}  // namespace quarvel
