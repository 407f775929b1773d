/*
 * Decides whether a product may be acted on, by listing the paths such an action depends on and
 * putting them to a TrustWalk made for the effective user until one is at fault. first_fault
 * gathers the paths and returns the first TrustFault, which tests false when there is none. The
 * entry points differ in what they do with it: some report it and fail with EPERM, while
 * product_would_be_trusted only answers. distrust_of asks the same of a single path and gives the
 * reason back as text.
 */
#include "registry/trust.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/api.h"
#include "registry/locations.h"
#include "registry/records.h"
#include "support/messages.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/trust.h"

namespace quarvel {

namespace {

// `path` made absolute against the current directory, as the system takes
// a relative one; empty when that cannot be had.
std::string absolute(const std::string &path) {
  // An empty path stays empty rather than becoming the current directory; first_fault passes over
  // empty entries.
  if (path.empty() || path[0] == '/') return path;
  std::string dir(256, '\0');
  // ERANGE means only that the buffer is too short, so it doubles (256, 512, 1024 bytes) until the
  // directory fits; any other error ends the attempt.
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    dir.resize(dir.size() * 2);
  }
  // Cuts the buffer at the terminating NUL; without this the unused zero bytes would stay in the
  // string and end up in the middle of the joined path.
  dir.resize(strlen(dir.c_str()));
  return join_path(dir, path);
}

// Appends the script names of one component, first from its own list and then from the entries of
// each of its options. Names already in `names` stay, so calls for several components add up.
void add_scripts(const registry_component *component, std::vector<std::string> &names) {
  auto add = [&names](const registry_entry *list) {
    for (const registry_entry *e = list; e != nullptr; e = e->next)
      // A name with a '/' has no file of ours and is never run.
      if (e->kind == ENTRY_SCRIPT && e->path.find('/') == std::string::npos)
        names.emplace_back(e->path.view());
  };
  add(component->scripts);
  for (const registry_option *o = component->options; o != nullptr; o = o->next) add(o->entries);
}

void report_fault(const TrustFault &f, const char *product) {
  const char *what = "could change what acting on the product deletes and runs";
  switch (f.kind) {
    case TrustFault::kOwner:
      report("Product %s is not safe to act on: %s belongs to %s (not to you or root), who %s; "
             "chown it to yourself or remove it",
             product, f.path.c_str(), user_name(f.owner).c_str(), what);
      break;
    case TrustFault::kWritable:
      report("Product %s is not safe to act on: %s (owner %s) can be written by other users, "
             "who %s; remove their write access (chmod go-w %s)",
             product, f.path.c_str(), user_name(f.owner).c_str(), what, f.path.c_str());
      break;
    // The path does not exist, so the owner named and the chmod advised are those of the directory
    // it would be created in.
    case TrustFault::kUnprotected:
      report("Product %s is not safe to act on: %s is missing, and other users can create it "
             "in %s (owner %s); remove their write access there (chmod go-w %s)",
             product, f.path.c_str(), f.directory.c_str(), user_name(f.owner).c_str(),
             f.directory.c_str());
      break;
    // The reason is the error kept in the fault, not errno, which calls made since then may have
    // changed.
    case TrustFault::kUnexamined:
      report("Product %s is not safe to act on: %s cannot be examined: %s", product,
             f.path.c_str(), strerror(f.error));
      break;
    case TrustFault::kNone:
      break;
  }
}

}  // namespace

std::string distrust_of(const std::string &path) {
  TrustWalk walk(geteuid());
  TrustFault f = walk.walk(absolute(path));
  switch (f.kind) {
    case TrustFault::kOwner:
      return formatted("%s belongs to %s, not to you or root", f.path.c_str(),
                       user_name(f.owner).c_str());
    case TrustFault::kWritable:
      return formatted("%s (owner %s) can be written by other users", f.path.c_str(),
                       user_name(f.owner).c_str());
    case TrustFault::kUnprotected:
      return formatted("%s is missing, and other users can create it in %s", f.path.c_str(),
                       f.directory.c_str());
    case TrustFault::kUnexamined:
      return formatted("%s cannot be examined: %s", f.path.c_str(), strerror(f.error));
    case TrustFault::kNone:
      break;
  }
  return std::string();
}

namespace {

// The first path at fault for what `scope` and `use` say is done.
TrustFault first_fault(TrustWalk &walk, const registry_product *product, ScriptScope scope,
                       ScriptUse use, const registry_component *component, const char *script) {
  walk.begin_question();
  const product_details &d = product->details;
  // Order matters: the walk ends at the first fault, so an earlier path is the one reported when
  // several are at fault.
  std::vector<std::string> paths;
  // What the product was read through (its registry link, or the
  // manifest's own path) and where its link is deleted.
  if (!product->source.empty()) paths.push_back(absolute(product->source));
  std::string registry = registry_directory();
  if (!registry.empty()) paths.push_back(absolute(registry));
  if (d.root[0] != '\0') {
    std::string root = absolute(d.root);
    paths.push_back(root);
    paths.push_back(manifest_directory(root.c_str()));
    paths.push_back(scripts_directory(root.c_str()));
    paths.push_back(originals_directory(root.c_str()));
  }
  if (d.manifest_file[0] != '\0') paths.push_back(absolute(d.manifest_file));
  std::vector<std::string> scripts;
  if (scope == ScriptScope::kComponent && component != nullptr) add_scripts(component, scripts);
  if (scope == ScriptScope::kAll)
    for (const registry_component *c = product->components; c != nullptr; c = c->next)
      add_scripts(c, scripts);
  // A null name, or one with a '/', adds no script, and the question then covers only the
  // product's other paths.
  if (scope == ScriptScope::kOne && script != nullptr && strchr(script, '/') == nullptr)
    scripts.emplace_back(script);
  // Everything from this index on is a script file. With a source, a registry directory, a root
  // and a manifest file there are seven paths before it (0 to 6), so the scripts start at 7.
  size_t first_script = paths.size();
  if (!scripts.empty() && d.root[0] != '\0') {
    std::string root = absolute(d.root);
    for (const std::string &name : scripts)
      paths.push_back(script_file(root.c_str(), name.c_str()));
  }

  TrustFault fault;
  // A fault cleared in the body lets the loop go on, so a missing script does not hide a fault in
  // a later path.
  for (size_t i = 0; i < paths.size() && !fault; ++i) {
    if (paths[i].empty()) continue;
    fault = walk.walk(paths[i]);
    // A script file that is only deleted is nothing to obey: one that
    // others might still put there is deleted or left, never run.
    if (fault.kind == TrustFault::kUnprotected && i >= first_script && use == ScriptUse::kDelete)
      fault = TrustFault();
  }
  // The manifest as it was read, which may since have been replaced: what
  // the product holds came from that file.
  if (!fault && product->source_known)
    fault = walk.judge(d.manifest_file, product->source_stat);
  return fault;
}

// errno is set after the report, so that callers see EPERM whatever printing the message did to
// it.
bool trusted_or_reported(const TrustFault &fault, const registry_product *product) {
  if (!fault) return true;
  report_fault(fault, product->details.name);
  errno = EPERM;
  return false;
}

}  // namespace

bool product_trusted(const registry_product *product, ScriptScope scope, ScriptUse use,
                     const registry_component *component, const char *script) {
  TrustWalk walk(geteuid());
  return trusted_or_reported(first_fault(walk, product, scope, use, component, script), product);
}

// Takes the caller's walk instead of making one, so that one walk can serve several products. With
// no component or script to pass on, kComponent and kOne would add no script files here.
bool product_trusted_in(TrustWalk &walk, const registry_product *product, ScriptScope scope,
                        ScriptUse use) {
  return trusted_or_reported(first_fault(walk, product, scope, use, nullptr, nullptr), product);
}

// Asks without side effects for the caller: nothing is reported, and errno is put back as it was.
bool product_would_be_trusted(const registry_product *product, ScriptScope scope, ScriptUse use) {
  int saved = errno;
  TrustWalk walk(geteuid());
  bool trusted = !first_fault(walk, product, scope, use, nullptr, nullptr);
  errno = saved;
  return trusted;
}

// Gives 0 when trusted, else -1 with errno set: EINVAL for a null product, EPERM for a fault,
// which has then been reported. A null component widens the question to the scripts of all
// components.
int product_check_trust_impl(const registry_product *product,
                             const registry_component *component) {
  if (product == nullptr) {
    errno = EINVAL;
    return -1;
  }
  bool trusted =
      component != nullptr
          ? product_trusted(product, ScriptScope::kComponent, ScriptUse::kRun, component)
          : product_trusted(product, ScriptScope::kAll, ScriptUse::kRun);
  return trusted ? 0 : -1;
}

}  // namespace quarvel
