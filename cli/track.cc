// quarvel track: records what any installer puts on disk, by comparing the
// product's root (and the directories the user asks to watch) before and
// after the installer runs.
//
// The first snapshot is a hash map from path to what identifies an item's
// state (type, size, modification time, inode, link target); the second
// walk looks each item up once, so the whole costs two tree walks, about
// what `find` costs, plus the registration of what is new. A directory
// counts as changed only when it is another directory now (or no longer a
// directory): entries coming and going change its time stamps, and a
// directory that held the user's files before must never become the
// product's to remove.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "registry/locations.h"
#include "support/resources.h"

namespace quarvel_cli {

namespace {

struct ItemState {
  mode_t type = 0;  // the S_IFMT bits
  off_t size = 0;
  struct timespec mtime = {};
  ino_t inode = 0;
  dev_t device = 0;
  std::string target;  // of a symbolic link
  bool seen = false;   // met again by the second walk
};

bool same_state(const ItemState &before, const ItemState &after) {
  if (before.type != after.type || before.inode != after.inode || before.device != after.device)
    return false;
  if (S_ISDIR(after.type)) return true;
  return before.size == after.size && before.mtime.tv_sec == after.mtime.tv_sec &&
         before.mtime.tv_nsec == after.mtime.tv_nsec && before.target == after.target;
}

ItemState state_of(const struct stat &st, int dirfd, const char *name) {
  ItemState state;
  state.type = st.st_mode & S_IFMT;
  state.size = st.st_size;
  state.mtime = st.st_mtim;
  state.inode = st.st_ino;
  state.device = st.st_dev;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlinkat(dirfd, name, target, sizeof target);
    if (n >= 0) state.target.assign(target, static_cast<size_t>(n));
  }
  return state;
}

// Walks the tree below the directory open at `fd` (which it takes over)
// without following links, calling visit(path, state) for every item, a
// directory before its contents. `path` is the directory's path; items
// whose path is `skip` are left out with everything below them.
template <typename Visit>
void walk_below(int fd, std::string &path, const std::string &skip, Visit &visit) {
  quarvel::DirPtr dir(fdopendir(fd));
  if (!dir) {
    complain(_("cannot read the directory %s: %s"), path.c_str(), strerror(errno));
    close(fd);
    return;
  }
  int dfd = dirfd(dir.get());
  size_t length = path.size();
  while (struct dirent *d = readdir(dir.get())) {
    const char *name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    path.append("/").append(name);
    if (path != skip) {
      struct stat st;
      if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) complain(_("cannot look at %s: %s"), path.c_str(), strerror(errno));
      } else {
        visit(path, state_of(st, dfd, name));
        if (S_ISDIR(st.st_mode)) {
          int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0)
            walk_below(sub, path, skip, visit);
          else
            complain(_("cannot read the directory %s: %s"), path.c_str(), strerror(errno));
        }
      }
    }
    path.resize(length);
  }
}

// Walks every top (absolute, clean, none inside another) and what lies
// below it. A top that does not exist is no error: the command may make it.
template <typename Visit>
void walk_tops(const std::vector<std::string> &tops, const std::string &skip, Visit visit) {
  for (const std::string &top : tops) {
    struct stat st;
    if (lstat(top.c_str(), &st) != 0) {
      if (errno != ENOENT) complain(_("cannot look at %s: %s"), top.c_str(), strerror(errno));
      continue;
    }
    std::string path = top == "/" ? std::string() : top;
    visit(top, state_of(st, AT_FDCWD, top.c_str()));
    if (!S_ISDIR(st.st_mode)) continue;
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      complain(_("cannot read the directory %s: %s"), top.c_str(), strerror(errno));
      continue;
    }
    walk_below(fd, path, skip, visit);
  }
}

bool inside(const std::string &path, const std::string &top) {
  if (top == "/") return true;
  return path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
         path[top.size()] == '/';
}

// The trees to walk: the root and the watched directories, each once.
std::vector<std::string> walk_tops_of(const std::string &root,
                                      const std::vector<std::string> &watch) {
  std::vector<std::string> all{clean_path(root)};
  for (const std::string &w : watch) all.push_back(absolute_path(w));
  std::vector<std::string> tops;
  for (size_t i = 0; i < all.size(); ++i) {
    bool covered = false;
    for (size_t j = 0; j < all.size() && !covered; ++j)
      covered = j != i && (inside(all[i], all[j]) || (all[i] == all[j] && j < i));
    if (!covered) tops.push_back(all[i]);
  }
  return tops;
}

// Runs the command as a shell would run it in the foreground: same standard
// streams, environment and working directory. Like system(), this process
// ignores SIGINT and SIGQUIT while it waits, so that an interrupt typed at
// the terminal stops the command and what it left is still recorded.
// Returns its exit status, or 128 + N when signal N ended it.
int run_command(const std::vector<std::string> &command) {
  fflush(stdout);
  fflush(stderr);
  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    signal(SIGXFSZ, SIG_DFL);  // ignored by this process for its own writes only
    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    int error = errno;
    fprintf(stderr, "quarvel: ");
    fprintf(stderr, _("cannot run %s: %s"), argv[0], strerror(error));
    fputc('\n', stderr);
    _exit(error == ENOENT ? 127 : 126);
  }
  int status = 1;
  if (pid < 0) {
    complain(_("cannot start %s: %s"), command[0].c_str(), strerror(errno));
  } else {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    status = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return status;
}

const char *type_name(mode_t type) {
  switch (type) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symlink";
    case S_IFBLK:
    case S_IFCHR: return "device";
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    default: return "other";
  }
}

struct Found {
  std::string path;
  mode_t type;
};

}  // namespace

int track_installation(const TrackArguments &args) {
  Product product(args.product);
  if (!product) return 1;
  // A wrong name must not cost an installation that then cannot be recorded.
  registry_component *component = find_component(product, args.component);
  if (component == nullptr || find_option(component, args.option) == nullptr) return 1;
  std::string root = product.details().root;
  std::string skip = quarvel::manifest_directory(clean_path(root).c_str());
  std::vector<std::string> tops = walk_tops_of(root, args.watch);

  std::unordered_map<std::string, ItemState> before;
  walk_tops(tops, skip, [&](const std::string &path, ItemState &&state) {
    before.emplace(path, std::move(state));
  });

  int command_status = run_command(args.command);

  std::vector<Found> found;  // new or changed, in walk order
  walk_tops(tops, skip, [&](const std::string &path, ItemState &&state) {
    auto it = before.find(path);
    if (it == before.end()) {
      found.push_back({path, state.type});
      return;
    }
    it->second.seen = true;
    if (!same_state(it->second, state)) found.push_back({path, state.type});
  });

  std::vector<std::string> removed;
  for (const auto &[path, state] : before)
    if (!state.seen) removed.push_back(path);
  std::sort(removed.begin(), removed.end());
  for (const std::string &path : removed) complain(_("the command removed %s"), path.c_str());

  if (command_status > 128) {
    int signal_number = command_status - 128;
    if (found.empty())
      complain(_("the command was ended by signal %d; it left nothing new to record"),
               signal_number);
    else if (args.dry_run)
      complain(_("the command was ended by signal %d; what it left would be recorded all the "
                 "same, so that it can be removed (%zu items)"),
               signal_number, found.size());
    else
      complain(_("the command was ended by signal %d; what it left is recorded all the same, so "
                 "that it can be removed (%zu items)"),
               signal_number, found.size());
  } else if (command_status != 0) {
    if (found.empty())
      complain(_("the command ended with status %d; it left nothing new to record"),
               command_status);
    else if (args.dry_run)
      complain(_("the command ended with status %d; what it left would be recorded all the same, "
                 "so that it can be removed (%zu items)"),
               command_status, found.size());
    else
      complain(_("the command ended with status %d; what it left is recorded all the same, so "
                 "that it can be removed (%zu items)"),
               command_status, found.size());
  }

  if (args.dry_run) {
    for (const Found &f : found)
      printf("%s\t%s\n", type_name(f.type), escape_field(f.path).c_str());
    return command_status;
  }

  if (found.empty()) return command_status;
  // The command may have changed the product itself (an installer that
  // calls quarvel register): the lock reads it afresh then, so the
  // component and option are looked up again.
  if (product.lock_for_change() != 0) return 1;
  component = find_component(product, args.component);
  if (component == nullptr) return 1;
  registry_option *option = find_option(component, args.option);
  if (option == nullptr) return 1;
  bool refused = false;
  for (const Found &f : found)
    if (!record_item(option, f.path, args.record_mode)) refused = true;
  int closed = product.close();
  if (refused || closed != 0) return 1;
  return command_status;
}

}  // namespace quarvel_cli
