// What every part of the uninstaller command shares: its message catalog.
#pragma once

#include <libintl.h>

// Every message of the command goes through the catalog of the text domain
// "zubo-uninstall"; xgettext collects the texts marked with _().
#define _(text) gettext(text)

class Console;

void print_usage(Console &console, const char *program_name);
