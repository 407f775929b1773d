// Package records and scripts: writing script files with their records,
// removing them, and running the scripts of a phase.
//
// A script's file lives at "<root>/.manifest/scripts/<name>.sh"; its record
// holds only the name and the phase. Records go to the head of their list
// while their elements go to the end of the parent element, as everywhere
// else in the registry.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "registry/api.h"
#include "registry/locations.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "registry/trust.h"
#include "support/child.h"
#include "support/messages.h"
#include "support/text.h"
#include "support/tree_remove.h"

namespace quarvel {

namespace {

bool is_script_name(const char *name) { return name != nullptr && strchr(name, '/') == nullptr; }

bool valid_phase(script_phase phase) {
  return phase == PHASE_PRE_UNINSTALL || phase == PHASE_POST_UNINSTALL;
}

// Writes "#! /bin/sh\n" and the body to `path`, executable for everyone
// whatever the umask. False when the file cannot be created or written; a
// file that could not be written completely is removed rather than left to
// run half a script.
bool write_script_file(const std::string &path, const char *body) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!fd) return false;
  static const char kHeader[] = "#! /bin/sh\n";
  bool ok = write_all(fd.get(), kHeader, sizeof kHeader - 1) &&
            write_all(fd.get(), body, strlen(body));
  fchmod(fd.get(), 0755);
  if (fd.close() != 0) ok = false;
  if (!ok) unlink(path.c_str());
  return ok;
}

// The content of `file` as text (it ends at its first NUL, as any body
// does). False when the file cannot be examined, opened or read.
bool read_body(const char *file, std::string *body) {
  if (file == nullptr) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  if (stat(file, &st) != 0) return false;
  FilePtr in(fopen(file, "re"));
  if (!in) return false;
  body->assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = fread(body->data(), 1, body->size(), in.get());
  if (ferror(in.get())) return false;
  body->resize(got);
  return true;
}

}  // namespace

int option_add_package_impl(registry_option *option, const char *name, const char *version,
                            int revision, int autoremove) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (version == nullptr) version = "";
  registry_product *product = option->component->product;
  Unlinked<registry_entry> held(entry_new(product, ENTRY_RPM));
  registry_entry *entry = held.get();
  entry->position = place_last(product, entry->form, "rpm");
  store_text(product, entry, name);
  char text[10];
  format_cut(text, sizeof text, "%d", revision);
  store_attribute(entry->form, "version", version);
  store_attribute(entry->form, "revision", text);
  store_attribute(entry->form, "autoremove", autoremove ? "yes" : "no");
  option_prepend_entry(option, held.release());
  option->component->product->modified = 1;
  return 0;
}

int product_remove_package_impl(registry_product *product) {
  product->modified = 1;
  return -1;
}

registry_entry *script_entry_create(script_phase phase, const char *name, const char *body,
                                    registry_product *product) {
  if (!valid_phase(phase)) return nullptr;
  if (body == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // A name with a '/' would put the file outside the scripts directory,
  // where running or deleting it would reach what is not the product's.
  if (!is_script_name(name)) {  // none included
    errno = EINVAL;
    return nullptr;
  }
  if (!write_script_file(script_file_path(product, name), body)) return nullptr;
  Unlinked<registry_entry> entry(entry_new(product, ENTRY_SCRIPT));
  entry->position = place_last(product, entry->form, "script");
  store_text(product, entry.get(), name);
  store_attribute(entry->form, "type", phase_names[phase]);
  product->modified = 1;
  entry->phase = phase;
  return entry.release();
}

int component_add_script_impl(registry_component *component, script_phase phase, const char *name,
                              const char *body) {
  registry_entry *entry =
      script_entry_create(phase, name, body, component->product);
  if (entry == nullptr) return -1;
  component_prepend_script(component, entry);
  return 0;
}

int option_add_script_impl(registry_option *option, script_phase phase, const char *name,
                           const char *body) {
  registry_entry *entry =
      script_entry_create(phase, name, body, option->component->product);
  if (entry == nullptr) return -1;
  option_prepend_entry(option, entry);
  return 0;
}

int component_add_script_file_impl(registry_component *component, script_phase phase,
                                   const char *name, const char *file) {
  std::string body;
  if (!read_body(file, &body)) return -1;
  return component_add_script_impl(component, phase, name, body.c_str());
}

int option_add_script_file_impl(registry_option *option, script_phase phase, const char *name,
                                const char *file) {
  std::string body;
  if (!read_body(file, &body)) return -1;
  return option_add_script_impl(option, phase, name, body.c_str());
}

int component_remove_script_impl(registry_component *component, const char *name) {
  if (name == nullptr) {
    errno = EINVAL;
    return 2;  // neither a file nor a record of that name
  }
  registry_product *product = component->product;
  // Refused: neither step is done.
  if (!product_trusted(product, ScriptScope::kOne, ScriptUse::kDelete, nullptr, name)) return 2;
  int failed = 0;
  std::string path = script_file_path(product, name);
  if (!is_script_name(name)) {
    ++failed;  // no file of ours: the record alone goes
  } else if (access(path.c_str(), W_OK) == 0) {
    TreeRemover remover(product->details.root);
    if (remover.remove(path.c_str(), false) == TreeRemover::kFailed) {
      report("unlink: %s", remover.reason().c_str());
      ++failed;
    }
  }
  // The component's own scripts are searched before its options'.
  for (registry_entry *e = component->scripts; e; e = e->next) {
    if (e->path == name) {
      entry_unlink_free(e, &component->scripts);
      product->modified = 1;
      return failed;
    }
  }
  for (registry_option *o = component->options; o; o = o->next) {
    for (registry_entry *e = o->entries; e; e = e->next) {
      if (e->kind == ENTRY_SCRIPT && e->path == name) {
        entry_unlink_free(e, &o->entries);
        product->modified = 1;
        return failed;
      }
    }
  }
  return failed + 1;
}

int run_script_impl(registry_product *product, const char *name) {
  if (name == nullptr || !is_script_name(name)) return 0;
  if (!product_trusted(product, ScriptScope::kOne, ScriptUse::kRun, nullptr, name)) return 0;
  std::string path = script_file_path(product, name);
  // The path is one argument of its own, never read by a shell; a leading
  // '-' would still be taken as an option of sh.
  if (path[0] == '-') path.insert(0, "./");
  // With a handler, the program shows what the script prints where it
  // shows the library's messages; without one, the script has the
  // program's own outputs, as a command run from a shell would.
  ChildOutput output = handler_is_set() ? ChildOutput::kReport : ChildOutput::kInherit;
  ChildRun run = run_child({"/bin/sh", path}, output, output);
  if (!run.started) report("Could not run the script %s: %s", path.c_str(), strerror(errno));
  return 1;
}

int run_phase_scripts_impl(registry_component *component, script_phase phase) {
  // None runs unless every one may.
  if (!product_trusted(component->product, ScriptScope::kComponent, ScriptUse::kRun, component))
    return 0;
  int count = 0;
  component_visit_scripts_impl(
      component, phase,
      [](registry_product *product, const char *name, void *context) {
        *static_cast<int *>(context) += run_script_impl(product, name);
      },
      &count);
  return count;
}

// The one place that decides which scripts of a phase run and in which
// order: run_phase_scripts runs what this visits, and a preview of an
// uninstall lists it.
int component_visit_scripts_impl(registry_component *component, script_phase phase,
                                 script_visitor visitor, void *context) {
  registry_product *product = component->product;
  int count = 0;
  for (registry_entry *e = component->scripts; e; e = e->next) {
    if (e->phase != phase) continue;
    if (visitor != nullptr) visitor(product, e->path.c_str(), context);
    ++count;
  }
  for (registry_option *o = component->options; o; o = o->next) {
    for (registry_entry *e = o->entries; e; e = e->next) {
      if (e->kind != ENTRY_SCRIPT || e->phase != phase) continue;
      if (visitor != nullptr) visitor(product, e->path.c_str(), context);
      ++count;
    }
  }
  return count;
}

const char *product_script_path_impl(const registry_product *product, const char *name) {
  thread_local std::string path;
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  path = script_file_path(product, name);
  return path.c_str();
}

}  // namespace quarvel
