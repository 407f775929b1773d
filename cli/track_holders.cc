#include "cli/track_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "support/resources.h"

namespace quarvel_cli {

namespace {

// Whether everything in the directory at `dir` is in `recorded`, and none
// of it in `moved_in`: nothing in it is the user's but what the run
// records as such, and the command moved none of the user's own items
// there (which shows the directory in the user's use).
bool holds_only(const std::string &dir, const std::unordered_set<std::string> &recorded,
                const std::unordered_set<std::string> &moved_in) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  quarvel::DirPtr listing(fdopendir(fd));
  if (!listing) {
    close(fd);
    return false;
  }
  while (const struct dirent *entry = readdir(listing.get())) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string path = dir + "/" + entry->d_name;
    if (recorded.count(path) == 0 || moved_in.count(path) != 0) return false;
  }
  return true;
}

}  // namespace

void add_holding_directories(std::vector<Found> &items, const std::vector<Top> &tops,
                             registry_product *product) {
  std::unordered_set<std::string> recorded, seen, moved_in;
  for (const Found &item : items) {
    recorded.insert(item.path);
    if (item.moved_in) moved_in.insert(item.path);
  }
  std::vector<std::string> candidates;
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
      if (recorded.count(dir) != 0 || !seen.insert(dir).second) break;
      struct stat st;
      if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
      if (product_find_entry(dir.c_str(), product) != nullptr) break;
      candidates.push_back(dir);
    }
  }
  // Deepest first, so that a directory that holds only such directories
  // and recorded items is taken too. One that holds anything else (a file
  // of the user's that the command left alone) is the user's directory,
  // which the product only put things in: it stays unrecorded, as ever.
  std::sort(candidates.begin(), candidates.end(), [](const std::string &a, const std::string &b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  size_t before = items.size();
  for (const std::string &dir : candidates) {
    if (!holds_only(dir, recorded, moved_in)) continue;
    recorded.insert(dir);
    Found holder{dir, S_IFDIR, true};
    holder.untouched = true;
    items.push_back(std::move(holder));
  }
  if (items.size() == before) return;
  std::sort(items.begin(), items.end(),
            [](const Found &a, const Found &b) { return tree_order(a.path, b.path); });
}

}  // namespace quarvel_cli
