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
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/common.h"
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
};

struct Traced {
  int number;
  CallShape shape;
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
    {82, kRename},        {264, kRenameat},  {316, kRenameat},
};
const Traced kCalls32[] = {
    {5, kOpen},           {8, kCreat},       {295, kOpenat},      {437, kOpenat2},
    {39, kPath},          {14, kPath},       {10, kPath},         {40, kPath},
    {92, kPathFollow},    {193, kPathFollow}, {15, kPathFollow},  {296, kAt},
    {297, kAt},           {301, kAt},        {306, kAtFollow},    {452, kFchmodat2},
    {94, kFd},            {83, kSecondPath}, {9, kSecondPath},    {304, kSymlinkat},
    {303, kLinkat},       {38, kRename},     {302, kRenameat},    {353, kRenameat},
};
constexpr int kIoUringSetup = 425;  // the same number in both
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
// writing flag), refuse io_uring, let everything else through.
void add_calls(std::vector<sock_filter> &program, const Traced *calls, size_t count) {
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoUringSetup, 0, 1));
  program.push_back(refuse());
  for (size_t i = 0; i < count; ++i) {
    const Traced &c = calls[i];
    uint32_t trace = SECCOMP_RET_TRACE | c.shape;
    if (c.shape == kOpen || c.shape == kOpenat) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(c.number), 0, 4));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(c.shape == kOpen ? 1 : 2)));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1));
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
  explicit Tracer(TraceResult &result) : result_(result) {}

  // One seccomp stop of `tid`: reads what the call is about and notes it.
  void on_call(pid_t tid) {
    struct __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, tid,
               reinterpret_cast<void *>(sizeof info), &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_SECCOMP)
      return;
    const uint64_t *a = info.seccomp.args;
    switch (static_cast<CallShape>(info.seccomp.ret_data)) {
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
    std::string path;
    if (text_[0] == '/') {
      path = text_;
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
    // its old name; that is found below it at the end.
    if (!from.empty()) {
      struct stat st;
      if (lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) target.renamed_from = from;
    }
  }

  // Notes `path`, and what was there if this is its first call. A final link
  // that the call follows leads to the file that really changes: that one
  // is noted too.
  Touched &note(const std::string &path, bool follows) {
    auto [it, fresh] = result_.paths.try_emplace(path);
    Touched &touched = it->second;
    if (fresh) {
      touched.first = ++order_;
      struct stat st;
      touched.existed = lstat(path.c_str(), &st) == 0;
      if (touched.existed) touched.before = ItemIdentity::of(st);
      if (follows && touched.existed && S_ISLNK(st.st_mode)) note_link_target(path);
    }
    return touched;
  }

  void note_link_target(const std::string &link) {
    std::string at = link;
    for (int hops = 0; hops < 40; ++hops) {
      std::string target;
      if (!quarvel::read_link(at, target) || target.empty()) return;
      at = clean(quarvel::beside(at, target));
      if (at.empty() || at[0] != '/') return;
      Touched &touched = note(at, false);
      if (!touched.existed || !S_ISLNK(touched.before.mode)) return;
    }
  }

  TraceResult &result_;
  std::string text_;
  uint64_t order_ = 0;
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

CallReader::CallReader(TraceResult &result) : impl_(std::make_unique<Impl>(result)) {}
CallReader::~CallReader() = default;
void CallReader::on_call(pid_t tid) { impl_->on_call(tid); }

}  // namespace quarvel_cli
