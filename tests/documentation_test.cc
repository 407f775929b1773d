// The manual pages and the README against what they describe: the pages
// format without a warning, quarvel(3) documents every function of the
// public header, and the installer code that they show is the one that the
// build compiles and the tests run.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "uninstaller/console.h"

using namespace quarvel_test;

namespace {

const std::string kSource = QUARVEL_SOURCE_DIR;

// The page as man shows it on an 80-column terminal, in plain ASCII.
RunResult render(const std::string &page) {
  RunOptions options;
  options.env["MANWIDTH"] = "80";
  options.env["MANPAGER"] = "cat";
  options.env["PAGER"] = "cat";
  options.env["MAN_KEEP_FORMATTING"] = std::nullopt;
  return run("man", {"--warnings", "-E", "ascii", "-l", kSource + "/man/" + page}, options);
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines from the first that begins with `first` (after the page's
// indentation) to the first after it that begins with `last`, both
// included, with the 7 columns of indentation taken off.
std::vector<std::string> block(const std::string &rendered, const std::string &first,
                               const std::string &last) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string &line : lines_of(rendered)) {
    std::string text = line.size() >= 7 && line.compare(0, 7, "       ") == 0 ? line.substr(7)
                                                                             : line;
    if (!inside && text.rfind(first, 0) == 0) inside = true;
    if (!inside) continue;
    out.push_back(text);
    if (text.rfind(last, 0) == 0) break;
  }
  return out;
}

// The function names that the public header declares with QUARVEL_API.
std::set<std::string> declared_functions() {
  std::set<std::string> names;
  std::istringstream statements(read_file(kSource + "/include/quarvel/quarvel.h"));
  for (std::string statement; std::getline(statements, statement, ';');) {
    size_t start = statement.find("\nQUARVEL_API ");
    size_t paren = statement.find('(', start);
    if (start == std::string::npos || paren == std::string::npos) continue;
    size_t begin = statement.find_last_of(" *", paren - 1) + 1;
    names.insert(statement.substr(begin, paren - begin));
  }
  return names;
}

// True when `text` shows a declaration or call of `name`: the name right
// before a parenthesis, and not the tail of a longer name.
bool declares(const std::string &text, const std::string &name) {
  for (size_t at = text.find(name + "("); at != std::string::npos;
       at = text.find(name + "(", at + 1))
    if (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '*')) return true;
  return false;
}

class ManualPage : public ::testing::TestWithParam<const char *> {};

TEST_P(ManualPage, FormatsWithoutWarnings) {
  RunResult r = render(GetParam());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Formatted at all: the NAME section and the SEE ALSO at the end.
  EXPECT_NE(r.out.find("\nNAME\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nSEE ALSO\n"), std::string::npos) << r.out;
}

// Each page leads to the other two: the commands and the library.
TEST_P(ManualPage, SeeAlsoNamesTheOtherPages) {
  std::string text = read_file(kSource + "/man/" + GetParam());
  size_t see_also = text.find("\n.SH SEE ALSO\n");
  ASSERT_NE(see_also, std::string::npos);
  std::string listed = text.substr(see_also);
  for (const char *page : {"zubo_uninstall (1)", "quarvel (1)", "quarvel (3)"}) {
    std::string name = page;
    std::string file = name.substr(0, name.find(' ')) + "." + name.substr(name.find('(') + 1, 1);
    if (file == GetParam()) continue;
    EXPECT_NE(listed.find("\n.BR " + name), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPage,
                         ::testing::Values("zubo_uninstall.1", "quarvel.1", "quarvel.3"),
    PrintedName());

TEST(ManualPages, NameTheVersionThatIsBuilt) {
  RunResult version = run_uninstaller({"--version"});
  ASSERT_EQ(version.status, 0);
  std::string v = version.out.substr(0, version.out.find('\n'));
  EXPECT_EQ(v, QUARVEL_VERSION);
  EXPECT_NE(read_file(kSource + "/man/zubo_uninstall.1").find("\"zubo_uninstall " + v + "\""),
            std::string::npos);
  EXPECT_NE(read_file(kSource + "/man/quarvel.3").find("\"quarvel " + v + "\""),
            std::string::npos);
  RunResult command = run_quarvel({"--version"});
  ASSERT_EQ(command.status, 0);
  EXPECT_EQ(command.out, "quarvel " + v + "\n");
  EXPECT_NE(read_file(kSource + "/man/quarvel.1").find("\"quarvel " + v + "\""),
            std::string::npos);
}

// quarvel(1) names every subcommand that the command offers, and the
// command's help names every one that the page describes.
TEST(ManualPages, CommandPageNamesEverySubcommand) {
  RunResult help = run_quarvel({"--help"});
  ASSERT_EQ(help.status, 0);
  std::string page = read_file(kSource + "/man/quarvel.1");
  for (const char *sub : {"list", "files", "owner", "verify", "uninstall", "create", "component",
                          "option", "register", "track", "script", "package", "deploy",
                          "forget", "show"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + sub + " "), std::string::npos) << sub;
    EXPECT_NE(page.find(std::string(".SY \"quarvel ") + sub), std::string::npos) << sub;
  }
}

// Each subcommand's help names its options as they are typed (CLI11 shows
// a flag bound to a value as "--flag{value}"), and track's usage line names
// the command that it runs.
TEST(CommandHelp, NamesOptionsAsTypedAndTheCommandThatTrackRuns) {
  const std::vector<std::vector<std::string>> subcommands = {
      {"list"},          {"files"},    {"owner"},          {"verify"},
      {"uninstall"},     {"create"},   {"component", "add"}, {"option", "add"},
      {"register"},      {"track"},    {"script", "add"},  {"package", "add"},
      {"deploy"},        {"forget"},   {"show"}};
  for (std::vector<std::string> args : subcommands) {
    args.push_back("--help");
    RunResult help = run_quarvel(args);
    EXPECT_EQ(help.status, 0) << args[0];
    for (size_t at = help.out.find("--"); at != std::string::npos;
         at = help.out.find("--", at + 2)) {
      size_t end = help.out.find_first_of(" ,\n", at);
      std::string option = help.out.substr(at, end - at);
      EXPECT_EQ(option.find('{'), std::string::npos) << args[0] << ": " << option;
    }
  }
  RunResult track = run_quarvel({"track", "--help"});
  EXPECT_NE(track.out.find("\nUsage: quarvel track [OPTIONS] product component option [--] "
                           "COMMAND [ARG...]\n"),
            std::string::npos)
      << track.out;
}

TEST(ManualPages, CommandPageAndReadmeNameTheProgressThreshold) {
  std::string threshold = std::to_string(kProgressThreshold) + " entries or";
  EXPECT_NE(read_file(kSource + "/man/zubo_uninstall.1").find(threshold), std::string::npos);
  EXPECT_NE(read_file(kSource + "/README.md").find(threshold), std::string::npos);
}

TEST(ManualPages, LibraryPageDocumentsEveryFunctionOfThePublicHeader) {
  std::set<std::string> functions = declared_functions();
  ASSERT_TRUE(functions.count("registry_create_product") && functions.count("copy_to_temp"));
  RunResult r = render("quarvel.3");
  ASSERT_EQ(r.status, 0);
  // Each function has its synopsis line in FUNCTIONS.
  std::string functions_section = r.out.substr(r.out.find("\nFUNCTIONS\n"));
  for (const std::string &name : functions)
    EXPECT_TRUE(declares(functions_section, name)) << name << " is not documented in quarvel(3)";
}

// The installer shown in quarvel(3) and in the README is the file that the
// build compiles (examples/minimal_installer.c), line for line.
TEST(ManualPages, LibraryPageShowsTheMinimalInstallerThatIsBuilt) {
  std::vector<std::string> source = lines_of(read_file(kSource + "/examples/minimal_installer.c"));
  ASSERT_FALSE(source.empty());
  RunResult r = render("quarvel.3");
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> shown = block(r.out.substr(r.out.find("\nEXAMPLES\n")), source.front(),
                                         source.back());
  EXPECT_EQ(shown, source);
}

TEST(Readme, ShowsTheMinimalInstallerThatIsBuilt) {
  std::string source = read_file(kSource + "/examples/minimal_installer.c");
  ASSERT_FALSE(source.empty());
  std::string readme = read_file(kSource + "/README.md");
  EXPECT_NE(readme.find("```c\n" + source + "```\n"), std::string::npos)
      << "README.md must show examples/minimal_installer.c in a ```c block, unchanged";
}

}  // namespace
