// Shared pieces of the quarvel command: opening products, paths read from
// standard input, names of entry kinds, and JSON output.
//
// The command changes the registry through the library's public interface
// (quarvel/quarvel.h) only; beside it, it uses the registry's locations
// (where links and manifests lie), the support layer's path, file and text
// helpers, and the uninstall engine's decisions for its preview. Whatever it
// prints goes through its terminal (cli/terminal.h); its messages go to
// standard error, translated through the uninstaller's catalogs, each line
// beginning with "quarvel: ".
#pragma once

#include <libintl.h>

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "cli/path_list.h"
#include "quarvel/quarvel.h"

namespace quarvel_cli {

// Messages go through the catalogs of both commands' text domain
// (support/catalogs.h); xgettext collects the texts marked with _().
#ifndef _
#define _(text) gettext(text)
#endif

// The exit status of a usage error: an unknown subcommand or option, a
// missing or unusable argument, input that cannot be read as paths.
constexpr int kUsageError = 2;

// Prints "quarvel: " and the formatted message on standard error, through
// the terminal.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The handler of the library's messages for the whole run (see
// quarvel_set_message_handler): each line with "quarvel: " before it, after
// what was printed on standard output so far, through the terminal.
void library_message(const char *message, void *context);

// While one lives, the library's messages in this thread are held, as
// library_message would print them, instead of printed: a worker thread
// hands them over with its result, so that they appear in order.
class HeldMessages {
 public:
  HeldMessages();
  ~HeldMessages();
  HeldMessages(const HeldMessages &) = delete;
  HeldMessages &operator=(const HeldMessages &) = delete;
  // What was held since the last call, and holds nothing more.
  std::string take();

 private:
  friend void library_message(const char *, void *);
  std::string text_;
  HeldMessages *outer_;
};

// An opened product. A product that was changed must be closed with close(),
// which writes it back and reports the outcome; otherwise it is released
// without a word when the owner goes.
// Its messages name the product as it is recorded, whatever letter case
// or path it was opened by.
class Product {
 public:
  // Opens `name` (a registry name, or a manifest's absolute path); on
  // failure complains and leaves the owner empty.
  explicit Product(const std::string &name);
  Product(const Product &) = delete;
  Product &operator=(const Product &) = delete;
  ~Product();

  explicit operator bool() const { return product_ != nullptr; }
  // Takes the product's lock before a change, so that two runs never both
  // write the manifest back from their own copies: while another run holds
  // it, says so and waits, then goes on with the manifest as that run left
  // it (records obtained before are gone). 0, or 1 after a complaint (the
  // product was removed meanwhile, no write access beside the manifest,
  // files that others could change: see product_check_trust).
  int lock_for_change();
  // For the commands that only read: a product that others could change
  // is still read, with a warning after the library's reason.
  void warn_if_unsafe() const;
  registry_product *get() const { return product_; }
  const product_details &details() const { return *product_get_details(product_); }
  // Writes the manifest back when the product changed and releases it:
  // 0, or 1 (with a message) when the write-back failed.
  int close();

 private:
  registry_product *product_ = nullptr;
};

// Warns, after the library's reason, when `product` (opened as `name`) is
// not safe from other users; true when it is safe.
bool warn_if_unsafe(registry_product *product, const std::string &name);

// The component `name` of the product, or none after a complaint.
registry_component *find_component(const Product &product, const std::string &name);
// The option `name` of the component, or none after a complaint.
registry_option *find_option(registry_component *component, const std::string &name);

// Reads paths from standard input, one per line or, with `null_separated`,
// each ended by a NUL byte, and appends them to `paths`; empty ones are
// skipped. 0, or after a complaint 1 (reading failed) or kUsageError (a NUL
// byte without `null_separated`: a path cut there would name another file).
int read_input_paths(bool null_separated, std::vector<std::string> *paths);
int read_input_paths(bool null_separated, PathList *paths);

// `text` as one field of tab-separated output: a backslash, tab or newline
// in it is written as a backslash followed by a backslash, "t" or "n", so
// that every field and line ends where it seems to. When standard output is
// a terminal, every other control character is written as a backslash and
// three octal digits, so that no name can send the terminal a command.
std::string escape_field(const std::string &text);
// The same for a field of a report on standard error, judged by whether
// that is a terminal (standard output may be a file meanwhile).
std::string escape_report(const std::string &text);

// "file", "directory", "symlink", "device", "fifo", "package", "script",
// "gone" (nothing is there: the user's item that the installer deleted), or
// "other" for an element of another name.
const char *kind_name(int kind);
const char *phase_name(int phase);

// Number of entries of a component: its own scripts and every entry of its
// options.
size_t component_entry_count(const registry_component *component);

// Writes `value` and a newline on standard output. Text that is not valid
// UTF-8 (a path may hold any bytes) comes out with U+FFFD in place of the
// bytes that cannot be shown.
void print_json(const nlohmann::ordered_json &value);

}  // namespace quarvel_cli
