// quarvel's reports and complaints on standard error name paths without
// letting a name drive the terminal, judged by standard error itself:
// with standard output sent to a pipe or a file and standard error on a
// terminal, a name's control bytes still arrive written as octal escapes.
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "terminal_run.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// A name that sets the terminal's title, then rings.
const std::string kRaw = "e\033]0;X\007";
const std::string kShown = "e\\033]0;X\\007";

class EscapedReports : public CliTrack {};

// Track's list of paths written outside the root and the watched
// directories.
TEST_F(EscapedReports, TrackNamesAPathWrittenElsewhereEscaped) {
  const std::string elsewhere = dir() + "/elsewhere";
  make_dirs(elsewhere);
  TerminalOptions options;
  options.env = {{"ROOT", root_}, {"OUT", elsewhere}};
  TerminalRun r = run_on_terminal(
      quarvel_path(),
      track_args(
          {"--", "sh", "-c", "echo a >\"$ROOT/a\"; echo b >\"$OUT/e$(printf '\\033]0;X\\007')\""}),
      options);
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_NE(r.terminal.find(elsewhere + "/" + kShown), std::string::npos) << r.terminal;
  EXPECT_EQ(r.terminal.find(kRaw), std::string::npos) << r.terminal;
}

// A complaint that names the path it was given.
TEST_F(EscapedReports, AComplaintNamesThePathEscaped) {
  const std::string missing = dir() + "/" + kRaw;
  TerminalRun r = run_on_terminal(quarvel_path(), {"register", "demo", "base", "files", missing});
  EXPECT_EQ(r.status, 1) << r.terminal;
  EXPECT_NE(r.terminal.find("cannot register " + dir() + "/" + kShown), std::string::npos)
      << r.terminal;
  EXPECT_EQ(r.terminal.find(kRaw), std::string::npos) << r.terminal;
}

}  // namespace
