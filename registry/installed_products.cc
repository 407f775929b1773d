// Locating installed products: the registry directory and its links, the
// enumeration of installed products, and finding a product's manifest by
// its name (or its absolute path) to open it.
#include <ctype.h>
#include <errno.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "registry/api.h"
#include "registry/bookkeeping.h"
#include "registry/locations.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/trust.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/trust.h"

namespace quarvel {

namespace {

// glob results that free themselves when replaced.
class GlobResult {
 public:
  GlobResult() { clear(); }
  ~GlobResult() { release(); }
  GlobResult(const GlobResult &) = delete;
  GlobResult &operator=(const GlobResult &) = delete;

  // Matches `pattern` sorted, stopping at unreadable directories. False on
  // an error or no match.
  bool match(const char *pattern) {
    release();
    int rc = glob(pattern, GLOB_ERR, nullptr, &result_);
    active_ = true;
    return rc == 0 && result_.gl_pathc > 0;
  }
  void reset() { release(); }
  size_t count() const { return active_ ? result_.gl_pathc : 0; }
  char *path(size_t i) const { return result_.gl_pathv[i]; }

 private:
  void clear() { memset(&result_, 0, sizeof result_); }
  void release() {
    if (active_) globfree(&result_);
    active_ = false;
    clear();
  }
  glob_t result_;
  bool active_ = false;
};

thread_local GlobResult enumeration;
thread_local size_t enumeration_cursor = 0;
// A listing reads the details of each product the enumeration gives, and
// their checks walk the same directories (the registry's, and often a
// common parent of the roots): one walker, made for the enumeration, looks
// at each of them once for the whole listing. It serves only the product
// that the enumeration gave last, so that nothing asked later, or about
// another product, is answered from what it saw.
thread_local std::unique_ptr<TrustWalk> listing_walk;
thread_local std::string listing_name;

const char *listed(const char *name) {
  if (name == nullptr) {
    listing_walk.reset();
    listing_name.clear();
    return nullptr;
  }
  listing_name = name;
  return name;
}

// Opening by name matches the registry links on its own (so that it never
// disturbs a running enumeration). Its match and an index of the names,
// folded, to the first path that has each are kept and reused while the
// registry directory shows no change: listing N products then reads the
// directory once instead of N times, with the answers of a fresh match.
//
// "No change" is the directory's identity and its modification and change
// times. A link added or removed within the same tick of the file system's
// clock as the change before it would leave the modification time equal,
// so a match is only kept when that time lies well before the match was
// taken (the rule git applies to its racily clean index entries); the
// change time also catches a modification time that was put back.
class OpeningMatch {
 public:
  // The link for `name`, or empty when no link matches.
  std::string find(const std::string &pattern, const std::string &dir, const char *name) {
    struct stat now;
    bool have_dir = stat(dir.c_str(), &now) == 0;
    if (!(reusable_ && have_dir && pattern == pattern_ && unchanged(now))) refresh(pattern, dir);
    auto found = first_.find(fold_case(name));
    if (found == first_.end()) return std::string();
    return links_.path(found->second);
  }

 private:
  static constexpr time_t kSettleSeconds = 2;

  bool unchanged(const struct stat &now) const {
    return now.st_dev == dir_.st_dev && now.st_ino == dir_.st_ino &&
           same_time(now.st_mtim, dir_.st_mtim) && same_time(now.st_ctim, dir_.st_ctim);
  }

  void refresh(const std::string &pattern, const std::string &dir) {
    reusable_ = false;
    first_.clear();
    struct stat before, after;
    bool have_before = stat(dir.c_str(), &before) == 0;
    if (!links_.match(pattern.c_str())) return;
    for (size_t i = 0; i < links_.count(); ++i) {
      std::string name(link_product_name(base_name(links_.path(i))));
      first_.emplace(fold_case(name.c_str()), i);  // first one wins
    }
    dir_ = before;
    pattern_ = pattern;
    if (!have_before || stat(dir.c_str(), &after) != 0 || !unchanged(after)) return;
    struct timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    reusable_ = before.st_mtim.tv_sec + kSettleSeconds < clock.tv_sec;
  }

  GlobResult links_;
  std::unordered_map<std::string, size_t> first_;
  std::string pattern_;
  struct stat dir_ = {};
  bool reusable_ = false;
};

thread_local OpeningMatch opening;

}  // namespace

std::vector<std::string> registry_links() {
  std::vector<std::string> links;
  std::string pattern = registry_link_pattern();
  if (pattern.empty()) return links;
  GlobResult found;
  if (!found.match(pattern.c_str())) return links;
  links.reserve(found.count());
  for (size_t i = 0; i < found.count(); ++i) links.emplace_back(found.path(i));
  return links;
}

std::string installed_link_for(const char *name) {
  std::string pattern = registry_link_pattern();
  return pattern.empty() ? std::string() : opening.find(pattern, registry_directory(), name);
}

const char *registry_base_impl(void) {
  const char *base = getenv("QUARVEL_XML_BASE");
  return base != nullptr ? base : ".";
}

char *product_name_from_path_impl(char *path) {
  if (path == nullptr) return nullptr;
  char *name = strrchr(path, '/');
  name = name ? name + 1 : path;
  name[link_product_name(name).size()] = '\0';
  return name;
}

const char *registry_first_product_impl(void) {
  enumeration_cursor = 0;
  listed(nullptr);
  std::string pattern = registry_link_pattern();
  if (pattern.empty() || !enumeration.match(pattern.c_str())) {
    enumeration.reset();
    return nullptr;
  }
  enumeration_cursor = 1;
  listing_walk = std::make_unique<TrustWalk>(geteuid());
  return listed(product_name_from_path_impl(enumeration.path(0)));
}

const char *registry_next_product_impl(void) {
  if (enumeration_cursor == 0 || enumeration_cursor >= enumeration.count()) return listed(nullptr);
  return listed(product_name_from_path_impl(enumeration.path(enumeration_cursor++)));
}

int registry_read_product_details_impl(const char *name, product_details *details) {
  if (name == nullptr || details == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string link = name;
  if (name[0] != '/') {
    link = installed_link_for(name);
    if (link.empty()) {
      errno = ENOENT;
      return -1;
    }
  }
  if (load_product_details(link.c_str(), name, details) != 0) return -1;
  // The files that acting on the product would follow, judged as opening
  // it fully would (the scripts aside, which only the records name).
  registry_product probe{};
  probe.details = *details;
  probe.source = link;
  probe.opened_as = name;
  if (listing_walk && listing_name == name)
    return product_trusted_in(*listing_walk, &probe, ScriptScope::kNone, ScriptUse::kDelete) ? 0
                                                                                             : 1;
  return product_trusted(&probe, ScriptScope::kNone, ScriptUse::kDelete) ? 0 : 1;
}

int registry_product_link_impl(const char *name, const char **manifest) {
  thread_local std::string shared;
  if (manifest != nullptr) *manifest = nullptr;
  if (name == nullptr || name[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  std::string link;
  if (name[0] == '/') {
    link = name;
  } else {
    std::string pattern = registry_link_pattern();
    if (pattern.empty()) {
      errno = ENOENT;
      return -1;
    }
    link = opening.find(pattern, registry_directory(), name);
  }
  struct stat st;
  if (link.empty() || lstat(link.c_str(), &st) != 0) return PRODUCT_LINK_NONE;
  std::string target = link;
  if (S_ISLNK(st.st_mode)) {
    std::string text;
    if (read_link(link, text) && !text.empty()) target = beside(link, text);
  }
  // A link that cannot be followed to its end (a missing part, a part that
  // is no directory, a loop) leads nowhere; any other failure (no search
  // permission) means a manifest that is there but cannot be read.
  int state = PRODUCT_LINK_MANIFEST;
  if (stat(link.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP))
    state = PRODUCT_LINK_DANGLING;
  shared = std::move(target);
  if (manifest != nullptr) *manifest = shared.c_str();
  return state;
}

}  // namespace quarvel
