// What the removal says of a recorded item that stays on disk: one line on
// standard output through the console, naming the path (and the other
// product or the old name) as the console shows them. Staying is no
// failure.
#pragma once

#include <stddef.h>

#include "uninstaller/console.h"
#include "uninstaller/decisions.h"

// "Kept PATH: ..." with the reason `why`; `other` as keep_item takes it
// (the other product, or the name the item was moved from).
void say_kept(Console &console, const char *path, UninstallActions::Kept why, const char *other);
// "Kept DIRECTORY: N items in it are not the product's to remove."
void say_kept_directory(Console &console, const char *path, size_t others);
// "Kept PATH: product KEEPER changed it since, ..." when `failed` is null;
// else why the original of PATH could not go to KEEPER, on standard error.
void say_handed_over(Console &console, const char *path, const char *keeper, const char *failed);
