// The bash completion of both commands, sourced into a real bash and asked
// as bash asks it: COMP_WORDS and COMP_CWORD set, the function called, the
// candidates read from COMPREPLY. The registry is real, so product and
// component names come from it.
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

const std::string kSource = QUARVEL_SOURCE_DIR;

class Completion : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Two products, one with a capital letter, and components to offer.
    RunResult r = run_shell_script(
        "quarvel create Hello \"$ROOT/hello\"\n"
        "quarvel component add Hello base 1.0\n"
        "quarvel component add Hello extras 1.0\n"
        "quarvel option add Hello base program\n"
        "quarvel option add Hello base manual\n"
        "quarvel option add Hello extras plugins\n"
        "quarvel create other \"$ROOT/other\"\n",
        with_root());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunOptions with_root() const {
    RunOptions options;
    options.env["ROOT"] = dir();
    return options;
  }
  // The candidates that `function` of completion/`file` gives for the
  // command line `words`, whose last word is the one being completed.
  std::vector<std::string> complete(const std::string &file, const std::string &function,
                                    const std::vector<std::string> &words) {
    std::string script = "source \"$COMPLETION\"\nCOMP_WORDS=(";
    for (const std::string &w : words) script += " '" + w + "'";
    script += " )\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" + function +
              "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunOptions options = with_root();
    options.env["COMPLETION"] = kSource + "/completion/" + file;
    const char *path = getenv("PATH");
    options.env["PATH"] = std::string(QUARVEL_BINARY_DIR) + ":" + (path ? path : "/usr/bin:/bin");
    RunResult r = run("/bin/bash", {"-c", script}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
};

using Words = std::vector<std::string>;

TEST_F(Completion, UninstallerCompletesOptionsProductsAndComponents) {
  EXPECT_EQ(complete("zubo_uninstall", "_zubo_uninstall", {"zubo_uninstall", ""}),
            (Words{"Hello", "other", "-l", "-v", "--version", "-h", "--help", "--"}));
  EXPECT_EQ(complete("zubo_uninstall", "_zubo_uninstall", {"zubo_uninstall", "H"}),
            (Words{"Hello"}));
  // The components of the product typed, in any case, newest first as the
  // uninstaller lists them.
  EXPECT_EQ(complete("zubo_uninstall", "_zubo_uninstall", {"zubo_uninstall", "hello", ""}),
            (Words{"extras", "base", "-l"}));
  EXPECT_EQ(complete("zubo_uninstall", "_zubo_uninstall", {"zubo_uninstall", "--", "Hello", "e"}),
            (Words{"extras"}));
  EXPECT_EQ(complete("zubo_uninstall", "_zubo_uninstall", {"zubo_uninstall", "-l", ""}), Words{});
}

TEST_F(Completion, QuarvelCompletesSubcommandsOptionsProductsAndComponents) {
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "tr"}), (Words{"track"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "files", ""}), (Words{"Hello", "other"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "files", "Hello", ""}),
            (Words{"extras", "base"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "files", "-"}),
            (Words{"--json", "-0", "--help"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "track", "--watch", "/tmp", "o"}),
            (Words{"other"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "track", "Hello", "b"}), (Words{"base"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "script", "add", "Hello", "base", "p"}),
            (Words{"pre-uninstall", "post-uninstall"}));
  // The options of the component typed, for every subcommand that takes one.
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "register", "Hello", "base", ""}),
            (Words{"manual", "program"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "forget", "Hello", "extras", ""}),
            (Words{"plugins"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "track", "Hello", "base", "p"}),
            (Words{"program"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "package", "add", "Hello", "base", "m"}),
            (Words{"manual"}));
  EXPECT_EQ(complete("quarvel", "_quarvel",
                     {"quarvel", "script", "add", "Hello", "base", "--option", ""}),
            (Words{"manual", "program"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "fo"}), (Words{"forget"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "sh"}), (Words{"show"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "forget", "-"}), (Words{"-0", "--help"}));
  EXPECT_EQ(complete("quarvel", "_quarvel", {"quarvel", "show", "H"}), (Words{"Hello"}));
  // The command that track runs is a command, whatever it is called.
  Words commands = complete("quarvel", "_quarvel", {"quarvel", "track", "Hello", "base", "o", "ech"});
  EXPECT_NE(std::find(commands.begin(), commands.end(), "echo"), commands.end());
}

// Product names complete in any letter case, as both commands take them,
// and are offered as recorded; options and components, which are taken only
// as written, complete only as written.
struct CaseRow {
  const char *name;
  const char *file, *function;
  Words words, expected;
};

void PrintTo(const CaseRow &row, std::ostream *os) { *os << row.name; }

class CompletionCase : public Completion, public ::testing::WithParamInterface<CaseRow> {};

TEST_P(CompletionCase, OffersWhatTheCommandWouldTake) {
  const CaseRow &row = GetParam();
  EXPECT_EQ(complete(row.file, row.function, row.words), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CompletionCase,
    ::testing::Values(
        CaseRow{"UninstallerLowerCase", "zubo_uninstall", "_zubo_uninstall",
                {"zubo_uninstall", "hel"}, {"Hello"}},
        CaseRow{"UninstallerUpperCase", "zubo_uninstall", "_zubo_uninstall",
                {"zubo_uninstall", "OTH"}, {"other"}},
        CaseRow{"UninstallerAfterTheEndOfOptions", "zubo_uninstall", "_zubo_uninstall",
                {"zubo_uninstall", "--", "h"}, {"Hello"}},
        CaseRow{"UninstallerOptionAsWritten", "zubo_uninstall", "_zubo_uninstall",
                {"zubo_uninstall", "-L"}, {}},
        CaseRow{"UninstallerComponentAsWritten", "zubo_uninstall", "_zubo_uninstall",
                {"zubo_uninstall", "hello", "E"}, {}},
        CaseRow{"QuarvelFiles", "quarvel", "_quarvel", {"quarvel", "files", "h"}, {"Hello"}},
        CaseRow{"QuarvelShowMixedCase", "quarvel", "_quarvel", {"quarvel", "show", "hElL"},
                {"Hello"}},
        CaseRow{"QuarvelTrackAfterAWatch", "quarvel", "_quarvel",
                {"quarvel", "track", "--watch", "/tmp", "O"}, {"other"}},
        CaseRow{"QuarvelComponentAdd", "quarvel", "_quarvel",
                {"quarvel", "component", "add", "HE"}, {"Hello"}},
        CaseRow{"QuarvelComponentAsWritten", "quarvel", "_quarvel",
                {"quarvel", "files", "hello", "B"}, {}},
        CaseRow{"QuarvelSubcommandAsWritten", "quarvel", "_quarvel", {"quarvel", "FI"}, {}}),
    PrintedName());

}  // namespace
