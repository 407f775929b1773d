#include "cli/track_holders.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_set>

namespace quarvel_cli {

void add_holding_directories(std::vector<Found> &items, const std::vector<Top> &tops,
                             registry_product *product) {
  std::unordered_set<std::string> known;
  for (const Found &item : items) known.insert(item.path);
  std::vector<Found> added;
  for (const Found &item : items) {
    if (!item.existed) continue;
    const Top *top = nullptr;
    for (const Top &t : tops)
      if (inside(item.path, t.named)) top = &t;
    if (top == nullptr) continue;
    // Up from the item's directory to just below the top; a directory met
    // before was settled then, and so were those above it.
    std::string dir = item.path;
    for (size_t cut = dir.rfind('/'); cut != std::string::npos && cut > top->named.size();
         cut = dir.rfind('/')) {
      dir.resize(cut);
      if (!known.insert(dir).second) break;
      struct stat st;
      if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (product_find_entry(dir.c_str(), product) != nullptr) continue;
      added.push_back({dir, S_IFDIR, true});
    }
  }
  if (added.empty()) return;
  items.insert(items.end(), std::make_move_iterator(added.begin()),
               std::make_move_iterator(added.end()));
  std::sort(items.begin(), items.end(),
            [](const Found &a, const Found &b) { return tree_order(a.path, b.path); });
}

}  // namespace quarvel_cli
