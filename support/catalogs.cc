#include "support/catalogs.h"

#include <libintl.h>
#include <locale.h>

#include "support/paths.h"

namespace quarvel {

void init_messages(const std::string &home_catalogs, const char *from_program) {
  setlocale(LC_ALL, "");
  if (!home_catalogs.empty()) bindtextdomain(kTextDomain, home_catalogs.c_str());
  textdomain(kTextDomain);
  // The catalog's header is the translation of the empty text: none means
  // that no catalog for the user's language was found there.
  const char *empty = "";
  if (gettext(empty)[0] != '\0') return;
  std::string self;
  if (!read_link("/proc/self/exe", self) || self.find('/') == std::string::npos) return;
  std::string dir = directory_of(self);
  dir += '/';
  dir += from_program;
  bindtextdomain(kTextDomain, dir.c_str());
}

}  // namespace quarvel
