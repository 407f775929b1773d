/*
 * Holds what the subcommands share: messages, the opened product, paths from standard input, and
 * output as text or JSON. What is printed ends at terminal(); the library's messages take a detour
 * through HeldMessages when the calling thread has one. A change to a product runs in a fixed
 * order: construct Product, lock_for_change, look up components and options, change them, then
 * close, whose result tells whether the change was saved. The lookups and Product complain
 * themselves, so their callers just return a failing status.
 */
#include "cli/common.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/terminal.h"
#include "support/text.h"

namespace quarvel_cli {

// Goes straight to the terminal even while a HeldMessages lives in this thread; holding applies to
// library_message alone.
void complain(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = quarvel::vformatted(format, args);
  va_end(args);
  terminal().message(text);
}

namespace {
// The innermost holder of this thread, or null when messages are printed at once. Being per
// thread, it needs no lock.
thread_local HeldMessages *held_here = nullptr;
}

// Holders nest through outer_, so they must go in the reverse order of their making and in the
// thread that made them, as local variables do.
HeldMessages::HeldMessages() : outer_(held_here) { held_here = this; }
HeldMessages::~HeldMessages() { held_here = outer_; }

// The swap leaves text_ empty, so one holder can serve a whole loop, with a take() per round.
std::string HeldMessages::take() {
  std::string text;
  text.swap(text_);
  return text;
}

// Puts the prefix before each line of a message: "a\nb\n" becomes "quarvel: a" and "quarvel: b".
// The newline at the end starts no further line, because the loop stops at the closing NUL, while
// an empty message still gives one line holding just the prefix.
void library_message(const char *message, void *) {
  std::string lines;
  const char *line = message;
  do {
    const char *end = strchr(line, '\n');
    size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    lines.append("quarvel: ").append(line, length).append(1, '\n');
    line = end != nullptr ? end + 1 : nullptr;
  } while (line != nullptr && *line != '\0');
  if (HeldMessages *held = held_here)
    held->text_ += lines;
  else
    terminal().err_text(lines);
}

// After a failure product_ stays null, which callers must test before using any other member. The
// registry link is then looked at just to explain the failure and offer a way out.
Product::Product(const std::string &name) {
  product_ = registry_open_product(name.c_str());
  if (product_ != nullptr) return;
  complain(_("cannot open product %s"), name.c_str());
  // A manifest named by its path has no registry link to forget.
  const char *manifest = nullptr;
  switch (name[0] == '/' ? -1 : registry_product_link(name.c_str(), &manifest)) {
    case PRODUCT_LINK_DANGLING:
      complain(_("its registry link leads to %s, which does not exist; \"quarvel forget %s\" "
                 "takes it out of the registry"),
               manifest, name.c_str());
      break;
    case PRODUCT_LINK_MANIFEST:
      complain(_("its manifest %s cannot be read; \"quarvel forget %s\" takes it out of the "
                 "registry"),
               manifest, name.c_str());
      break;
    default:
      break;
  }
}

// The outcome of closing is dropped here, so a caller that changed something has to use close() to
// learn of a failure.
Product::~Product() {
  if (product_ != nullptr) registry_close_product(product_);
}

// The first attempt does not block, so that the notice of waiting appears before the command
// stands still. The product must be open.
int Product::lock_for_change() {
  int rc = registry_lock_product(product_, 0);
  if (rc != 0 && errno == EWOULDBLOCK) {
    complain(_("another run is changing %s; waiting for it to finish"), details().name);
    // A signal that interrupts the wait starts it again; any other failure leaves the loop with
    // its errno for the messages below.
    while ((rc = registry_lock_product(product_, 1)) != 0 && errno == EINTR) {
    }
  }
  if (rc == 0) {
    // Checked under the lock, on the manifest as the change will find it.
    if (product_check_trust(product_, nullptr) == 0) return 0;
    complain(_("%s was not changed"), details().name);
    return 1;
  }
  // Copied at once, since the calls that build a message may change errno.
  int error = errno;
  // With ENOLCK the library has said which file is in the way, and what to do.
  if (error == ESTALE)
    complain(_("product %s was removed or can no longer be read"), details().name);
  else if (error != ENOLCK)
    complain(_("cannot lock the registry file %s: %s"), details().manifest_file, strerror(error));
  return 1;
}

// The qualified name is needed: within the class, the plain one would find this member, which
// takes no arguments.
void Product::warn_if_unsafe() const { quarvel_cli::warn_if_unsafe(product_, details().name); }

bool warn_if_unsafe(registry_product *product, const std::string &name) {
  if (product_check_trust(product, nullptr) == 0) return true;
  complain(_("warning: %s is shown as its files say, but it cannot be changed or removed until "
             "that is mended"),
           name.c_str());
  return false;
}

// Clearing product_ first keeps the destructor from closing the handle a second time. A second
// close() finds null and returns 1.
int Product::close() {
  registry_product *product = product_;
  product_ = nullptr;
  if (product == nullptr) return 1;
  // Copied because the details go with the product, and the message after a failed close still
  // needs the path.
  std::string manifest = product_get_details(product)->manifest_file;
  if (registry_close_product(product) == 0) return 0;
  // The library has said why; this line says what it means.
  complain(_("the change was not saved: %s is as it was before"), manifest.c_str());
  return 1;
}

// The pointer belongs to the product, so look components up after lock_for_change, not before.
registry_component *find_component(const Product &product, const std::string &name) {
  registry_component *component = product_find_component(product.get(), name.c_str());
  if (component == nullptr)
    complain(_("product %s has no component %s"), product.details().name, name.c_str());
  return component;
}

registry_option *find_option(registry_component *component, const std::string &name) {
  registry_option *option = component_find_option(component, name.c_str());
  if (option == nullptr)
    complain(_("component %s has no option %s"), component_name(component), name.c_str());
  return option;
}

namespace {

// Standard input whole, each path in it handed to `add`; empty ones are
// skipped.
template <typename Add>
int read_input_paths_into(bool null_separated, Add add) {
  // The input is collected whole so that it can be checked and counted before a path is handed
  // over. The views given to `add` point into this string, so `add` has to copy what it keeps.
  std::string input;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, n);
  // fread returns 0 at the end of input and on an error alike; ferror tells them apart.
  if (ferror(stdin)) {
    complain(_("reading the paths from standard input failed"));
    return 1;
  }
  // Checked ahead of the first `add`, so refused input leaves the caller's list as it was.
  if (!null_separated && input.find('\0') != std::string::npos) {
    complain(_("standard input holds a NUL byte: give -0 for paths separated by NUL bytes"));
    return kUsageError;
  }
  char separator = null_separated ? '\0' : '\n';
  // An upper bound, used for reserving: "a\nb\n" gives 3 for two paths.
  size_t count = static_cast<size_t>(std::count(input.begin(), input.end(), separator)) + 1;
  // An empty view announces the sizes; it cannot be mistaken for a path, since empty paths are not
  // passed on below.
  add(std::string_view(), count, input.size());
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find(separator, start);
    // The last path may lack its separator. With "a\n\nb", the ends found are 1, 2 and then the
    // size, 4; the second is skipped as empty.
    if (end == std::string::npos) end = input.size();
    if (end > start) add(std::string_view(input).substr(start, end - start), 0, 0);
    start = end + 1;
  }
  return 0;
}

}  // namespace

int read_input_paths(bool null_separated, std::vector<std::string> *paths) {
  return read_input_paths_into(null_separated, [paths](std::string_view path, size_t, size_t) {
    if (!path.empty()) paths->emplace_back(path);
  });
}

// The announcing call becomes the reservation. For "a\nb" it asks for 2 paths and 4 bytes, one
// byte per path beyond its text.
int read_input_paths(bool null_separated, PathList *paths) {
  return read_input_paths_into(
      null_separated, [paths](std::string_view path, size_t count, size_t bytes) {
        if (path.empty())
          paths->reserve(count, bytes + 1);
        else
          paths->add(path);
      });
}

std::string escape_field(const std::string &text) {
  // Asked once: a call per field of a listing of a million entries cost 3%
  // of its CPU time.
  static const bool on_terminal = terminal().out_is_terminal();
  return quarvel::escape_shown(text, on_terminal);
}

std::string escape_report(const std::string &text) {
  return quarvel::escape_shown(text, terminal().err_is_terminal());
}

const char *kind_name(int kind) {
  switch (kind) {
    case ENTRY_FILE: return "file";
    case ENTRY_DIRECTORY: return "directory";
    case ENTRY_SYMLINK: return "symlink";
    case ENTRY_DEVICE: return "device";
    case ENTRY_FIFO: return "fifo";
    case ENTRY_RPM: return "package";
    case ENTRY_SCRIPT: return "script";
    case ENTRY_GONE: return "gone";
    default: return "other";
  }
}

// A value other than PHASE_POST_UNINSTALL is named "pre-uninstall".
const char *phase_name(int phase) {
  return phase == PHASE_POST_UNINSTALL ? "post-uninstall" : "pre-uninstall";
}

// Walks the lists anew at each call: two scripts and options with 3 and 0 entries give 5.
size_t component_entry_count(const registry_component *component) {
  size_t count = 0;
  for (registry_entry *e = component_first_script(component); e; e = entry_next(e)) ++count;
  for (registry_option *o = component_first_option(component); o; o = option_next(o))
    for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) ++count;
  return count;
}

void print_json(const nlohmann::ordered_json &value) {
  // With the default error handler, dump would throw on text that is not valid UTF-8. Passing
  // false leaves characters outside ASCII unescaped.
  std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';
  terminal().out_text(text);
}

}  // namespace quarvel_cli
