// `quarvel forget` with a component: takes records out of a product's
// registry (a path, an option, a component) without touching the items
// they name, so that a wrong record can be taken out without editing the
// manifest by hand (`quarvel show` finds it). Without a component it
// forgets the whole product (forget_product in cli/build.cc).
//
// Forgetting an option or a component also deletes the script files of
// the scripts recorded there. Those files are the registry's own
// bookkeeping in ".manifest/scripts", never installed items, and a script
// file without its record would be run by nothing and would keep the
// scripts directory (and so the root) from going when the product is
// removed. So are the copies of the user's items kept in
// ".manifest/originals" for the records forgotten: nothing would put them
// back any more. A copy that a record that stays names too stays.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal.h"
#include "registry/copy_claims.h"
#include "registry/originals.h"
#include "support/paths.h"
#include "support/tree_remove.h"

namespace quarvel_cli {

namespace {

// A file of the registry's own that forgetting deletes.
struct OwnFile {
  std::string path;
  bool original;  // a kept original's copy, else a script file
};

// The kept originals' copies of the entries that `going` picks, which no
// record that stays names.
void add_copies(registry_product *product, const std::vector<registry_entry *> &entries,
                const std::function<bool(const registry_entry *)> &going,
                std::vector<OwnFile> &files) {
  quarvel::CopyClaims claims(product, [&going](const registry_entry *e) { return !going(e); });
  quarvel::KeptOriginal kept;
  for (registry_entry *e : entries)
    if (quarvel::kept_original(e, kept) && !claims.claimed(kept.copy))
      files.push_back({kept.copy, true});
}

std::vector<registry_entry *> entries_of(registry_option *option) {
  std::vector<registry_entry *> entries;
  for (registry_entry *e = option_first_entry(option); e; e = entry_next(e)) entries.push_back(e);
  return entries;
}

// The script files and copies that removing `component` (or only `option`,
// when given) deletes, taken before the records go.
std::vector<OwnFile> own_files(registry_product *product, registry_component *component,
                               registry_option *option) {
  std::vector<OwnFile> files;
  if (option == nullptr) {
    component_visit_bookkeeping(
        component,
        [](const char *path, int kind, registry_component *, void *context) {
          static_cast<std::vector<OwnFile> *>(context)->push_back(
              {path, kind == BOOKKEEPING_ORIGINAL});
        },
        &files);
    return files;
  }
  std::vector<registry_entry *> entries = entries_of(option);
  for (registry_entry *e : entries)
    if (entry_get_kind(e) == ENTRY_SCRIPT && strchr(entry_path(e), '/') == nullptr)
      files.push_back({product_script_path(entry_product(e), entry_path(e)), false});
  add_copies(product, entries,
             [option](const registry_entry *e) { return entry_option(e) == option; }, files);
  return files;
}

// Prints the files that are gone now and complains about those that
// stayed; 0, or 1 when one stayed.
int report_own_files(const std::vector<OwnFile> &files) {
  int status = 0;
  for (const OwnFile &file : files) {
    struct stat st;
    if (lstat(file.path.c_str(), &st) != 0 && errno == ENOENT) {
      terminal().out("%s\n", file.path.c_str());
    } else {
      if (file.original)
        complain(_("the kept original %s could not be deleted"), file.path.c_str());
      else
        complain(_("the script file %s could not be deleted"), file.path.c_str());
      status = 1;
    }
  }
  return status;
}

// Forgets the recorded `paths` of `option`. Every path must be recorded
// there as an item; when one is not, nothing is forgotten, so that a
// mistyped list never leaves the registry half mended.
int forget_paths(Product &owner, registry_option *option,
                 const std::vector<std::string> &given) {
  registry_product *product = owner.get();
  std::vector<registry_entry *> found;
  int status = 0;
  for (const std::string &text : given) {
    std::string path = quarvel::absolute_path(text);
    registry_entry *entry =
        option_find_entry(option, path_relative_to_root(product, path.c_str()));
    int kind = entry != nullptr ? entry_get_kind(entry) : ENTRY_NONE;
    if (entry == nullptr || kind == ENTRY_RPM || kind == ENTRY_SCRIPT) {
      complain(_("option %s does not record %s"), option_name(option), path.c_str());
      status = 1;
      continue;
    }
    if (std::find(found.begin(), found.end(), entry) == found.end()) found.push_back(entry);
  }
  if (status != 0) {
    complain(_("nothing was forgotten"));
    return 1;
  }
  std::vector<OwnFile> copies;
  add_copies(product, found,
             [&found](const registry_entry *e) {
               return std::find(found.begin(), found.end(), e) != found.end();
             },
             copies);
  for (registry_entry *entry : found) entry_remove(entry);
  // The copies go once the manifest that no longer names them is written.
  std::string root = owner.details().root;
  int closed = owner.close();
  if (closed != 0) return closed;
  quarvel::TreeRemover remover(root);
  for (const OwnFile &copy : copies)
    if (remover.remove(copy.path.c_str(), false) == quarvel::TreeRemover::kFailed &&
        remover.error() == EISDIR)
      remover.remove(copy.path.c_str(), true);
  return report_own_files(copies);
}

}  // namespace

int forget_records(const ForgetArguments &args) {
  std::vector<std::string> paths = args.paths;
  bool from_input = paths.size() == 1 && paths[0] == "-";
  if (args.null_separated && !from_input) {
    complain(_("-0 is for paths read from standard input: give \"-\" as the only path"));
    return kUsageError;
  }
  if (!args.component) return forget_product(args.product);
  if (from_input) {
    paths.clear();
    int status = read_input_paths(args.null_separated, &paths);
    if (status != 0) return status;
  }

  Product product(args.product);
  if (!product || product.lock_for_change() != 0) return 1;
  registry_component *component = find_component(product, *args.component);
  if (component == nullptr) return 1;

  if (!args.option) {
    std::vector<OwnFile> files = own_files(product.get(), component, nullptr);
    component_remove(component);
    int closed = product.close();
    if (closed != 0) return closed;
    return report_own_files(files);
  }
  registry_option *option = find_option(component, *args.option);
  if (option == nullptr) return 1;
  if (!args.paths.empty()) {
    return forget_paths(product, option, paths);
  }
  std::vector<OwnFile> files = own_files(product.get(), component, option);
  option_remove(option);
  int closed = product.close();
  if (closed != 0) return closed;
  return report_own_files(files);
}

void add_forget_command(CLI::App &app, int &status) {
  struct ForgetOptions {
    ForgetArguments args;
    std::string component, option;
    const CLI::Option *component_option = nullptr, *option_option = nullptr;
  };
  auto forget_options = std::make_shared<ForgetOptions>();
  ForgetOptions &o = *forget_options;
  CLI::App *forget = app.add_subcommand(
      "forget", "Take records out of the registry (a product, a component, an option or paths), "
                "leaving the items on disk.");
  forget->add_option("product", o.args.product, "Product name.")->required();
  o.component_option = forget->add_option("component", o.component, "Forget this component only.");
  o.option_option =
      forget->add_option("option", o.option, "Forget this option of the component only.");
  forget->add_option("paths", o.args.paths,
                     "Forget only these paths of the option; \"-\": one per line from standard "
                     "input.");
  forget->add_flag("-0,--null", o.args.null_separated,
                   "Standard input holds paths each ended by a NUL byte.");
  forget->callback([forget_options, &status] {
    ForgetOptions &given = *forget_options;
    fill(given.component_option, given.args.component, given.component);
    fill(given.option_option, given.args.option, given.option);
    status = forget_records(given.args);
  });
}

}  // namespace quarvel_cli
