// How quarvel track sees what its command does, through the real binary:
// tracing records only the command's own writes, not another program's,
// and follows every way a program reaches a file, linked as usual or
// statically; where tracing is refused, track compares the trees instead,
// and that comparison claims nothing of a directory it could not read.
#include <errno.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

// A program started before track (not the command's) that writes into the
// root while the command runs: its file is not the product's, and what it
// deletes there is not said to be the command's doing.
TEST_F(CliTrack, AnotherProgramsWritesMeanwhileAreNotRecorded) {
  std::string go = dir() + "/go", done = dir() + "/done";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(done.c_str(), 0600), 0);
  write_file(root_ + "/before", "there before\n");
  auto other = spawn("/bin/sh",
                     {"-c",
                      "read x <\"$0\"; echo theirs >\"$ROOT/theirs\"; mkdir \"$ROOT/their-dir\"; "
                      "rm \"$ROOT/before\"; echo ok >\"$1\"",
                      go, done},
                     env());
  RunResult r = track({"--", "sh", "-c",
                       "echo mine >\"$ROOT/mine\"; echo go >\"$0\"; read x <\"$1\"; "
                       "echo more >>\"$ROOT/mine\"",
                       go, done});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(other->finish().status, 0);
  EXPECT_TRUE(exists(root_ + "/theirs"));
  EXPECT_FALSE(exists(root_ + "/before"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"file " + root_ + "/mine"}));
  EXPECT_EQ(r.err, "quarvel: recorded 1 item: 1 file\n");
}

// Every way a program reaches a file (fork and exec, a thread, a relative
// name after chdir, a directory descriptor, a rename into place, an unnamed
// file linked in, a symlinkat), for a program linked as usual and for one
// linked statically, which no preloaded library would see. What it made and
// deleted again is not recorded; what it wrote elsewhere is listed.
class CliTrackProbe : public CliTrack, public ::testing::WithParamInterface<bool> {};

TEST_P(CliTrackProbe, FollowsEveryWayAProgramReachesAFile) {
  bool linked_statically = GetParam();
  std::string probe = dir() + "/probe";
  std::vector<std::string> build{
      "cc", "-O1", "-pthread",
      "-o", probe, std::string(QUARVEL_SOURCE_DIR) + "/tests/track_probe.c"};
  if (linked_statically) build.insert(build.begin() + 1, "-static");
  std::vector<std::string> args{"-c", "exec \"$@\" 2>&1", "sh"};
  args.insert(args.end(), build.begin(), build.end());
  RunResult built = run("/bin/sh", args);
  if (built.status != 0)
    GTEST_SKIP() << "this toolchain cannot build the probe"
                 << (linked_statically ? " statically" : "") << ": " << built.out;
  std::string outside = dir() + "/elsewhere";
  make_dirs(outside);

  RunResult r = track({"--json", "--", probe, root_, outside});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_entries(), (std::vector<std::string>{
                                  "directory " + root_ + "/rel",
                                  "file " + root_ + "/forked",
                                  "file " + root_ + "/rel/at",
                                  "file " + root_ + "/rel/linked",
                                  "file " + root_ + "/rel/relative",
                                  "file " + root_ + "/rel/renamed",
                                  "file " + root_ + "/threaded",
                                  "symlink " + root_ + "/rel/link",
                              }));
  EXPECT_NE(r.err.find("quarvel: the command wrote 1 path outside the root and the watched "
                       "directories; it is not recorded:\n  " +
                       outside + "/written-outside\n"),
            std::string::npos)
      << r.err;
  json report = json::parse(r.out);
  EXPECT_EQ(report["traced"], true);
  EXPECT_EQ(report["outside"], json::array({outside + "/written-outside"}));
  EXPECT_EQ(report["recorded"].size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Linking, CliTrackProbe, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "Static" : "Dynamic");
                         });

// Where this process may not trace (a container's filter refuses ptrace),
// track says so once and compares instead. Only seizing is refused here, so
// that a leak checker, which attaches to the process at its exit, still
// works.
TEST_F(CliTrack, FallsBackToTheComparisonWhereTracingIsRefused) {
  std::vector<std::string> args = track_args({"--", "sh", "-c", "touch \"$ROOT/made\""});
  RunResult r = run_in_child([&]() -> int {
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_SEIZE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {sizeof program / sizeof program[0], program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
      return 99;
    setenv("ROOT", root_.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(quarvel_path())};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(quarvel_path(), argv.data());
    return 98;
  });
  ASSERT_NE(r.status, 99) << "no seccomp filter here";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "quarvel: cannot trace the command (ptrace: Operation not permitted); comparing the "
            "root and the watched directories before and after instead, which also takes in "
            "what other programs write there meanwhile\n"
            "quarvel: recorded 1 item: 1 file\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"file " + root_ + "/made"}));
}

// What the first walk could not read is not claimed afterwards: as an
// ordinary user (root reads every directory), a directory of mode 000 that
// holds the user's file, which the command then opens up, is reported, its
// contents are not recorded, and the status says so.
TEST_F(CliTrack, TheComparisonRecordsNothingOfADirectoryItCouldNotReadBefore) {
  RunOptions options = env();
  if (geteuid() == 0) {
    options.wrapper = as_account(65534);
    RunResult probe = run("true", {}, options);
    if (probe.status != 0)
      GTEST_SKIP() << "cannot run as an unprivileged user (setpriv failed: " << probe.err << ")";
    // The registry, the root and the scratch tree become that user's.
    nftw(
        dir().c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) {
          return lchown(p, 65534, 65534) == 0 ? 0 : 1;
        },
        16, FTW_PHYS);
  }
  std::string locked = root_ + "/locked";
  make_dirs(locked);
  write_file(locked + "/keep", "the user's\n");
  if (geteuid() == 0) {
    ASSERT_EQ(lchown((locked + "/keep").c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown(locked.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  RunResult r = run_quarvel({"track", "--snapshot", "demo", "base", "files", "--", "sh", "-c",
                             "chmod 755 \"$ROOT/locked\" && touch \"$ROOT/made\""},
                            options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("quarvel: cannot read the directory " + locked + ": Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarvel: some directories could not be read: what lies in them is not "
                       "recorded\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(entries(), (std::vector<std::string>{"file " + root_ + "/made"}));
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"}, options);
  EXPECT_EQ(preview.out.find(locked + "/keep"), std::string::npos) << preview.out;
}

}  // namespace
