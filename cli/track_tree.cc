// The comparison of the trees before and after an untraced command.
#include "cli/track_tree.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "support/paths.h"

namespace quarvel_cli {

namespace {

struct ItemState {
  mode_t mode = 0;  // type and permission bits
  off_t size = 0;
  struct timespec mtime = {};
  ino_t inode = 0;
  dev_t device = 0;
  std::string target;  // of a symbolic link
  bool seen = false;   // met again by the second walk
};

bool same_state(const ItemState &before, const ItemState &after) {
  if (before.mode != after.mode || before.inode != after.inode || before.device != after.device)
    return false;
  if (S_ISDIR(after.mode)) return true;
  return before.size == after.size && before.mtime.tv_sec == after.mtime.tv_sec &&
         before.mtime.tv_nsec == after.mtime.tv_nsec && before.target == after.target;
}

ItemState state_of(const struct stat &st, int dirfd, const char *name) {
  ItemState state;
  state.mode = st.st_mode;
  state.size = st.st_size;
  state.mtime = st.st_mtim;
  state.inode = st.st_ino;
  state.device = st.st_dev;
  if (S_ISLNK(st.st_mode)) {
    std::string target;
    if (quarvel::read_link(dirfd == AT_FDCWD ? std::string(name)
                                             : "/proc/self/fd/" + std::to_string(dirfd) + "/" + name,
                           target))
      state.target = std::move(target);
  }
  return state;
}

// Walks every top (from where it really is) and what lies below it,
// handing visit the paths as the user named the top.
template <typename Visit>
bool walk_tops(const std::vector<Top> &tops, const WalkBounds &bounds, Visit visit) {
  bool complete = true;
  for (const Top &top : tops) {
    if (!bounds.enters(top.named)) continue;
    int fd = open(top.real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A top that does not exist is no error: the command may make it.
      if (errno != ENOENT) {
        complain(_("cannot read the directory %s: %s"), top.named.c_str(), strerror(errno));
        complete = false;
        bounds.missed(top.named);
      }
      continue;
    }
    std::string path = top.named == "/" ? std::string() : top.named;
    complete = walk_below(fd, path, bounds, visit) && complete;
  }
  return complete;
}

}  // namespace

std::vector<Top> tops_of(const std::string &root, const std::vector<std::string> &watch) {
  std::vector<std::string> all{quarvel::clean_path(root)};
  for (const std::string &w : watch) all.push_back(quarvel::absolute_path(w));
  std::vector<Top> tops;
  for (size_t i = 0; i < all.size(); ++i) {
    bool covered = false;
    for (size_t j = 0; j < all.size() && !covered; ++j)
      covered = j != i && (inside(all[i], all[j]) || (all[i] == all[j] && j < i));
    if (covered) continue;
    Top top{all[i], all[i], i == 0};
    if (char *real = realpath(all[i].c_str(), nullptr)) {
      top.real = real;
      free(real);
    }
    tops.push_back(std::move(top));
  }
  return tops;
}

Findings compare(const std::vector<Top> &tops, const std::vector<std::string> &skip,
                 const Command &command, int &status) {
  std::vector<bool> existed;
  for (const Top &top : tops) existed.push_back(access(top.real.c_str(), F_OK) == 0);
  std::unordered_map<std::string, ItemState> before;
  // What the first walk could not see is not claimed by the second either:
  // an unreadable directory's contents, had the command made it readable,
  // would otherwise all pass for new.
  std::vector<std::string> unseen_before, unseen_after;
  bool complete = walk_tops(tops, WalkBounds{skip, nullptr, &unseen_before}, [&](const std::string &path, const struct stat &st, int dfd,
                            const char *name) { before.emplace(path, state_of(st, dfd, name)); });
  status = run_untraced(command);
  Findings findings;
  // A watched directory that the command made is its own.
  for (size_t i = 0; i < tops.size(); ++i) {
    struct stat st;
    if (!tops[i].is_root && !existed[i] && lstat(tops[i].real.c_str(), &st) == 0)
      findings.items.push_back({tops[i].named, static_cast<mode_t>(st.st_mode & S_IFMT), false});
  }
  std::vector<std::string> left_out = skip;
  left_out.insert(left_out.end(), unseen_before.begin(), unseen_before.end());
  WalkBounds after{left_out, &unseen_before, &unseen_after};
  complete = walk_tops(tops, after, [&](const std::string &path, const struct stat &st, int dfd,
                                        const char *name) {
    auto it = before.find(path);
    mode_t type = st.st_mode & S_IFMT;
    if (it == before.end()) {
      findings.items.push_back({path, type, false});
      return;
    }
    it->second.seen = true;
    if (!same_state(it->second, state_of(st, dfd, name))) findings.items.push_back({path, type, true});
  });
  findings.complete = complete && unseen_before.empty();
  std::sort(findings.items.begin(), findings.items.end(),
            [](const Found &a, const Found &b) { return tree_order(a.path, b.path); });
  // What the second walk could not see is not known to be gone.
  auto seen_after = [&](const std::string &path) {
    for (const std::string &missed : unseen_after)
      if (at_or_inside(path, missed)) return false;
    return true;
  };
  for (const auto &[path, state] : before)
    if (!state.seen && seen_after(path)) findings.deleted.push_back(path);
  std::sort(findings.deleted.begin(), findings.deleted.end(), tree_order);
  return findings;
}

}  // namespace quarvel_cli
