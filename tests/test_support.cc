/*
 * Gives the tests their scratch files, child processes and registry fixtures. A command passes
 * through run() and spawn() to a Child, whose finish() reads both pipes to their end and only then
 * reaps the process; run_in_child() does the same for a function, without an exec. TempHome moves
 * HOME, TMPDIR and the working directory into a new scratch tree, which commands started meanwhile
 * inherit, and TearDown() puts the old state back. OpenedProduct adds a loaded product that has to
 * be let go before that tree is removed.
 */
#include "test_support.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <regex>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "registry/registry.h"
#include "support/paths.h"

namespace quarvel_test {

// A file that cannot be opened reads as an empty string, so a caller that must tell the two apart
// needs exists() as well.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The inner block closes the stream, and so flushes it, before the mode is set. The chmod() gives
// the exact mode whatever the umask is. A failed assertion here ends only this function, not the
// calling test.
void write_file(const std::string &path, const std::string &content, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << path;
    out << content;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Makes the path one level at a time: "/a/b" gives "/a" and then "/a/b", the search starting
// behind the leading slash. Results of mkdir() are ignored, so levels that exist already are fine;
// the umask applies to the mode.
void make_dirs(const std::string &path, int mode) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty()) mkdir(partial.c_str(), static_cast<mode_t>(mode));
  }
}

bool exists(const std::string &path) {
  struct stat st;
  // lstat() looks at a link itself, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(path.c_str(), &st) == 0;
}

void write_gzip(const std::string &path, const std::string &content) {
  gzFile file = gzopen(path.c_str(), "wb9");
  ASSERT_NE(file, nullptr) << path;
  // gzwrite() returns 0 for an error, so an empty content is not passed to it; closing still
  // leaves a valid gzip file that holds nothing.
  if (!content.empty()) {
    EXPECT_EQ(gzwrite(file, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
  }
  // The last compressed data is written at the close, so a full disk may show only here.
  ASSERT_EQ(gzclose(file), Z_OK) << path;
}

bool make_socket(const std::string &path) {
  struct sockaddr_un address {};
  // The path needs room for its terminating zero too, so a length equal to the size of the field
  // is already too long.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool bound = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
  close(fd);  // the socket file stays on disk
  return bound;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  // The search goes on behind the inserted text, so `to` may contain `from`, as when "'" becomes
  // "'\\''". `from` must not be empty, since an empty string matches at every position.
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

std::string without_stamps(std::string manifest) {
  static const std::string kStamp = " stamp=\"";
  for (size_t at = manifest.find(kStamp); at != std::string::npos; at = manifest.find(kStamp, at)) {
    size_t end = manifest.find('"', at + kStamp.size());
    if (end == std::string::npos) break;
    manifest.erase(at, end + 1 - at);
  }
  return manifest;
}

// Sets the access time along with the modification time, and on a symbolic link changes the link
// and not its target.
void set_mtime(const std::string &path, long seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    ADD_FAILURE() << "utimensat " << path << ": " << strerror(errno);
}

void remove_tree(const std::string &path) {
  // Make everything writable first so that tests which took permissions
  // away do not leave their trees behind.
  nftw(path.c_str(),
       [](const char *p, const struct stat *st, int type, struct FTW *) {
         // Adds full access for the owner to the bits that are there: 0555 becomes 0755. Files
         // need no change, because deleting one takes write access to its directory only.
         if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
         return 0;
       },
       32, FTW_PHYS);
  nftw(path.c_str(),
       [](const char *p, const struct stat *, int type, struct FTW *) {
         // FTW_DEPTH reports a directory after its contents, so it is empty by the time rmdir()
         // comes. With FTW_PHYS a link is unlinked and not followed out of the tree. Returning 0
         // lets the walk go on after a failure.
         if (type == FTW_DP || type == FTW_D || type == FTW_DNR)
           rmdir(p);
         else
           unlink(p);
         return 0;
       },
       32, FTW_DEPTH | FTW_PHYS);
}

// Sorted because readdir() promises no order. A directory that cannot be opened gives an empty
// list.
std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// A name in `skip` matches at any depth, and everything below it is left out with it. Links to
// directories are listed but not entered, because lstat() does not see them as directories.
void walk_tree(const std::string &top, const std::string &relative,
               const std::vector<std::string> &skip, std::vector<std::string> &out) {
  for (const std::string &name : list_dir(relative.empty() ? top : top + "/" + relative)) {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    out.push_back(path);
    struct stat st;
    if (lstat((top + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      walk_tree(top, path, skip, out);
  }
}

}  // namespace

std::vector<std::string> list_tree(const std::string &top, const std::vector<std::string> &skip) {
  std::vector<std::string> out;
  walk_tree(top, "", skip, out);
  // The walk goes depth first, which is not plain string order: it yields "a", "a/b", "a-b", while
  // sorted they are "a", "a-b", "a/b".
  std::sort(out.begin(), out.end());
  return out;
}

// No value means that the manifest did not load; an empty list means that it loaded without items.
// The paths are copied out as strings before the product is closed.
std::optional<std::vector<std::string>> manifest_items(const std::string &manifest) {
  registry_product *product = registry_open_product(manifest.c_str());
  if (product == nullptr) return std::nullopt;
  std::vector<std::string> items;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    for (registry_option *o = component_first_option(c); o; o = option_next(o))
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e))
        if (e->kind != ENTRY_RPM && e->kind != ENTRY_SCRIPT) items.push_back(e->path.str());
  registry_close_product(product);
  std::sort(items.begin(), items.end());
  return items;
}

namespace {

// This clock does not jump when the system time is set, so deadlines stay right.
double monotonic_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads both pipes until they close. With a deadline (monotonic seconds),
// kills `pid` once it has passed and stops reading: what the child left
// running may hold the pipes open.
void collect_output(int out_fd, int err_fd, RunResult &result, pid_t pid = 0,
                    double deadline = 0) {
  // Both pipes are watched together: reading one to its end first would hang as soon as the child
  // filled the other and waited.
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    // Without a deadline the wait has no limit, and the loop ends when both pipes have closed.
    int wait_ms = -1;
    if (deadline > 0) {
      double left = deadline - monotonic_seconds();
      if (left <= 0) {
        kill(pid, SIGKILL);
        for (struct pollfd &f : fds)
          if (f.fd >= 0) close(f.fd);
        return;
      }
      // The added millisecond makes up for rounding down. With 0.4 ms left the wait would
      // otherwise be 0, and the loop would spin until the deadline.
      wait_ms = static_cast<int>(left * 1000) + 1;
    }
    int ready = poll(fds, 2, wait_ms);
    // The wait ran out; the next round works out the time left and ends the child if there is
    // none.
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll() passes over negative descriptors, so the other pipe can be read on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::unique_ptr<Child> spawn(const std::string &program, const std::vector<std::string> &args,
                             const RunOptions &options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) return nullptr;
  // The wrapper comes first and so becomes the program that is executed; as_account(), for
  // example, puts setpriv and its options in front of the real command.
  std::vector<std::string> argv_store = options.wrapper;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers lead into the strings of argv_store, so it must not change after this.
  for (auto &a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The child must drop its copy of the input pipe's writing end in particular, or it would not
    // see the end of its own input.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      close(fd);
    // The test runner ignores SIGPIPE and may have changed more.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    // A name without a value is removed from the child's environment; variables not listed are
    // inherited.
    for (const auto &[name, value] : options.env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // Status 126 means that the directory could not be entered, 127 that the program could not be
    // executed.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held these writing ends, its own reads would not come to an end after the
  // child had exited.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  // A child may exit without reading its input; the write then fails with an error instead of
  // ending the test runner by a signal.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    // The input is written before any output is read, so it has to fit in the pipe or be read by
    // the child without waiting for its output to be taken.
    ssize_t ignored = write(in_pipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  // This is what ends the child's input, also when there was none to write.
  close(in_pipe[1]);
  return std::make_unique<Child>(pid, out_pipe[0], err_pipe[0], options.time_limit);
}

Child::Child(pid_t pid, int out_fd, int err_fd, double time_limit)
    : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {
  // The limit counts from here, just after the start of the child, and not from the call of
  // finish(). Zero leaves the deadline unset.
  if (time_limit > 0) deadline_ = monotonic_seconds() + time_limit;
}

// A child that was not waited for is killed and reaped, so a test that returns early leaves no
// process behind.
Child::~Child() {
  if (!finished_) {
    kill(pid_, SIGKILL);
    finish();
  }
}

// Waits for the next piece of standard output and keeps it for finish() to add to. Standard error
// is not read here. False means the end of the output or an error.
bool Child::read_some_output() {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    result_.out.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

RunResult Child::finish() {
  // A second call gives the same result again; the pipes are closed and the process is reaped by
  // then.
  if (finished_) return result_;
  finished_ = true;
  collect_output(out_fd_, err_fd_, result_, pid_, deadline_);
  int status = 0;
  waitpid(pid_, &status, 0);
  // A child ended by SIGKILL (9), as after a missed deadline, gives 137.
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

// The supplementary groups are cleared too, or the command would keep the group rights of the
// account that runs the tests.
std::vector<std::string> as_account(unsigned uid, unsigned gid) {
  return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
          "--clear-groups"};
}

RunResult run(const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options) {
  std::unique_ptr<Child> child = spawn(program, args, options);
  // If the pipes could not be made, the caller gets a RunResult in its initial state.
  if (!child) return RunResult{};
  return child->finish();
}

char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the command name, which is in parentheses.
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return 0;
  return stat[close_paren + 2];
}

uint64_t process_signal_mask(pid_t pid, const char *field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  // The colon belongs to the prefix, so a field whose name merely begins the same way does not
  // match. The mask is hexadecimal, with signal n at bit n - 1. A missing field or process gives
  // 0.
  std::string line, prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return strtoull(line.c_str() + prefix.size(), nullptr, 16);
  }
  return 0;
}

bool waiting_for_lock(pid_t pid) {
  // "1: -> FLOCK  ADVISORY  WRITE 5678 fe:00:123 0 EOF" for a waiter.
  std::istringstream locks(read_file("/proc/locks"));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, type, kind, mode, owner;
    fields >> number >> arrow >> type >> kind >> mode >> owner;
    // A lock that is held has no arrow, so its type lands in `arrow` and the line does not match.
    if (arrow == "->" && owner == std::to_string(pid)) return true;
  }
  return false;
}

// The lambda captures nothing, so that it can be a plain function pointer, and the vector travels
// as the context. The vector has to live as long as this handler is set.
void hear_reports(std::vector<std::pair<int, std::string>> *heard) {
  quarvel_set_report_handler(
      [](int kind, const char *message, void *context) {
        static_cast<std::vector<std::pair<int, std::string>> *>(context)->emplace_back(kind,
                                                                                      message);
      },
      heard);
}

void remove_deep_chain(const std::string &top, const char *name, const char *file) {
  // The work is done in a child so that its changes of directory do not move the test. Going one
  // step at a time keeps the names short where the whole path would pass the system's limit.
  run_in_child([&] {
    if (chdir(top.c_str()) != 0) return 0;
    int depth = 0;
    while (chdir(name) == 0) ++depth;
    // Starts in the deepest directory: remove the file there, step up, then remove the directory
    // just left, which is empty by now. A depth of 3 takes three rounds and ends in `top`.
    for (; depth > 0; --depth) {
      if (file != nullptr) unlink(file);
      if (chdir("..") != 0) return 1;
      rmdir(name);
    }
    return 0;
  });
}

bool wait_until(const std::function<bool()> &condition, double seconds) {
  // A check each 10 ms, so 2 seconds are 200 rounds; a slow condition makes it longer. The check
  // after the loop catches what came true during the last sleep.
  for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
    if (condition()) return true;
    usleep(10000);
  }
  return condition();
}

void install_german_catalog(const std::string &home) {
  std::string dir = home + "/.zubo/installed/locale/de/LC_MESSAGES";
  make_dirs(dir);
  write_file(dir + "/zubo-uninstall.mo",
             read_file(std::string(QUARVEL_LOCALE_DIR) + "/de/LC_MESSAGES/zubo-uninstall.mo"));
}

namespace {
// Escapes what would break a value between double quotes: `a&"b` becomes `a&amp;&quot;b`. Other
// bytes, control characters among them, pass unchanged.
std::string attribute_text(const std::string &value) {
  std::string out;
  for (char c : value) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}
}  // namespace

std::string deployed_uninstall_script(const std::string &manifest) {
  return "#! /bin/sh\n#### UNINSTALL SCRIPT - Generated by Quarvel 1.0 #####\n\"$UNINSTALL\" '" +
         replace_all(manifest, "'", "'\\''") + "' \"$1\"";
}

// The name, description and root are escaped here, but `children` goes in as it stands and must be
// XML already. An empty description leaves the attribute out altogether.
std::string product_xml(const std::string &name, const std::string &root,
                        const std::string &children, const std::string &desc) {
  std::string xml = "<?xml version=\"1.0\"?>\n<product name=\"" + attribute_text(name) + "\"";
  if (!desc.empty()) xml += " desc=\"" + attribute_text(desc) + "\"";
  xml += " xmlversion=\"1.0\" root=\"" + attribute_text(root) + "\" update_url=\"\">\n";
  return xml + children + "</product>\n";
}

RunResult run_in_child(const std::function<int()> &body) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  // Text still buffered at the fork would be in both processes and could be written twice. The
  // child flushes once more before _exit(), which does not flush by itself.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // The body runs in a copy of the process: what it changes in memory, and a test failure it
    // records, stay in the child. Only its output and its exit status come back.
    int status = body();
    fflush(nullptr);
    _exit(status);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  collect_output(out_pipe[0], err_pipe[0], result);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool drop_to_unprivileged_user() {
  if (geteuid() != 0) return true;
  // The user id goes last, because without root the process could no longer change its groups. It
  // cannot become root again afterwards, so call this in a child.
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
         geteuid() == 65534;
}

bool fake_account_databases(const std::string &dir, const std::string &passwd,
                            const std::string &group, RunOptions &options) {
#ifdef QUARVEL_NSS_WRAPPER
  write_file(dir + "/passwd", passwd);
  write_file(dir + "/group", group);
  // Set only in the options, so the commands started with them see the made-up accounts and the
  // test process does not.
  options.env["LD_PRELOAD"] = QUARVEL_NSS_WRAPPER;
  options.env["NSS_WRAPPER_PASSWD"] = dir + "/passwd";
  options.env["NSS_WRAPPER_GROUP"] = dir + "/group";
  // A sanitized command wants its runtime first among the libraries it
  // loads; the one preloaded here comes before it.
  const char *asan = getenv("ASAN_OPTIONS");
  // Options already set are kept in front, joined by a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0".
  options.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "") +
      "verify_asan_link_order=0";
  return true;
#else
  (void)dir, (void)passwd, (void)group, (void)options;
  // Built without the wrapper library; the caller has to skip its test.
  return false;
#endif
}

ScopedEnv::ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
  const char *old = getenv(name);
  // Copied, since the text getenv() points to may not outlast the setenv() below. An empty saved_
  // records that the variable was not set, and the destructor then removes it.
  if (old != nullptr) saved_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

const char *uninstaller_path() { return ZUBO_UNINSTALL_PATH; }

RunResult run_uninstaller(const std::vector<std::string> &args, const RunOptions &options) {
  return run(uninstaller_path(), args, options);
}

const char *quarvel_path() { return QUARVEL_CLI_PATH; }

RunResult run_quarvel(const std::vector<std::string> &args, const RunOptions &options) {
  return run(quarvel_path(), args, options);
}

RunResult run_shell_script(const std::string &script, const RunOptions &options) {
  RunOptions with_path = options;
  // A PATH given by the caller is taken as it is. Otherwise the built programs come first, so a
  // bare "quarvel" in a script means the one under test.
  if (with_path.env.count("PATH") == 0) {
    const char *path = getenv("PATH");
    with_path.env["PATH"] = std::string(QUARVEL_BINARY_DIR) + ":" + (path ? path : "/usr/bin:/bin");
  }
  return run("/bin/sh", {"-e", "-c", script}, with_path);
}

std::map<std::string, std::string> snapshot_tree(const std::string &top) {
  // nftw() gives its callback no context argument, so the map is reached through this static
  // pointer; two snapshots cannot be taken at the same time.
  static std::map<std::string, std::string> *out;
  std::map<std::string, std::string> result;
  out = &result;
  nftw(top.c_str(),
       [](const char *p, const struct stat *st, int, struct FTW *) {
         std::ostringstream state;
         // The state holds the mode, size, modification time to the nanosecond, and the link
         // target or the contents. The contents show a change that keeps size and time. The access
         // time is left out, because reading alone may change it.
         state << std::oct << st->st_mode << std::dec << ' ' << st->st_size << ' '
               << st->st_mtim.tv_sec << '.' << st->st_mtim.tv_nsec;
         if (S_ISLNK(st->st_mode)) {
           std::string target;
           if (!quarvel::read_link(p, target)) target.clear();
           state << " -> " << target;
         } else if (S_ISREG(st->st_mode)) {
           state << ' ' << read_file(p);
         }
         (*out)[p] = state.str();
         return 0;
       },
       32, FTW_PHYS);
  return result;
}

namespace {
// The variables that the registry and the commands read, and TMPDIR, which
// each test gets for itself so that no two tests meet in a shared /tmp.
const char *const kRegistryVariables[] = {"HOME", "QUARVEL_XML_BASE", "TARVO_ARCH",
                                          "TARVO_LIBC", "LANG", "LANGUAGE", "LC_ALL",
                                          "LC_MESSAGES", "TMPDIR"};
}

void TempHome::SetUp() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) cwd_ = cwd;
  for (const char *name : kRegistryVariables) {
    const char *value = getenv(name);
    // The old value is saved before the variable is removed, and one that was not set is recorded
    // as such so that TearDown() removes it again.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    unsetenv(name);
  }
  char pattern[] = "/tmp/quarvel-test.XXXXXX";
  // mkdtemp() writes the final name into the array, which is why the pattern is not a constant.
  // dir_ is set only after it succeeded.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  home_ = dir_ + "/home";
  make_dirs(home_);
  setenv("HOME", home_.c_str(), 1);
  make_dirs(dir_ + "/tmp");
  setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  // Whatever a test or the commands it runs leave in their working
  // directory (an "uninstall.log", say) stays in the scratch tree.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void TempHome::TearDown() {
  // The working directory is left before the tree that holds it is removed.
  if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
  // dir_ is empty when SetUp() did not get as far as making the directory, and there is nothing to
  // remove then.
  if (!dir_.empty()) remove_tree(dir_);
  for (const auto &[name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

// Puts a product in place without the commands: the manifest below its root, and a link in the
// registry directory that makes it known by name. The XML is written unchecked, so a test can
// install a broken manifest.
std::string TempHome::install_manifest(const std::string &name, const std::string &root,
                                       const std::string &xml) {
  make_dirs(root + "/.manifest/scripts");
  std::string manifest = root + "/.manifest/" + name + ".xml";
  write_file(manifest, xml);
  make_dirs(registry_dir(), 0700);
  std::string link = registry_dir() + "/" + name + ".xml";
  // symlink() fails if the name is taken, so an earlier link goes first and a test can install the
  // same product again.
  unlink(link.c_str());
  EXPECT_EQ(symlink(manifest.c_str(), link.c_str()), 0);
  return manifest;
}

RunResult TempHome::preview(const std::vector<std::string> &args, const RunOptions &options) {
  // The snapshots before and after cover the whole scratch tree, home and registry included, so an
  // added, changed or removed file fails the calling test.
  auto before = snapshot_tree(dir());
  std::vector<std::string> all = {"uninstall", "--dry-run"};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = run_quarvel(all, options);
  EXPECT_EQ(snapshot_tree(dir()), before) << "the preview changed something";
  return r;
}

void OpenedProduct::TearDown() {
  // The product is released while its files are still there; the base class then removes the tree.
  if (product_ != nullptr) quarvel::product_free(product_);
  product_ = nullptr;
  TempHome::TearDown();
}

// Opens the product by the path of its manifest, with no link in the registry; open_installed()
// goes through the registry by name instead.
registry_product *OpenedProduct::open_xml(const std::string &children, const std::string &root) {
  manifest_ = dir() + "/game.xml";
  write_file(manifest_, product_xml("game", root, children));
  product_ = registry_open_product(manifest_.c_str());
  return product_;
}

registry_product *OpenedProduct::open_installed(const std::string &children,
                                                const std::string &root) {
  manifest_ = install_manifest("game", root, product_xml("game", root, children));
  product_ = registry_open_product("game");
  return product_;
}

std::string OpenedProduct::close_and_read() {
  registry_close_product(product_);
  // Cleared so that TearDown() does not release the product a second time. The file is read only
  // after the close, to see what is on disk then.
  product_ = nullptr;
  return read_file(manifest_);
}

// Turns free text into a test name: index 3 with "a b--c" gives "3_a_b_c", a run of other
// characters becoming one underscore. The index keeps names apart when their texts come out alike.
// The length is checked before adding, so a name can reach 41 characters.
std::string case_name(size_t index, const std::string &text) {
  std::string name = std::to_string(index);
  bool gap = true;
  for (unsigned char c : text) {
    if (name.size() >= 40) break;
    if (isalnum(c)) {
      if (gap) name += '_';
      name += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

StreamWriters stream_writers(const std::string &dir, const std::string &owner,
                             const std::string &calls,
                             const std::function<bool(const std::string &name,
                                                      const std::string &code)> &allowed) {
  const std::regex writes(calls);
  StreamWriters found;
  for (const std::string &name : list_dir(dir)) {
    if (!name.ends_with(".cc") && !name.ends_with(".h")) continue;
    ++found.files;
    // The owner's files are counted but not searched.
    if (name.starts_with(owner)) continue;
    std::string text = read_file(dir + "/" + name);
    size_t line_number = 0, start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      ++line_number;
      // Only the part before "//" is searched, so a call named in a comment does not count;
      // without one, find() returns npos and substr() takes the whole line. The report still shows
      // the full line.
      std::string code = line.substr(0, line.find("//"));
      if (!std::regex_search(code, writes) || allowed(name, code)) continue;
      found.lines.push_back(name + ":" + std::to_string(line_number) + ": " + line);
    }
  }
  return found;
}

OtherFileSystemDir::OtherFileSystemDir(const std::string &near) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(near.c_str(), &here) != 0) {
    why_not_ = "no /dev/shm, or " + near + " cannot be looked at";
  } else if (shm.st_dev == here.st_dev) {
    why_not_ = "/dev/shm is on the same file system as " + near;
  } else {
    char pattern[] = "/dev/shm/quarvel-test.XXXXXX";
    if (mkdtemp(pattern) != nullptr)
      path_ = pattern;
    else
      why_not_ = std::string("cannot make a directory below /dev/shm: ") + strerror(errno);
  }
}

OtherFileSystemDir::~OtherFileSystemDir() {
  if (!path_.empty()) remove_tree(path_);
}

}  // namespace quarvel_test
