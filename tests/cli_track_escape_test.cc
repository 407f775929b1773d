// Each way in which a command could make files out of the tracer's sight
// (tests/track_escape.c), run under quarvel track and followed by the
// product's removal: nothing that the command made is left in the root. A
// socket is seen but is no item that the registry can record: track names
// it and fails, and it is what stays.
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

struct EscapeCase {
  const char *way;
  const char *refused;  // the calls that track says it refused, or nullptr
  const char *left = nullptr;  // what the command made that cannot be recorded
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.way; }

class CliTrackEscape : public CliTrack, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(CliTrackEscape, NothingTheCommandMadeIsLeftAfterTheRemoval) {
  const EscapeCase &c = GetParam();
  std::string probe = dir() + "/track_escape";
  RunResult built = run("cc", {"-O1", "-pthread", "-o", probe,
                               std::string(QUARVEL_SOURCE_DIR) + "/tests/track_escape.c"});
  if (built.status != 0) GTEST_SKIP() << "this toolchain cannot build the probe: " << built.err;
  if (std::string(c.way) == "core" && read_file("/proc/sys/kernel/core_pattern")[0] == '|')
    GTEST_SKIP() << "cores go to a program here, not into the working directory";

  std::vector<std::string> args = track_args({"--", probe, c.way, root_});
  RunResult r = run_in_child([&]() -> int {
    // As a user who keeps cores: a crash would leave one in the root.
    struct rlimit cores = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &cores) != 0) {
      getrlimit(RLIMIT_CORE, &cores);
      cores.rlim_cur = cores.rlim_max;
      setrlimit(RLIMIT_CORE, &cores);
    }
    std::vector<char *> argv{const_cast<char *>(quarvel_path())};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(quarvel_path(), argv.data());
    return 98;
  });
  EXPECT_EQ(r.status, c.left == nullptr ? 0 : 1) << r.err;
  if (c.left != nullptr) {
    EXPECT_NE(r.err.find("quarvel: cannot register " + root_ + "/" + c.left +
                         ": a socket is not an item that can be recorded\n"),
              std::string::npos)
        << r.err;
  }
  if (c.refused != nullptr) {
    EXPECT_NE(r.err.find(std::string("quarvel: the command's calls that would take it out of "
                                     "track's sight were refused (EPERM): ") +
                         c.refused + "\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(r.err.find("made nothing"), std::string::npos) << r.err;

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  std::vector<std::string> left;
  if (c.left != nullptr) left.push_back(c.left);
  EXPECT_EQ(list_tree(root_), left);
}

INSTANTIATE_TEST_SUITE_P(Ways, CliTrackEscape,
                         ::testing::Values(EscapeCase{"seccomp", "seccomp"},
                                           EscapeCase{"untraced", "clone (CLONE_UNTRACED), ptrace"},
                                           EscapeCase{"bind", nullptr, "socket"},
                                           EscapeCase{"proc-self", nullptr},
                                           EscapeCase{"name-race", nullptr},
                                           EscapeCase{"cwd-race", nullptr},
                                           EscapeCase{"core", nullptr},
                                           EscapeCase{"new-dir", nullptr}),
                         PrintedName());

}  // namespace
