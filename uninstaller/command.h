// What every part of the uninstaller command shares: its message catalog.
#pragma once

#include <libintl.h>

// Every message of the command goes through the catalog of the text domain
// "zubo-uninstall"; xgettext collects the texts marked with _().
#define _(text) gettext(text)

void print_usage(const char *program_name);
