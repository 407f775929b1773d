// quarvel's terminal: the progress line and what is printed while it is
// up, in a child whose standard error is a pseudo-terminal; track's
// recording line through the real binary; and that nothing else in cli/
// writes to the standard streams.
#include <stdio.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cli/terminal.h"
#include "cli_track_fixture.h"
#include "terminal_run.h"
#include "test_support.h"

using namespace quarvel_test;
using quarvel_cli::Terminal;

namespace {

const std::string kE = kErase;
const std::string kLine = "quarvel: recording 1 of 2000 items";

struct Printing {
  const char *name;
  bool stdout_on_terminal;
  std::function<void(Terminal &)> print;
  std::string terminal;  // all that reaches the pseudo-terminal
  std::string out;       // and standard output, when that is a pipe
};

void PrintTo(const Printing &c, std::ostream *os) { *os << c.name; }

class TerminalPrinting : public ::testing::TestWithParam<Printing> {};

TEST_P(TerminalPrinting, NoTextStartsOnTheProgressLine) {
  const Printing &c = GetParam();
  TerminalOptions options;
  options.stdout_on_terminal = c.stdout_on_terminal;
  TerminalRun r = run_on_terminal(
      [&c]() -> int {
        Terminal terminal;
        c.print(terminal);
        fflush(stdout);
        return 0;
      },
      options);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.terminal, c.terminal);
  EXPECT_EQ(r.out, c.out);
}

const std::string kMessage = "quarvel: cannot look at /x: Permission denied\n";

INSTANTIATE_TEST_SUITE_P(Cases, TerminalPrinting,
                         ::testing::Values(
                             // Erased for the message, and drawn again after it.
                             Printing{"MessageDuringProgress", false,
                                      [](Terminal &tty) {
                                        tty.progress(kLine);
                                        tty.message("cannot look at /x: Permission denied");
                                        tty.end_progress();
                                      },
                                      kE + kLine + kE + kMessage + kE + kLine + kE, ""},
                             Printing{"ErrorTextDuringProgress", false,
                                      [](Terminal &tty) {
                                        tty.progress(kLine);
                                        tty.err("  %s\n", "/opt/a");
                                        tty.end_progress();
                                      },
                                      kE + kLine + kE + "  /opt/a\n" + kE + kLine + kE, ""},
                             // Standard output on the same terminal lands on the line too.
                             Printing{"OutputOnTheSameTerminal", true,
                                      [](Terminal &tty) {
                                        tty.progress(kLine);
                                        tty.out("%s\n", "listing");
                                        tty.end_progress();
                                      },
                                      kE + kLine + kE + "listing\n" + kE + kLine + kE, ""},
                             // Into a pipe it does not, and the line stays as it is.
                             Printing{"OutputIntoAPipe", false,
                                      [](Terminal &tty) {
                                        tty.progress(kLine);
                                        tty.out_text("listing\n");
                                        tty.end_progress();
                                      },
                                      kE + kLine + kE, "listing\n"},
                             // The newest count is the one drawn again.
                             Printing{"NewCountReplacesTheOld", false,
                                      [](Terminal &tty) {
                                        tty.progress(kLine);
                                        tty.progress("quarvel: recording 7 of 2000 items");
                                        tty.message("cannot look at /x: Permission denied");
                                        tty.end_progress();
                                      },
                                      kE + kLine + kE + "quarvel: recording 7 of 2000 items" + kE +
                                          kMessage + kE + "quarvel: recording 7 of 2000 items" + kE,
                                      ""},
                             // Once ended, nothing is drawn again.
                             Printing{"MessageAfterTheEnd", false,
                                      [](Terminal &tty) {
                                        tty.progress(kLine);
                                        tty.end_progress();
                                        tty.message("cannot look at /x: Permission denied");
                                        tty.end_progress();
                                      },
                                      kE + kLine + kE + kMessage, ""},
                             // Without a line, messages are written as they are.
                             Printing{"NoProgress", true,
                                      [](Terminal &tty) {
                                        tty.out_text("listing\n");
                                        tty.message("cannot look at /x: Permission denied");
                                        tty.end_progress();
                                      },
                                      "listing\n" + kMessage, ""}),
                         [](const ::testing::TestParamInfo<Printing> &param_info) {
                           return std::string(param_info.param.name);
                         });

class TrackOnATerminal : public CliTrack {};

// Long enough to digest that the count is drawn (it is drawn at most ten
// times a second): a thousand files and a sparse one of 512 MiB.
TEST_F(TrackOnATerminal, TheRecordingLineIsErasedBeforeTheSummary) {
  TerminalOptions options;
  options.env = {{"ROOT", root_}};
  TerminalRun r = run_on_terminal(
      quarvel_path(),
      track_args({"--json", "--", "sh", "-c",
                  "mkdir \"$ROOT/d\"; i=0; while [ $i -lt 1000 ]; do : >\"$ROOT/d/f$i\"; "
                  "i=$((i + 1)); done; truncate -s 512M \"$ROOT/big\""}),
      options);
  ASSERT_EQ(r.status, 0) << r.terminal;
  const std::regex drawn("\r\033\\[Kquarvel: recording ([0-9]+) of 1002 items");
  std::vector<long> counts;
  for (auto it = std::sregex_iterator(r.terminal.begin(), r.terminal.end(), drawn);
       it != std::sregex_iterator(); ++it)
    counts.push_back(std::stol((*it)[1]));
  ASSERT_FALSE(counts.empty()) << r.terminal;
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << r.terminal;
  const std::string summary = "quarvel: recorded 1002 items: 1001 files, 1 directory\n";
  EXPECT_TRUE(starts_clean(r.terminal, summary)) << r.terminal;
  std::string said = std::regex_replace(r.terminal, drawn, "");
  EXPECT_EQ(std::regex_replace(said, std::regex("\r\033\\[K"), ""), summary);
  nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["recorded"].size(), 1002u) << r.out;
}

// Every line of quarvel goes through its terminal, so that none has to
// remember the progress line. The command's child alone sets up its own
// descriptors before it runs the installer.
TEST(TerminalOwnership, NothingElseInQuarvelWritesToTheStandardStreams) {
  const std::string dir = std::string(QUARVEL_SOURCE_DIR) + "/cli";
  StreamWriters found = stream_writers(
      dir, "terminal.",
      R"(\b(printf|fprintf|vprintf|vfprintf|puts|fputs|putchar|fputc|putc|fwrite|perror|fflush)\s*\(|)"
      R"(std::(cout|cerr|clog)|\bstd(out|err)\b|STD(OUT|ERR)_FILENO)",
      [](const std::string &name, const std::string &code) {
        return name == "tracer.cc" && code.find("dup2(") != std::string::npos;
      });
  EXPECT_GE(found.files, 20u) << dir;
  EXPECT_EQ(found.lines, std::vector<std::string>{});
}

}  // namespace
