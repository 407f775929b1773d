// Listing the installed products: each one opened as registry_open_product
// opens it, so that a manifest that does not load to its end is told from
// a good one.
//
// A listing is one pass over the manifests, which is nearly all it costs:
// they are read on a few cores at once (ReadAhead), without making a record
// for any entry, whose paths nothing here looks at. That reading refuses
// exactly what a full load refuses (it parses every byte with the same
// checks); a manifest that only the full loader can settle (declarations,
// encoded values) is loaded whole. The trust check runs on the caller's
// thread, with one walker for the whole listing: the directories that all
// products share (the registry's, the parents of their roots) are looked
// at once per listing instead of once per product.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/locations.h"
#include "registry/manifest_io.h"
#include "registry/read_ahead.h"
#include "registry/records.h"
#include "registry/trust.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/trust.h"

namespace quarvel {

namespace {

// What the listing keeps of a product that was read: what the trust check
// and the visitor look at. The records are released on the thread that
// made them, where releasing them takes no lock of the allocator's.
struct Listed {
  bool opened = false;
  product_details details;
  bool source_known = false;
  struct stat source_stat;
};

// Helpers besides the caller's thread. Listing 1,000 manifests of 1,000
// entries took 0.176 s on one thread and 0.051 s on four; 10,000 of ten
// entries 0.187 s and 0.099 s. With more threads the small manifests were
// read more slowly: the threads then wait on each other in the kernel more
// than they parse.
constexpr unsigned kHelpers = 3;
// Products read ahead of the one being visited: without entry records each
// holds only its components and options.
constexpr size_t kLead = 64;

}  // namespace

int registry_list_products_impl(product_list_visitor visitor, void *context) {
  if (visitor == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (registry_directory().empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::vector<std::string> links = registry_links();
  // Each name opens the first link that matches it ignoring case, as
  // opening by name does: of Alpha.xml and alpha.xml, both listed, the
  // first one is what "alpha" opens.
  std::vector<std::string> names;
  names.reserve(links.size());
  std::unordered_map<std::string, size_t> first;
  std::vector<size_t> opens(links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    names.emplace_back(link_product_name(base_name(links[i])));
    opens[i] = first.emplace(fold_case(names[i].c_str()), i).first->second;
  }

  unsigned helpers = std::min(kHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1);
  const EntryProbe ignore = [](int, const std::string &) {};
  ReadAhead<Listed> readings(
      links.size(),
      [&](size_t index, Listed &listed) {
        const std::string &link = links[opens[index]];
        bool stopped = false;
        OwnedProduct product(load_product(link.c_str(), names[index].c_str(), &ignore, &stopped));
        if (stopped) product.reset(load_product(link.c_str(), names[index].c_str()));
        if (!product) return;
        listed.opened = true;
        listed.details = product->details;
        listed.source_known = product->source_known;
        listed.source_stat = product->source_stat;
      },
      helpers, kLead);

  TrustWalk walk(geteuid());
  registry_product probe{};
  int visited = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    const Listed &listed = readings.take(i);
    int state = -1;
    if (listed.opened) {
      // The files that acting on the product would follow, judged as
      // opening it fully would (the scripts aside, which the listing does
      // not run): the product as it was read, through its link.
      probe.details = listed.details;
      probe.source = links[opens[i]];
      probe.opened_as = names[i];
      probe.source_known = listed.source_known;
      probe.source_stat = listed.source_stat;
      state = product_trusted_in(walk, &probe, ScriptScope::kNone, ScriptUse::kDelete) ? 0 : 1;
    }
    ++visited;
    if (visitor(names[i].c_str(), listed.opened ? &listed.details : nullptr, state, context) != 0)
      break;
  }
  return visited;
}

}  // namespace quarvel
