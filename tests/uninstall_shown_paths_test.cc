// How zubo_uninstall writes a path (or a name) that holds control bytes,
// through the real binary: on a terminal every control byte of it is
// written as a backslash and three octal digits, so that a file name can
// neither send the terminal a command nor split a message; into a pipe
// only a backslash, tab or newline is escaped, as quarvel writes a path.
// The messages' own text stays as it is; the library's messages, which may
// break lines themselves, get their other control bytes escaped on a
// terminal.
#include <string>
#include <vector>

#include "terminal_run.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// An escape sequence that sets the terminal's title, a bell, and a line
// break: each would act on a terminal or split the line.
const char kName[] = "a\033]0;x\007\nb";
const char kOnTerminal[] = "a\\033]0;x\\007\\nb";
const char kInPipe[] = "a\033]0;x\007\\nb";

struct ShownCase {
  const char *what;
  // Sets up the product "p" (root $ROOT, the odd name in $NAME) and the
  // item; the removal is `zubo_uninstall p` and then `args`.
  const char *setup;
  std::vector<std::string> args;
  // The line that the removal writes, with NAME where the name goes.
  const char *line;
  // How the name is shown there on a terminal and in a pipe.
  const char *on_terminal = kOnTerminal;
  const char *in_pipe = kInPipe;
};

void PrintTo(const ShownCase &c, std::ostream *os) { *os << c.what; }

class ShownPaths : public TempHome, public ::testing::WithParamInterface<ShownCase> {
 protected:
  // The root's name holds them too: every message names it.
  std::string root() const { return home() + "/r" + kName; }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root();
    options.env["NAME"] = kName;
    return options;
  }
  void set_up_product() {
    make_dirs(root());
    RunResult made = run_shell_script(
        "quarvel create p \"$ROOT\" --desc d\n"
        "quarvel component add p base 1.0\n"
        "quarvel option add p base files\n" +
            std::string(GetParam().setup),
        env());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }
  std::string expected(const std::string &shown) const {
    return replace_all(replace_all(GetParam().line, "ROOT", home() + "/r" + shown), "NAME", shown);
  }
  std::vector<std::string> args() const {
    std::vector<std::string> all{"p"};
    for (const std::string &a : GetParam().args) all.push_back(a == "NAME" ? kName : a);
    return all;
  }
};

TEST_P(ShownPaths, OnATerminalNoControlByteOfAPathReachesIt) {
  set_up_product();
  TerminalOptions options;
  options.stdout_on_terminal = true;
  options.env["HOME"] = home();
  TerminalRun r = run_on_terminal(uninstaller_path(), args(), options);
  EXPECT_NE(r.terminal.find(expected(GetParam().on_terminal)), std::string::npos) << r.terminal;
  EXPECT_EQ(r.terminal.find('\033'), std::string::npos) << r.terminal;
  EXPECT_EQ(r.terminal.find('\007'), std::string::npos) << r.terminal;
}

TEST_P(ShownPaths, IntoAPipeOnlyWhatWouldSplitTheLineIsEscaped) {
  set_up_product();
  RunResult r = run_uninstaller(args());
  EXPECT_NE((r.out + r.err).find(expected(GetParam().in_pipe)), std::string::npos)
      << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ShownPaths,
    ::testing::Values(
        ShownCase{"DeletedChanged",
                  "printf one >\"$ROOT/$NAME\"\n"
                  "quarvel register p base files \"$ROOT/$NAME\"\n"
                  "printf two >\"$ROOT/$NAME\"\n",
                  {},
                  "Deleted 1 file that had changed since it was recorded: ROOT/NAME\n"},
        ShownCase{"KeptPreexisting",
                  "printf mine >\"$ROOT/$NAME\"\n"
                  "quarvel register --preexisting p base files \"$ROOT/$NAME\"\n",
                  {},
                  "Kept ROOT/NAME: it was there before the product was installed; its "
                  "installer changed it, so review it.\n"},
        ShownCase{"KeptDirectory",
                  "mkdir \"$ROOT/$NAME\"\n"
                  "quarvel register p base files \"$ROOT/$NAME\"\n"
                  "printf mine >\"$ROOT/$NAME/mine\"\n",
                  {},
                  "Kept ROOT/NAME: 1 item in it is not the product's to remove.\n"},
        ShownCase{"UnknownComponent", "", {"NAME"}, "Unable to find component NAME\n"},
        // The library's own message, through the console: its text may
        // break lines, so only the other control bytes are escaped, and
        // only on a terminal.
        ShownCase{"LibraryRefusal",
                  "chmod 777 \"$ROOT/.manifest\"\n",
                  {},
                  "Product p is not safe to act on: ROOT/.manifest (",
                  "a\\033]0;x\\007\nb",
                  kName}),
    [](const ::testing::TestParamInfo<ShownCase> &one) {
      return case_name(one.index, one.param.what);
    });

}  // namespace
