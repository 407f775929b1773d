/*
 * Words and prints the notices for recorded items that a removal leaves on disk, turning each path
 * or name into its shown form for the stream its line goes to: out_shown for standard output,
 * err_shown for the failed hand-over.
 */
#include "uninstaller/kept_messages.h"

#include <string>

#include "uninstaller/command.h"

void say_kept(Console &console, const char *raw_path, UninstallActions::Kept why,
              const char *raw_other) {
  using Kept = UninstallActions::Kept;
  // Kept in a named string because `path` points into it until the message is printed.
  std::string shown = console.out_shown(raw_path);
  const char *path = shown.c_str();
  // Null becomes an empty string; only the kShared and kMovedChanged messages print it.
  std::string other_shown = raw_other != nullptr ? console.out_shown(raw_other) : std::string();
  const char *other = other_shown.c_str();
  // The final else takes every remaining reason, so a new Kept value needs its own branch before
  // it.
  if (why == Kept::kShared)
    console.out(_("Kept %s: product %s records it too.\n"), path, other);
  else if (why == Kept::kChangedConfig)
    console.out(_("Kept %s: a configuration file, changed since it was installed.\n"), path);
  else if (why == Kept::kMovedChanged)
    console.out(_("Kept %s: its installer moved it there from %s, and it is no longer as it "
                  "was before the install; review it.\n"),
                path, other);
  else if (why == Kept::kMovedIn)
    console.out(_("Kept %s: it is the user's; its installer did not make it.\n"), path);
  else
    console.out(_("Kept %s: it was there before the product was installed; its installer "
                  "changed it, so review it.\n"),
                path);
}

void say_kept_directory(Console &console, const char *path, size_t others) {
  // `others` is passed twice: first to choose the plural form, then to fill %zu, so 1 gives "1
  // item in it is" and 3 gives "3 items in it are".
  console.out(ngettext("Kept %s: %zu item in it is not the product's to remove.\n",
                       "Kept %s: %zu items in it are not the product's to remove.\n", others),
              console.out_shown(path).c_str(), others);
}

void say_handed_over(Console &console, const char *path, const char *keeper, const char *failed) {
  // The shown strings here are temporaries that last until the print call returns.
  if (failed == nullptr)
    console.out(_("Kept %s: product %s changed it since, and puts its original back when it is "
                  "removed.\n"),
                console.out_shown(path).c_str(), console.out_shown(keeper).c_str());
  else
    console.err(_("Could not hand the original of %s to product %s: %s\n"),
                console.err_shown(path).c_str(), console.err_shown(keeper).c_str(),
                console.err_shown(failed).c_str());
}
