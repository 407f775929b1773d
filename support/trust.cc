#include "support/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/paths.h"

namespace quarvel {

namespace {

// As many links as the kernel follows in one lookup before ELOOP.
constexpr int kMaxLinks = 40;

// The password-database record of `uid` and the group record of `gid`,
// with their buffers; false when either has none.
struct Records {
  struct passwd user;
  struct group group;
  std::vector<char> user_text = std::vector<char>(1024), group_text = std::vector<char>(1024);
};
bool look_up(uid_t uid, gid_t gid, Records &r) {
  struct passwd *user = nullptr;
  struct group *group = nullptr;
  int rc;
  while ((rc = getpwuid_r(uid, &r.user, r.user_text.data(), r.user_text.size(), &user)) ==
             ERANGE &&
         r.user_text.size() < (size_t{1} << 20))
    r.user_text.resize(r.user_text.size() * 2);
  if (rc != 0 || user == nullptr) return false;
  while ((rc = getgrgid_r(gid, &r.group, r.group_text.data(), r.group_text.size(), &group)) ==
             ERANGE &&
         r.group_text.size() < (size_t{1} << 20))
    r.group_text.resize(r.group_text.size() * 2);
  return rc == 0 && group != nullptr;
}

// For each primary group of the password database, the one account that
// has it, or none when several have.
struct PrimaryGroups {
  bool complete = false;  // the whole database was read
  std::unordered_map<gid_t, std::optional<uid_t>> holder;
};

// Ends the enumeration of the password database however its reading ends.
struct PasswordEnumeration {
  PasswordEnumeration() { setpwent(); }
  ~PasswordEnumeration() { endpwent(); }
  PasswordEnumeration(const PasswordEnumeration &) = delete;
  PasswordEnumeration &operator=(const PasswordEnumeration &) = delete;
};

void read_primary_groups(PrimaryGroups &groups) {
  groups = PrimaryGroups();
  PasswordEnumeration enumeration;
  std::vector<char> text(1024);
  struct passwd entry, *found = nullptr;
  for (;;) {
    int rc = getpwent_r(&entry, text.data(), text.size(), &found);
    if (rc == ERANGE && text.size() < (size_t{1} << 20)) {
      // The entry that did not fit is given again to a larger buffer.
      text.resize(text.size() * 2);
      continue;
    }
    if (rc == ENOENT || (rc == 0 && found == nullptr)) {
      groups.complete = true;
      return;
    }
    // A database that cannot be read to its end may hide anyone.
    if (rc != 0) return;
    auto [known, added] = groups.holder.emplace(found->pw_gid, found->pw_uid);
    if (!added && known->second != found->pw_uid) known->second.reset();
  }
}

// Whether an account other than `owner` has `gid` as its primary group, and
// so can write what that group may write without being listed in it (a
// shared "users" group). The password database is walked once per process,
// the first time a group-writable path is judged, and every group is
// answered from that one walk: asking it per group would read the whole
// database again for each. One walk costs 0.31 ms over the 24 accounts of
// a plain Debian machine and 3.8 ms over 10,000 (medians of five). When it
// cannot be read to its end, every group counts as shared.
bool others_have_primary_group(gid_t gid, uid_t owner) {
  static std::once_flag once;
  static PrimaryGroups groups;
  std::call_once(once, [] { read_primary_groups(groups); });
  if (!groups.complete) return true;
  auto known = groups.holder.find(gid);
  return known != groups.holder.end() && known->second != owner;
}

// Whether the group of `st` holds its owner alone: a group that lists the
// owner as its only member, or lists none and is the owner's own group,
// and in both cases is no other account's primary group. Where every user
// has a group of their own (and a umask of 002), files are group-writable
// for that group, which lets no one else in; ssh's StrictModes accepts
// them the same way on such systems.
bool group_is_owner_alone(const struct stat &st) {
  Records r;
  if (!look_up(st.st_uid, st.st_gid, r)) return false;
  char **members = r.group.gr_mem;
  bool owners = members != nullptr && members[0] != nullptr
                    ? members[1] == nullptr && strcmp(members[0], r.user.pw_name) == 0
                    : r.user.pw_gid == r.group.gr_gid;
  return owners && !others_have_primary_group(st.st_gid, st.st_uid);
}

// `path`'s names, "." and empty ones left out, in front of `rest`.
void put_in_front(const std::string &path, std::deque<std::string> &rest) {
  std::deque<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = slash + 1;
  }
  rest.insert(rest.begin(), names.begin(), names.end());
}

TrustFault fault(TrustFault::Kind kind, std::string path, uid_t owner, int error = 0) {
  TrustFault f;
  f.kind = kind;
  f.path = std::move(path);
  f.owner = owner;
  f.error = error;
  return f;
}

}  // namespace

TrustFault TrustWalk::walk(const std::string &path) {
  found_ = false;
  if (path.empty() || path[0] != '/') return fault(TrustFault::kUnexamined, path, 0, EINVAL);
  chain_.clear();
  Directory top;
  top.path = "/";
  // Every walk starts here: "/" is looked at once per walker too.
  auto known = directories_.find(top.path);
  if (known != directories_.end()) {
    top.st = known->second;
  } else {
    if (lstat("/", &top.st) != 0) return fault(TrustFault::kUnexamined, "/", 0, errno);
    directories_.emplace(top.path, top.st);
  }
  if (!trusted_owner(top.st.st_uid)) return fault(TrustFault::kOwner, "/", top.st.st_uid);
  chain_.push_back(std::move(top));

  std::deque<std::string> names;
  put_in_front(path, names);
  int links = 0;
  while (!names.empty()) {
    std::string name = std::move(names.front());
    names.pop_front();
    if (name == "..") {
      // The directory above was judged on the way down.
      if (chain_.size() > 1) chain_.pop_back();
      continue;
    }
    const Directory &here = chain_.back();
    std::string full = join_path(here.path, name);
    bool open_to_others = others_may_write(here.st);
    // Others who may write a directory without the sticky bit may rename
    // or replace whatever is in it.
    if (open_to_others && (here.st.st_mode & S_ISVTX) == 0)
      return fault(TrustFault::kWritable, here.path, here.st.st_uid);
    struct stat st;
    if (!look(name, full, st)) {
      int error = errno;
      if (error != ENOENT && error != EACCES)
        return fault(TrustFault::kUnexamined, full, 0, error);
      // Missing, or out of the user's reach: safe only where no one else
      // can put something there.
      if (open_to_others && error == EACCES) return fault(TrustFault::kUnexamined, full, 0, error);
      if (open_to_others) {
        TrustFault f = fault(TrustFault::kUnprotected, full, here.st.st_uid);
        f.directory = here.path;
        return f;
      }
      return TrustFault();
    }
    // In a sticky directory it is ownership alone that keeps others from
    // renaming or deleting the entry.
    if (!trusted_owner(st.st_uid)) return fault(TrustFault::kOwner, full, st.st_uid);
    if (S_ISLNK(st.st_mode)) {
      // A link's own mode means nothing; what it leads to is walked on.
      if (++links > kMaxLinks) return fault(TrustFault::kUnexamined, full, 0, ELOOP);
      std::string target;
      if (!read_target(name, full, target))
        return fault(TrustFault::kUnexamined, full, 0, errno);
      if (target.empty()) return TrustFault();  // leads nowhere
      if (target[0] == '/') chain_.resize(1);
      put_in_front(target, names);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      chain_.push_back(Directory{std::move(full), std::move(name), st, UniqueFd()});
      continue;
    }
    // Nothing can be reached through anything but a directory.
    if (!names.empty()) return TrustFault();
    if (others_may_write(st)) return fault(TrustFault::kWritable, full, st.st_uid);
    found_ = true;
    status_ = st;
    return TrustFault();
  }
  const Directory &last = chain_.back();
  if (others_may_write(last.st) && (last.st.st_mode & S_ISVTX) == 0)
    return fault(TrustFault::kWritable, last.path, last.st.st_uid);
  found_ = true;
  status_ = last.st;
  return TrustFault();
}

bool TrustWalk::others_may_write(const struct stat &st) const {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  if ((st.st_mode & S_IWGRP) == 0) return false;
  // Each lookup reads the user and group databases: a walker asks once
  // per owner and group.
  auto key = std::make_pair(st.st_uid, st.st_gid);
  auto known = groups_.find(key);
  if (known == groups_.end()) known = groups_.emplace(key, group_is_owner_alone(st)).first;
  return !known->second;
}

bool TrustWalk::look(const std::string &name, const std::string &full, struct stat &st) {
  auto known = directories_.find(full);
  if (known != directories_.end()) {
    st = known->second;
    return true;
  }
  known = files_.find(full);
  if (known != files_.end()) {
    st = known->second;
    return true;
  }
  if (missing_.count(full) != 0) {
    errno = ENOENT;
    return false;
  }
  bool there;
  if (full.size() < PATH_MAX) {
    there = lstat(full.c_str(), &st) == 0;
  } else {
    int dir = descriptor(chain_.size() - 1);
    there = dir >= 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (!there) {
    // Only the user or root could put it there while the walker lives.
    int error = errno;
    if (error == ENOENT && !others_may_write(chain_.back().st)) missing_.insert(full);
    errno = error;
    return false;
  }
  (S_ISDIR(st.st_mode) ? directories_ : files_).emplace(full, st);
  return true;
}

bool TrustWalk::read_target(const std::string &name, const std::string &full,
                            std::string &target) {
  if (full.size() < PATH_MAX) return read_link(full, target);
  int dir = descriptor(chain_.size() - 1);
  return dir >= 0 && read_link_at(dir, name.c_str(), target);
}

int TrustWalk::descriptor(size_t index) {
  Directory &d = chain_[index];
  if (d.fd) return d.fd.get();
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (d.path.size() < PATH_MAX) {
    d.fd.reset(open(d.path.c_str(), kFlags));
  } else {
    int parent = index > 0 ? descriptor(index - 1) : -1;
    if (parent < 0) return -1;
    d.fd.reset(openat(parent, d.name.c_str(), kFlags));
  }
  struct stat st;
  if (!d.fd || fstat(d.fd.get(), &st) != 0) return -1;
  // Only the user or root could have changed it since, but what is looked
  // at through it must be what was judged.
  if (st.st_dev != d.st.st_dev || st.st_ino != d.st.st_ino) {
    d.fd.reset();
    errno = ESTALE;
    return -1;
  }
  return d.fd.get();
}

TrustFault TrustWalk::judge(const std::string &path, const struct stat &st) const {
  if (!trusted_owner(st.st_uid)) return fault(TrustFault::kOwner, path, st.st_uid);
  if (others_may_write(st) && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0))
    return fault(TrustFault::kWritable, path, st.st_uid);
  return TrustFault();
}

std::string user_name(uid_t uid) {
  std::vector<char> buffer(1024);
  struct passwd entry, *found = nullptr;
  int rc;
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (size_t{1} << 20))
    buffer.resize(buffer.size() * 2);
  if (rc == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0')
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace quarvel
