// What a traced command's calls are about: the seccomp filter that picks
// the calls, and the reading of their names at each stop.
//
// The filter returns SECCOMP_RET_TRACE with a small code in its data that
// says where the call's names are (which argument holds a directory
// descriptor, which a name, whether a final link is followed), so that the
// tracer needs no table of call numbers of its own and 32-bit calls made
// from a 64-bit process (int 0x80) are read the same way. io_uring is
// refused (ENOSYS), as its requests would change paths unseen; programs
// then fall back to plain calls.
//
// At a stop only the names are read: the final state is decided after the
// command ends, by one lstat of every path noted.
#include "cli/trace_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/common.h"
#include "cli/track_originals.h"
#include "support/paths.h"
#include "support/resources.h"

namespace quarvel_cli {

namespace {

// Where a call's names are. The codes travel in the 16 data bits of the
// filter's result.
enum CallShape : uint16_t {
  kOpen = 1,       // open(path, flags)
  kCreat,          // creat(path): a new or truncated file, following a final link
  kOpenat,         // openat(dirfd, path, flags)
  kOpenat2,        // openat2(dirfd, path, how): flags in *how
  kPath,           // mkdir, mknod, unlink, rmdir (path): a final link is the name itself
  kPathFollow,     // truncate, chmod (path): a final link is followed
  kAt,             // mkdirat, mknodat, unlinkat (dirfd, path)
  kAtFollow,       // fchmodat (dirfd, path)
  kFchmodat2,      // fchmodat2 (dirfd, path, mode, flags)
  kFd,             // fchmod (fd)
  kSecondPath,     // symlink, link (_, path): the new name
  kSymlinkat,      // symlinkat (_, dirfd, path)
  kLinkat,         // linkat (_, _, dirfd, path, flags)
  kRename,         // rename (old, new)
  kRenameat,       // renameat, renameat2 (olddirfd, old, newdirfd, new)
  kBind,           // bind (fd, address, length): an AF_UNIX name is a new path
  kSocketcallBind, // socketcall (SYS_BIND, args): i386's bind, its arguments in memory
  // Refused with EPERM, as they would take the command out of sight: a
  // filter of its own (whose user notifications or traps outrank this
  // one's), a clone that the tracer would not follow, and tracing (by which
  // an untraced child would make its parent its tracer).
  kRefuseSeccomp,  // seccomp (op, ...), prctl (PR_SET_SECCOMP, ...)
  kRefuseUntraced, // clone (flags, ...) with CLONE_UNTRACED
  kRefusePtrace,   // ptrace (...)
  // Stopped for the tracer's own placement (cli/tracer_cpu.h), not noted.
  kGetAffinity,    // sched_getaffinity
  kSetAffinity,    // sched_setaffinity
};

// A call that stops only when one argument passes a test.
struct ArgumentTest {
  int index;        // of the argument
  uint16_t op;      // BPF_JSET (any of the bits) or BPF_JEQ
  uint32_t value;
};

struct Traced {
  int number;
  CallShape shape;
  ArgumentTest when = {-1, 0, 0};  // always, when the index is -1
};

// Opening with any of these may create or change the file; reading opens
// never stop.
constexpr uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

#if defined(__x86_64__)
// Numbers of the 64-bit calls and of the 32-bit ones (int 0x80), which use
// other numbers.
const Traced kCalls64[] = {
    {2, kOpen},           {85, kCreat},      {257, kOpenat},      {437, kOpenat2},
    {83, kPath},          {133, kPath},      {87, kPath},         {84, kPath},
    {76, kPathFollow},    {90, kPathFollow}, {258, kAt},          {259, kAt},
    {263, kAt},           {268, kAtFollow},  {452, kFchmodat2},   {91, kFd},
    {88, kSecondPath},    {86, kSecondPath}, {266, kSymlinkat},   {265, kLinkat},
    {82, kRename},        {264, kRenameat},  {316, kRenameat},  {49, kBind},
    {317, kRefuseSeccomp},  {157, kRefuseSeccomp, {0, BPF_JEQ, PR_SET_SECCOMP}},
    {56, kRefuseUntraced, {0, BPF_JSET, CLONE_UNTRACED}},   {101, kRefusePtrace},
    {204, kGetAffinity},  {203, kSetAffinity},
};
const Traced kCalls32[] = {
    {5, kOpen},           {8, kCreat},       {295, kOpenat},      {437, kOpenat2},
    {39, kPath},          {14, kPath},       {10, kPath},         {40, kPath},
    {92, kPathFollow},    {193, kPathFollow}, {15, kPathFollow},  {296, kAt},
    {297, kAt},           {301, kAt},        {306, kAtFollow},    {452, kFchmodat2},
    {94, kFd},            {83, kSecondPath}, {9, kSecondPath},    {304, kSymlinkat},
    {303, kLinkat},       {38, kRename},     {302, kRenameat},    {353, kRenameat},
    {361, kBind},         {102, kSocketcallBind, {0, BPF_JEQ, 2 /* SYS_BIND */}},
    {354, kRefuseSeccomp},  {172, kRefuseSeccomp, {0, BPF_JEQ, PR_SET_SECCOMP}},
    {120, kRefuseUntraced, {0, BPF_JSET, CLONE_UNTRACED}},  {26, kRefusePtrace},
    {242, kGetAffinity},  {241, kSetAffinity},
};
// The same numbers in both. io_uring would change paths unseen; clone3
// takes its flags from memory, which the filter cannot read, so that
// CLONE_UNTRACED would pass: programs fall back to clone.
constexpr int kIoUringSetup = 425, kClone3 = 435;
#else
#endif

constexpr uint32_t arg_low(int index) {
  return static_cast<uint32_t>(offsetof(struct seccomp_data, args) + 8 * index);
}

#if defined(__x86_64__)
sock_filter refuse() {
  return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
}

// The calls of one architecture: stop the traced ones (opens only with a
// writing flag), refuse io_uring and clone3, let everything else through.
void add_calls(std::vector<sock_filter> &program, const Traced *calls, size_t count) {
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  for (int refused : {kIoUringSetup, kClone3}) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(refused), 0, 1));
    program.push_back(refuse());
  }
  for (size_t i = 0; i < count; ++i) {
    Traced c = calls[i];
    uint32_t trace = SECCOMP_RET_TRACE | c.shape;
    if (c.shape == kOpen || c.shape == kOpenat) c.when = {c.shape == kOpen ? 1 : 2, BPF_JSET, kWriteFlags};
    if (c.when.index >= 0) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.number), 0, 4));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(c.when.index)));
      program.push_back(BPF_JUMP(BPF_JMP | c.when.op | BPF_K, c.when.value, 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, trace));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    } else {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.number), 0, 1));
      program.push_back(BPF_STMT(BPF_RET | BPF_K, trace));
    }
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

// The whole filter: the x86_64 block, the i386 block, and a refusal for any
// other architecture. Jumps are relative and at most 255 long; both blocks
// are far shorter.
std::vector<sock_filter> filter_program() {
  std::vector<sock_filter> x64, x32;
  add_calls(x64, kCalls64, sizeof kCalls64 / sizeof kCalls64[0]);
  add_calls(x32, kCalls32, sizeof kCalls32 / sizeof kCalls32[0]);
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0,
                             static_cast<uint8_t>(3 + x64.size())));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  // x32 calls share the architecture and carry this bit: refused.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  program.push_back(refuse());
  program.insert(program.end(), x64.begin(), x64.end());
  program.push_back(
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, static_cast<uint8_t>(x32.size())));
  program.insert(program.end(), x32.begin(), x32.end());
  program.push_back(refuse());
  return program;
}
#endif

// Reads the NUL-terminated text at `address` in the tracee `tid`, a page at
// a time (a read must not cross into a page that is not mapped), falling
// back to word reads where process_vm_readv is not allowed. False when it
// cannot be read or is longer than any path the system takes; the call
// then fails by itself.
bool read_text(pid_t tid, uint64_t address, std::string &out) {
  out.clear();
  if (address == 0) return false;
  constexpr size_t kPage = 4096, kLongest = 4096;
  char buffer[kPage];
  while (out.size() < kLongest) {
    size_t room = kPage - static_cast<size_t>(address % kPage);
    struct iovec local = {buffer, room};
    struct iovec remote = {reinterpret_cast<void *>(address), room};
    ssize_t n = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      errno = 0;
      long word = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void *>(address), nullptr);
      if (errno != 0) return false;
      memcpy(buffer, &word, sizeof word);
      n = sizeof word;
    }
    const void *nul = memchr(buffer, '\0', static_cast<size_t>(n));
    if (nul != nullptr) {
      out.append(buffer, static_cast<size_t>(static_cast<const char *>(nul) - buffer));
      return true;
    }
    out.append(buffer, static_cast<size_t>(n));
    address += static_cast<uint64_t>(n);
  }
  return false;
}

class Tracer {
 public:
  Tracer(TraceResult &result, const Keeping *keeping) : result_(result), keeping_(keeping) {}

  // One seccomp stop of `tid`: refuses the calls that would take the
  // command out of sight, and while `recording`, reads what the others are
  // about and notes it.
  CallKind on_call(pid_t tid, bool recording) {
    struct __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, tid,
               reinterpret_cast<void *>(sizeof info), &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_SECCOMP)
      return CallKind::kPaths;
    const uint64_t *a = info.seccomp.args;
    auto shape = static_cast<CallShape>(info.seccomp.ret_data);
    if (shape == kGetAffinity) return CallKind::kGetsAffinity;
    if (shape == kSetAffinity) return CallKind::kSetsAffinity;
    if (shape == kRefuseSeccomp || shape == kRefuseUntraced || shape == kRefusePtrace) {
      refuse(tid, shape == kRefuseSeccomp    ? kRefusedSeccomp
                  : shape == kRefuseUntraced ? kRefusedUntracedClone
                                             : kRefusedPtrace);
      return CallKind::kOther;
    }
    if (!recording) return CallKind::kPaths;
    switch (shape) {
      case kOpen: name(tid, AT_FDCWD, a[0], follows_for_open(a[1])); break;
      case kCreat: name(tid, AT_FDCWD, a[0], true); break;
      case kOpenat: name(tid, a[0], a[1], follows_for_open(a[2])); break;
      case kOpenat2: {
        // struct open_how begins with its 64-bit flags.
        uint64_t flags = 0;
        struct iovec local = {&flags, sizeof flags};
        struct iovec remote = {reinterpret_cast<void *>(a[2]), sizeof flags};
        if (process_vm_readv(tid, &local, 1, &remote, 1, 0) != sizeof flags) flags = kWriteFlags;
        if ((flags & kWriteFlags) != 0) name(tid, a[0], a[1], follows_for_open(flags));
        break;
      }
      case kPath: name(tid, AT_FDCWD, a[0], false); break;
      case kPathFollow: name(tid, AT_FDCWD, a[0], true); break;
      case kAt: name(tid, a[0], a[1], false); break;
      case kAtFollow: name(tid, a[0], a[1], true); break;
      case kFchmodat2:
        if ((a[3] & AT_EMPTY_PATH) != 0 && empty_text(tid, a[1]))
          descriptor(tid, a[0]);
        else
          name(tid, a[0], a[1], (a[3] & AT_SYMLINK_NOFOLLOW) == 0);
        break;
      case kFd: descriptor(tid, a[0]); break;
      case kSecondPath: name(tid, AT_FDCWD, a[1], false); break;
      case kSymlinkat: name(tid, a[1], a[2], false); break;
      case kLinkat: name(tid, a[2], a[3], false); break;
      case kRename: rename(tid, AT_FDCWD, a[0], AT_FDCWD, a[1]); break;
      case kRenameat: rename(tid, a[0], a[1], a[2], a[3]); break;
      case kBind: bind(tid, a[1], a[2]); break;
      case kSocketcallBind: {
        uint32_t words[3] = {};  // fd, address, length, as a 32-bit process holds them
        struct iovec local = {words, sizeof words};
        struct iovec remote = {reinterpret_cast<void *>(a[1]), sizeof words};
        if (process_vm_readv(tid, &local, 1, &remote, 1, 0) == sizeof words)
          bind(tid, words[1], words[2]);
        break;
      }
      default: break;
    }
    return CallKind::kPaths;
  }

  // Another process or thread now shares memory, working directory or
  // descriptors with one of the command's: the names that the tracer reads
  // at a stop may be changed before the kernel reads them. From here on,
  // every directory in which the command changes something is listed when
  // first touched, and again at the end (look_again).
  void names_may_change() {
    if (changing_) return;
    changing_ = true;
    // The directories touched so far hold what the command made there
    // (all named, as no name could change before) and what was there
    // before: that is what is in them now.
    for (const auto &[path, touched] : result_.paths) touch_directory(quarvel::directory_of(path));
  }

  // What the command made in the directories it touched without a call
  // that named it: each item in them that was not there when the listing
  // began and that no call named, for directories inside `tops`.
  void look_again(const std::vector<std::string> &tops) {
    if (!changing_) return;
    auto in_tops = [&tops](const std::string &directory) {
      for (const std::string &top : tops)
        if (directory == top || top == "/" ||
            (directory.compare(0, top.size(), top) == 0 && directory[top.size()] == '/'))
          return true;
      return false;
    };
    // A directory that the command made holds only what it made, even
    // where no call that named something in it was seen. Each such one is
    // an entry of a directory listed here (the one that holds a noted
    // path is listed), and the entry's type tells, without a look at each
    // path noted: the lstat of every one took 40 ms of dpkg -x's 15,518.
    // Only a watched directory made by the command lies in none.
    std::vector<std::string> made, made_directories;
    auto made_directory = [this](const std::string &path, unsigned char type) {
      auto noted = result_.paths.find(path);
      if (noted == result_.paths.end() || noted->second.existed || directories_.count(path) != 0)
        return false;
      struct stat st;
      return type == DT_DIR ||
             (type == DT_UNKNOWN && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    };
    for (const std::string &top : tops)
      if (made_directory(top, DT_UNKNOWN)) made_directories.push_back(top);
    auto list = [&](const std::string &directory, const Directory &seen) {
      quarvel::DirPtr dir(opendir(directory.c_str()));
      if (!dir) return;
      while (struct dirent *d = readdir(dir.get())) {
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        std::string path = quarvel::join_path(directory, name);
        if (made_directory(path, d->d_type)) made_directories.push_back(path);
        if (!seen.made && seen.before.count(name) != 0) continue;
        if (result_.paths.count(path) == 0) made.push_back(std::move(path));
      }
    };
    for (const auto &[directory, seen] : directories_)
      if (in_tops(directory)) list(directory, seen);
    Directory all_made;
    all_made.made = true;
    std::sort(made_directories.begin(), made_directories.end());
    made_directories.erase(std::unique(made_directories.begin(), made_directories.end()),
                           made_directories.end());
    for (const std::string &directory : made_directories)
      if (in_tops(directory)) list(directory, all_made);
    for (std::string &path : made) {
      Touched &touched = result_.paths[path];
      touched.first = ++order_;
    }
  }

 private:
  static bool follows_for_open(uint64_t flags) {
    if ((flags & O_NOFOLLOW) != 0) return false;
    return (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
  }

  bool empty_text(pid_t tid, uint64_t address) {
    return read_text(tid, address, text_) && text_.empty();
  }

  // The absolute path that the name at `address`, taken against `dirfd`,
  // stands for in the process `tid`; empty when it cannot be told.
  std::string resolve(pid_t tid, uint64_t dirfd, uint64_t address) {
    if (!read_text(tid, address, text_) || text_.empty()) return {};
    return resolve_text(tid, dirfd);
  }

  // The same for the name in text_.
  std::string resolve_text(pid_t tid, uint64_t dirfd) {
    std::string path;
    if (text_[0] == '/') {
      path = text_;
      if (path.compare(0, 6, "/proc/") == 0) return in_proc(tid, path);
    } else {
      char link[64];
      int fd = static_cast<int>(dirfd);
      if (fd == AT_FDCWD)
        snprintf(link, sizeof link, "/proc/%d/cwd", static_cast<int>(tid));
      else
        snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(tid), fd);
      if (!quarvel::read_link(link, path)) {
        // Deeper than the system names: the call may well work, unseen.
        // (A descriptor that is no directory fails the call by itself.)
        if (errno == ENAMETOOLONG) ++result_.unresolved;
        return {};
      }
      if (path.empty() || path[0] != '/') return {};
      path = quarvel::join_path(path, text_);
    }
    return clean(path);
  }

  // A name in /proc: "self" and "thread-self" are the caller's, not this
  // process's, and what lies below a process's directory (its descriptors,
  // working directory and root, which are links) is found now, while the
  // process is there to be read.
  static std::string in_proc(pid_t tid, std::string path) {
    std::string own = "/proc/" + std::to_string(tid);
    auto starts = [&](const char *word) {
      size_t n = strlen(word);
      return path.compare(0, n, word) == 0 && (path.size() == n || path[n] == '/');
    };
    if (starts("/proc/self"))
      path = own + path.substr(10);
    else if (starts("/proc/thread-self"))
      path = own + "/task/" + std::to_string(tid) + path.substr(17);
    return quarvel::real_directory_path(clean(path));
  }

  // bind() of an AF_UNIX socket to a name (not an abstract one) makes that
  // name, against the working directory.
  void bind(pid_t tid, uint64_t address, uint64_t length) {
    struct sockaddr_un un = {};
    size_t size = std::min<uint64_t>(length, sizeof un);
    struct iovec local = {&un, size};
    struct iovec remote = {reinterpret_cast<void *>(address), size};
    if (size <= offsetof(struct sockaddr_un, sun_path) ||
        process_vm_readv(tid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(size) ||
        un.sun_family != AF_UNIX || un.sun_path[0] == '\0')
      return;
    size_t room = size - offsetof(struct sockaddr_un, sun_path);
    text_.assign(un.sun_path, strnlen(un.sun_path, room));
    std::string path = resolve_text(tid, AT_FDCWD);
    if (!path.empty()) note(path, false);
  }

  // Makes the call fail with EPERM without running it, and keeps which
  // kind it was, to be said once.
  void refuse(pid_t tid, unsigned kind) {
    result_.refused |= kind;
#if defined(__x86_64__)
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return;
    regs.orig_rax = static_cast<unsigned long long>(-1);  // no call
    regs.rax = static_cast<unsigned long long>(-EPERM);
    ptrace(PTRACE_SETREGS, tid, nullptr, &regs);
#endif
  }

  // Takes out ".", empty and ".." parts. A ".." is resolved as the system
  // resolves it, through links, by finding the real directory it leaves;
  // only where that directory is gone is it taken by text.
  static std::string clean(const std::string &path) {
    bool dot_dot = quarvel::path_has_dot_dot(path);
    // Nothing for a clean-up to take out: the common case, left as it is.
    if (!dot_dot && quarvel::is_normal(path)) return path;
    if (dot_dot) {
      std::string directory = quarvel::directory_of(path);
      if (char *real = realpath(directory.c_str(), nullptr)) {
        std::string whole = quarvel::join_path(real, quarvel::base_name(path));
        free(real);
        if (!quarvel::path_has_dot_dot(whole)) return quarvel::clean_path(whole);
      }
    }
    return quarvel::clean_path(path);
  }

  void name(pid_t tid, uint64_t dirfd, uint64_t address, bool follows) {
    std::string path = resolve(tid, dirfd, address);
    if (!path.empty()) note(path, follows);
  }

  void descriptor(pid_t tid, uint64_t fd) {
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(tid), static_cast<int>(fd));
    std::string path;
    if (quarvel::read_link(link, path) && !path.empty() && path[0] == '/') note(path, false);
  }

  void rename(pid_t tid, uint64_t old_dirfd, uint64_t old_name, uint64_t new_dirfd,
              uint64_t new_name) {
    std::string from = resolve(tid, old_dirfd, old_name);
    std::string to = resolve(tid, new_dirfd, new_name);
    if (!from.empty()) note(from, false);
    if (to.empty()) return;
    Touched &target = note(to, false);
    // A directory renamed into place brings what was made inside it under
    // its old name; that is found below it at the end. An item that was
    // there before may be moved from another file system, where the rename
    // fails and the mover copies instead: the old name tells.
    if (!from.empty()) {
      struct stat st;
      if (lstat(from.c_str(), &st) == 0 &&
          (S_ISDIR(st.st_mode) || result_.paths.find(from)->second.existed))
        target.renamed_from = from;
    }
  }

  // Notes `path`, and what was there if this is its first call. A final link
  // that the call follows leads to the file that really changes: that one
  // is noted too, at every such call and not only the first that named the
  // path, since the command may have made the link itself before it
  // creates a file through it (ln -s target link; echo x >link).
  Touched &note(const std::string &path, bool follows) {
    auto [it, fresh] = result_.paths.try_emplace(path);
    Touched &touched = it->second;
    bool link = false;
    if (fresh) {
      touched.first = ++order_;
      if (changing_) touch_directory(quarvel::directory_of(path));
      struct stat st;
      touched.existed = lstat(path.c_str(), &st) == 0;
      if (touched.existed) {
        touched.before = ItemIdentity::of(st);
        // Before the call runs: the item as the user had it.
        if (keeping_ != nullptr) keeping_->stage(path, st, result_.originals);
      }
      link = touched.existed && S_ISLNK(st.st_mode);
    }
    // A path named before: only a readlink finds whether it is a link now.
    // It costs well under a stop: 20,000 chmods of one file ran 1.08x as
    // long tracked, dpkg -x of 15,518 items 1.007x (medians).
    if (follows && (link || !fresh)) note_link_target(path);
    return touched;
  }

  // Notes each name that the link at `link` leads through as it is now, up
  // to the first that is no link (or is missing: the one the call makes).
  void note_link_target(const std::string &link) {
    std::string at = link;
    for (int hops = 0; hops < 40; ++hops) {
      std::string target;
      if (!quarvel::read_link(at, target) || target.empty()) return;
      at = clean(quarvel::beside(at, target));
      if (at.empty() || at[0] != '/') return;
      note(at, false);
    }
  }

  // A directory in which the command changed something.
  struct Directory {
    bool made = false;     // by the command: all that is in it is its own
    bool listed = false;
    std::unordered_set<std::string> before;  // what was in it when listed
  };

  // Lists `directory` the first time the command changes something in it,
  // unless the command made it.
  void touch_directory(const std::string &directory) {
    auto [it, fresh] = directories_.try_emplace(directory);
    if (!fresh) return;
    auto noted = result_.paths.find(directory);
    it->second.made = noted != result_.paths.end() && !noted->second.existed;
    list_before(directory, it->second);
  }

  // Lists what is in `directory`, before the call that touches it runs; a
  // cost of the directories the command changes, taken only once the
  // names it gives may change under the tracer.
  static void list_before(const std::string &directory, Directory &seen) {
    if (seen.made || seen.listed) return;
    seen.listed = true;
    quarvel::DirPtr dir(opendir(directory.c_str()));
    if (!dir) return;
    while (struct dirent *d = readdir(dir.get())) seen.before.insert(d->d_name);
  }

  TraceResult &result_;
  const Keeping *keeping_;
  std::string text_;
  uint64_t order_ = 0;
  bool changing_ = false;  // names_may_change() was called
  std::unordered_map<std::string, Directory> directories_;
};

}  // namespace

#if defined(__x86_64__)
std::vector<sock_filter> trace_filter() { return filter_program(); }
#else
std::vector<sock_filter> trace_filter() { return {}; }
#endif

class CallReader::Impl : public Tracer {
 public:
  using Tracer::Tracer;
};

CallReader::CallReader(TraceResult &result, const Keeping *keeping)
    : impl_(std::make_unique<Impl>(result, keeping)) {}
CallReader::~CallReader() = default;
CallKind CallReader::on_call(pid_t tid, bool recording) { return impl_->on_call(tid, recording); }
void CallReader::names_may_change() { impl_->names_may_change(); }
void CallReader::look_again(const std::vector<std::string> &tops) { impl_->look_again(tops); }

}  // namespace quarvel_cli
