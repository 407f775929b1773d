// The zubo_uninstall command line, run as the real binary in a scratch HOME:
// every form of the command, listings, translated messages, the home
// directory fallback and fatal signals.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

RunOptions with_env(const std::map<std::string, std::optional<std::string>> &env) {
  RunOptions options;
  options.env = env;
  return options;
}

std::string manifest_text(const std::string &name, const std::string &root,
                        const std::string &desc, const std::string &body,
                        const std::string &xmlversion = "1.0") {
  std::string xml = "<?xml version=\"1.0\"?>\n<product name=\"" + name + "\"";
  if (!desc.empty()) xml += " desc=\"" + desc + "\"";
  xml += " xmlversion=\"" + xmlversion + "\" root=\"" + root + "\" update_url=\"\">\n";
  return xml + body + "</product>\n";
}

// Components base (default), extras and docs in document order; the
// command lists them newest first.
const char *kGameComponents =
    "  <component name=\"base\" version=\"1\" default=\"yes\">\n"
    "    <option name=\"main\"><file>game.bin</file></option>\n"
    "  </component>\n"
    "  <component name=\"extras\" version=\"1\"><option name=\"maps\"/></component>\n"
    "  <component name=\"docs\" version=\"1\"/>\n";

class Command : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/games/space";
    make_dirs(root_);
    // What an installer leaves: the registered file and the product's
    // uninstall script, so that a real removal has nothing to complain of.
    write_file(root_ + "/game.bin", "binary");
    write_file(root_ + "/uninstall", deployed_uninstall_script(root_ + "/.manifest/game.xml"), 0755);
    manifest_ = install_manifest("game", root_,
                                 manifest_text("game", root_, "Space Game", kGameComponents));
  }
  std::string expand(const std::string &text) const {
    std::string out = replace_all(text, "{ROOT}", root_);
    out = replace_all(out, "{MANIFEST}", manifest_);
    return replace_all(out, "{PROG}", uninstaller_path());
  }
  std::string root_, manifest_;
};

// ---- The command-line table ---------------------------------------------

struct CommandRow {
  const char *label;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  friend void PrintTo(const CommandRow &c, std::ostream *os) { *os << c.label; }
};

class CommandLine : public Command, public ::testing::WithParamInterface<CommandRow> {};

// Without an argument the usage text, with the program named as it was run
// (here by its full path); the help names it by its base name.
const std::string kUsage =
    "Usage: {PROG} product to uninstall the product\n"
    "       {PROG} -l      to list all products\n"
    "       {PROG} product -l        to list all components\n"
    "       {PROG} product component to uninstall a single component\n";
const std::string kHelp =
    "Usage: zubo_uninstall PRODUCT             uninstall the product\n"
    "       zubo_uninstall PRODUCT COMPONENT   uninstall one component\n"
    "       zubo_uninstall PRODUCT -l          list the product's components\n"
    "       zubo_uninstall -l                  list the installed products\n"
    "       zubo_uninstall -v, --version       print the version\n"
    "       zubo_uninstall -h, --help          print this help\n";
const std::string kHeader = "Product: Space Game\nInstalled in {ROOT}\n";
const std::string kListing = "Installed products:\n\tgame: installed in {ROOT}\n";
const std::string kComponents = "Components:\n\tdocs\n\textras\n\tbase\n";
const std::string kWholeProduct =
    "Component docs has been successfully uninstalled.\n"
    "Component extras has been successfully uninstalled.\n"
    "Space Game has been successfully uninstalled.\n";

TEST_P(CommandLine, GivesItsOutputAndStatus) {
  const CommandRow &row = GetParam();
  std::vector<std::string> args;
  for (const std::string &a : row.args) args.push_back(expand(a));
  RunResult r = run_uninstaller(args);
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(r.out, expand(row.out));
  EXPECT_EQ(r.err, expand(row.err));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        CommandRow{"NoArgument", {}, 1, kUsage, ""},
        CommandRow{"ShortHelp", {"-h"}, 0, kHelp, ""},
        CommandRow{"LongHelpIgnoresFurtherArguments", {"--help", "game"}, 0, kHelp, ""},
        CommandRow{"OnlyTheEndOfOptions", {"--"}, 1, kUsage, ""},
        CommandRow{"AfterTheEndOfOptionsListIsAName", {"--", "-l"}, 1, "",
                   "Could not open product information for -l\n"},
        CommandRow{"AfterTheEndOfOptionsHelpIsAName", {"--", "--help"}, 1, "",
                   "Could not open product information for --help\n"},
        CommandRow{"EndOfOptionsBeforeTheProductCoversTheComponent", {"--", "game", "-l"}, 1,
                   kHeader, "Unable to find component -l\n"},
        CommandRow{"ComponentNamedLikeAnOption", {"game", "--", "-l"}, 1, kHeader,
                   "Unable to find component -l\n"},
        CommandRow{"List", {"-l"}, 0, kListing, ""},
        CommandRow{"ListIgnoresFurtherArguments", {"-l", "game", "base"}, 0, kListing, ""},
        CommandRow{"ShortVersion", {"-v"}, 0, "1.5.8\n", ""},
        CommandRow{"LongVersion", {"--version", "a", "b", "c"}, 0, "1.5.8\n", ""},
        CommandRow{"ListPrefixIsAName", {"-lx"}, 1, "",
                   "Could not open product information for -lx\n"},
        CommandRow{"VersionPrefixIsAName", {"-version"}, 1, "",
                   "Could not open product information for -version\n"},
        CommandRow{"LongVersionPrefixIsAName", {"--versions"}, 1, "",
                   "Could not open product information for --versions\n"},
        CommandRow{"Components", {"game", "-l"}, 0, kHeader + kComponents, ""},
        CommandRow{"NameIgnoresCase", {"GaMe", "-l"}, 0, kHeader + kComponents, ""},
        CommandRow{"AbsoluteManifestPath", {"{MANIFEST}", "-l"}, 0, kHeader + kComponents, ""},
        CommandRow{"RelativePathIsAName", {"space/game", "-l"}, 1, "",
                   "Could not open product information for space/game\n"},
        CommandRow{"UnknownProduct", {"nothing"}, 1, "",
                   "Could not open product information for nothing\n"},
        CommandRow{"UnknownProductWithComponent", {"nothing", "base"}, 1, "",
                   "Could not open product information for nothing\n"},
        CommandRow{"Component", {"game", "extras"}, 0,
                   kHeader + "Component extras has been successfully uninstalled.\n", ""},
        CommandRow{"DefaultComponentPrintsNoLine", {"game", "base"}, 0, kHeader, ""},
        CommandRow{"ComponentNameIsCaseSensitive", {"game", "Extras"}, 1, kHeader,
                   "Unable to find component Extras\n"},
        CommandRow{"WholeProduct", {"game"}, 0, kHeader + kWholeProduct, ""},
        CommandRow{"EmptySecondArgumentIsWholeProduct", {"game", ""}, 0,
                   kHeader + kWholeProduct, ""},
        CommandRow{"TooManyArguments", {"game", "extras", "more"}, 1, kHeader,
                   "Too many arguments for the command\n"},
        CommandRow{"TooManyArgumentsAfterEmpty", {"game", "", ""}, 1, kHeader,
                   "Too many arguments for the command\n"}),
    [](const ::testing::TestParamInfo<CommandRow> &param_info) { return std::string(param_info.param.label); });

// ---- Listing and showing products ----------------------------------------

TEST_F(Command, ListingGoesOnPastBrokenProducts) {
  std::string other = dir() + "/other";
  install_manifest("zeta", other, manifest_text("zeta", other, "", "", "1.1"));
  install_manifest("broken", dir() + "/broken", "<product name=\"broken\"");
  ASSERT_EQ(symlink((dir() + "/gone/.manifest/gone.xml").c_str(),
                    (registry_dir() + "/gone.xml").c_str()),
            0);
  RunResult r = run_uninstaller({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed products:\n"
                   "\tbroken:  Error while accessing product info\n"
                   "\tgame: installed in " + root_ + "\n"
                   "\tgone:  Error while accessing product info\n"
                   "\tzeta: installed in " + other + "\n");
  // The XML library names the faults, one line of the command's own per
  // product says what is wrong and how to mend it, and the version warning
  // is the registry's.
  EXPECT_NE(r.err.find("broken.xml:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gone.xml: No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken: its manifest " + dir() + "/broken/.manifest/broken.xml cannot "
                       "be read; \"quarvel forget broken\" takes it out of the registry.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("gone: its registry link leads to " + dir() + "/gone/.manifest/gone.xml, "
                       "which does not exist; \"quarvel forget gone\" takes it out of the "
                       "registry.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Warning: This XML file was generated with a later version of quarvel "
                       "(1.1).\nProblems may occur.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("quarvel forget PRODUCT"), std::string::npos) << r.err;
}

// Both streams in one pipe: what is said of a product comes after the line
// of the product before it and before the line of the next, as one thread
// reading the products in turn would say it, although standard output is
// written in blocks and the manifests are read on several threads.
TEST_F(Command, ListingKeepsTheOrderOfBothStreamsInOnePipe) {
  auto name = [](int i) { return "p" + std::to_string(100 + i); };
  for (int i = 0; i < 40; ++i) {
    std::string root = dir() + "/" + name(i);
    install_manifest(name(i), root,
                     i % 7 == 3 ? "<product name=\"" + name(i) + "\"><component"
                                : manifest_text(name(i), root, "", ""));
  }
  RunResult r = run("/bin/sh", {"-c", "\"$0\" -l 2>&1 | cat", uninstaller_path()});
  EXPECT_EQ(r.status, 0);
  for (int i = 0; i < 40; ++i) {
    std::string line = "\t" + name(i) + ": ";
    line += i % 7 == 3 ? " Error while accessing product info\n"
                       : "installed in " + dir() + "/" + name(i) + "\n";
    size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << line << r.out;
    if (i > 0) {
      EXPECT_LT(r.out.find("\t" + name(i - 1) + ": "), at) << r.out;
    }
    if (i % 7 != 3) continue;
    // The XML library's lines, the listing's line, then the explanation.
    size_t parse = r.out.find(name(i) + ".xml:");
    size_t said = r.out.find(name(i) + ": its manifest ");
    EXPECT_LT(r.out.find("\t" + name(i - 1) + ": "), parse) << r.out;
    EXPECT_LT(parse, at) << r.out;
    EXPECT_LT(at, said) << r.out;
    EXPECT_LT(said, r.out.find("\t" + name(i + 1) + ": ")) << r.out;
  }
}

// The listing judges every product with one walker, which looks at what
// the products share once: the manifest of each is still judged on its own,
// and one that others may write is named, between good ones in the same
// root, with the warning after its line.
TEST_F(Command, ListingJudgesEachProductOfASharedRootOnItsOwn) {
  for (const char *name : {"alpha", "beta"})
    install_manifest(name, root_, manifest_text(name, root_, "", ""));
  std::string beta = root_ + "/.manifest/beta.xml";
  ASSERT_EQ(chmod(beta.c_str(), 0666), 0);
  RunResult r = run("/bin/sh", {"-c", "\"$0\" -l 2>&1", uninstaller_path()});
  EXPECT_EQ(r.status, 0);
  struct passwd *pw = getpwuid(geteuid());
  std::string owner = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
  EXPECT_EQ(r.out, "Installed products:\n"
                   "\talpha: installed in " + root_ + "\n"
                   "Product beta is not safe to act on: " + beta + " (owner " + owner +
                       ") can be written by other users, who could change what acting on the "
                       "product deletes and runs; remove their write access (chmod go-w " +
                       beta + ")\n"
                   "\tbeta: installed in " + root_ + "\n"
                   "Warning: beta is shown as its files say, but it cannot be removed until "
                   "that is mended.\n"
                   "\tgame: installed in " + root_ + "\n");
}

// Each listed name is opened as opening by that name opens it: of
// Alpha.xml and alpha.xml, "alpha" opens the one sorted first.
TEST_F(Command, ListingOpensEachNameAsOpeningByNameDoes) {
  remove_tree(registry_dir());
  std::string first = dir() + "/first", second = dir() + "/second";
  install_manifest("Alpha", first, manifest_text("Alpha", first, "", ""));
  install_manifest("alpha", second, manifest_text("alpha", second, "", ""));
  RunResult r = run_uninstaller({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed products:\n\tAlpha: installed in " + first +
                       "\n\talpha: installed in " + first + "\n");
  EXPECT_EQ(run_uninstaller({"alpha", "-l"}).out, "Product: \nInstalled in " + first +
                                                      "\nComponents:\n");
}

TEST_F(Command, EmptyOrMissingRegistryListsOnlyTheHeading) {
  remove_tree(home() + "/.zubo");
  RunResult r = run_uninstaller({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed products:\n");
  make_dirs(registry_dir());
  r = run_uninstaller({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed products:\n");
}

TEST_F(Command, RegistryBaseSelectsTheDirectory) {
  std::string beta = dir() + "/beta";
  make_dirs(home() + "/.zubo/installed/testing");
  make_dirs(beta + "/.manifest");
  write_file(beta + "/.manifest/beta.xml", manifest_text("beta", beta, "Beta", ""));
  ASSERT_EQ(symlink((beta + "/.manifest/beta.xml").c_str(),
                    (home() + "/.zubo/installed/testing/beta.xml").c_str()),
            0);
  RunResult r = run_uninstaller({"-l"}, with_env({{"QUARVEL_XML_BASE", "testing"}}));
  EXPECT_EQ(r.out, "Installed products:\n\tbeta: installed in " + beta + "\n");
  r = run_uninstaller({"-l"});
  EXPECT_EQ(r.out, expand(kListing));
}

TEST_F(Command, EmptyDescriptionShowsNothingAndUsesTheName) {
  std::string root = dir() + "/plain";
  make_dirs(root);
  install_manifest("plain", root,
                   manifest_text("plain", root, "", "  <component name=\"c\" version=\"1\"/>\n"));
  RunResult r = run_uninstaller({"plain"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Product: \nInstalled in " + root + "\n" +
                       "Component c has been successfully uninstalled.\n" +
                       "plain has been successfully uninstalled.\n");
}

TEST_F(Command, LongDescriptionIsCutInTheFinalMessage) {
  std::string root = dir() + "/long";
  make_dirs(root);
  std::string desc(130, 'd');
  install_manifest("long", root, manifest_text("long", root, desc, ""));
  RunResult r = run_uninstaller({"long"});
  EXPECT_EQ(r.status, 0);
  // The product keeps 127 characters of its description, and so does the
  // final message.
  EXPECT_EQ(r.out, "Product: " + desc.substr(0, 127) + "\nInstalled in " + root + "\n" +
                       desc.substr(0, 127) + " has been successfully uninstalled.\n");
}

TEST_F(Command, StandardOutputFollowsTheOrderOfEvents) {
  // A product whose opening warns: the warning comes before the product's
  // line when both streams go to one file.
  std::string other = dir() + "/other";
  install_manifest("newer", other, manifest_text("newer", other, "", "", "2"));
  std::string log = dir() + "/log";
  RunResult r = run("/bin/sh", {"-c", "\"$0\" -l >\"$1\" 2>&1", uninstaller_path(), log});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(log),
            "Installed products:\n\tgame: installed in " + root_ + "\n" +
                "Warning: This XML file was generated with a later version of quarvel (2.0).\n"
                "Problems may occur.\n\tnewer: installed in " + other + "\n");
}

// A package notice on standard output comes before the failure that follows
// it on standard error, also when both go through one pipe.
TEST_F(Command, NoticesComeBeforeLaterFailuresInOnePipe) {
  std::string other = dir() + "/other";
  make_dirs(other);
  install_manifest("pkg", other,
                   manifest_text("pkg", other, "Pkg",
                                 "  <component name=\"base\" version=\"1\" default=\"yes\">\n"
                                 "    <option name=\"main\"><rpm>libfoo</rpm>"
                                 "<file>gone.bin</file></option>\n"
                                 "  </component>\n"));
  // A directory where the file was recorded cannot be deleted as a file.
  make_dirs(other + "/gone.bin");
  RunResult r = run("/bin/sh", {"-c", "\"$0\" pkg base 2>&1 | cat", uninstaller_path()});
  EXPECT_EQ(r.status, 0);  // the status of cat
  EXPECT_EQ(r.out.rfind("Product: Pkg\nInstalled in " + other + "\n" +
                            "Notice: the libfoo RPM was installed for this product.\n" + other +
                            "/gone.bin : Is a directory\n",
                        0),
            0u)
      << r.out;
}

// ---- Messages in another language ----------------------------------------

TEST_F(Command, SpeaksGermanFromTheCatalogInTheHomeDirectory) {
  install_german_catalog(home());
  RunOptions german = with_env({{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}});
  RunResult r = run_uninstaller({"game", "-l"}, german);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Produkt: Space Game\nInstalliert in " + root_ +
                       "\nKomponenten:\n\tdocs\n\textras\n\tbase\n");
  r = run_uninstaller({"nothing"}, german);
  EXPECT_EQ(r.err, "Die Produktinformationen für nothing konnten nicht geöffnet werden\n");
  r = run_uninstaller({}, german);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, replace_all("Aufruf: {PROG} Produkt um das Produkt zu deinstallieren\n"
                               "        {PROG} -l      um alle Produkte aufzulisten\n"
                               "        {PROG} Produkt -l        um alle Komponenten aufzulisten\n"
                               "        {PROG} Produkt Komponente um eine einzelne Komponente zu "
                               "deinstallieren\n",
                               "{PROG}", uninstaller_path()));
  r = run_uninstaller({"-h"}, german);
  EXPECT_EQ(r.out.rfind("Aufruf: zubo_uninstall PRODUKT             das Produkt deinstallieren\n"
                        "        zubo_uninstall PRODUKT KOMPONENTE  ",
                        0),
            0u)
      << r.out;
  // The listing's own line, translated.
  install_manifest("broken", dir() + "/broken", "<product name=\"broken\"");
  r = run_uninstaller({"-l"}, german);
  EXPECT_EQ(r.out, "Installierte Produkte:\n"
                   "\tbroken:  Fehler beim Zugriff auf die Produktinformationen\n"
                   "\tgame: installiert in " + root_ + "\n");

  // The same catalog elsewhere is not found: the messages stay English.
  rename((home() + "/.zubo/installed/locale").c_str(), (home() + "/locale").c_str());
  r = run_uninstaller({"game", "-l"}, german);
  EXPECT_EQ(r.out, expand(kHeader + kComponents));
}

// A failure line is English as a whole, its reason too, even where the C
// library would give that reason in German.
TEST_F(Command, FailureLinesMixNoLanguages) {
  install_german_catalog(home());
  // A directory where the file was recorded cannot be deleted as a file.
  ASSERT_EQ(unlink((root_ + "/game.bin").c_str()), 0);
  make_dirs(root_ + "/game.bin");
  RunResult r = run_uninstaller(
      {"game", "base"}, with_env({{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Produkt: Space Game\n", 0), 0u) << r.out;
  // The failure line in English, then the summary, translated as a whole.
  EXPECT_EQ(r.err.rfind(root_ + "/game.bin : Is a directory\nKomponente base wurde nicht", 0), 0u)
      << r.err;
}

// ---- The home directory --------------------------------------------------

// Root may take any user id; others cannot run these cases.
bool can_switch_user() { return geteuid() == 0; }

RunOptions as_user(int uid, const std::map<std::string, std::optional<std::string>> &env) {
  RunOptions options;
  options.env = env;
  options.wrapper = as_account(static_cast<unsigned>(uid), static_cast<unsigned>(uid));
  return options;
}

TEST_F(Command, UnknownHomeIsReportedWhereTheRegistryIsNeeded) {
  if (!can_switch_user()) GTEST_SKIP() << "needs root to run as a user without a passwd entry";
  // A user id without a password-database entry and no HOME: no home
  // directory at all.
  chmod(dir().c_str(), 0755);
  RunOptions homeless = as_user(54321, {{"HOME", std::nullopt}});
  const std::string message =
      "The home directory is unknown: HOME is not set and the password database has no entry "
      "for this user.\n";
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"-l"}, {"game", "-l"}, {"game"}}) {
    RunResult r = run_uninstaller(args, homeless);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, message) << args[0];
  }
  // A manifest named by its path needs no registry to be shown...
  RunResult r = run_uninstaller({manifest_, "-l"}, homeless);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expand(kHeader + kComponents));
  // ...but removing the whole product needs its registry link.
  r = run_uninstaller({manifest_}, homeless);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expand(kHeader));
  EXPECT_EQ(r.err, message);
  r = run_uninstaller({"-v"}, homeless);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1.5.8\n");
}

TEST_F(Command, UnsetHomeFallsBackToThePasswordDatabase) {
  if (!can_switch_user()) GTEST_SKIP() << "needs root to run as another user";
  // nobody's home directory is /nonexistent: an empty registry, not an
  // unknown one.
  RunResult r = run_uninstaller({"-l"}, as_user(65534, {{"HOME", std::nullopt}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed products:\n");
  EXPECT_EQ(r.err, "");
}

// ---- Write access ---------------------------------------------------------

TEST_F(Command, MissingWriteAccessStopsBeforeAnyRemoval) {
  if (!can_switch_user()) GTEST_SKIP() << "needs root to run as an unprivileged user";
  chmod(dir().c_str(), 0755);
  chmod((dir() + "/games").c_str(), 0755);
  chmod(root_.c_str(), 0755);
  std::string before = read_file(manifest_);
  RunOptions nobody = as_user(65534, {});
  RunResult r = run_uninstaller({manifest_, "extras"}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expand(kHeader));
  EXPECT_EQ(r.err, "No write access to the installation directory.\nAborting.\n");

  ASSERT_EQ(chown(root_.c_str(), 65534, 65534), 0);
  r = run_uninstaller({manifest_}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expand(kHeader));
  EXPECT_EQ(r.err, "No write access to the registry file: " + manifest_ + ".\nAborting.\n");
  EXPECT_EQ(read_file(manifest_), before);
}

// ---- Fatal signals --------------------------------------------------------

TEST_F(Command, SignalWhileAProductIsOpenClosesItAndEnds) {
  // Enough components that their listing fills the output pipe: the command
  // then sits in the listing with the product open until the test reads.
  std::string root = dir() + "/big";
  make_dirs(root);
  std::string body;
  for (int i = 0; i < 20000; ++i)
    body += "  <component name=\"component-with-a-long-name-" + std::to_string(i) +
            "\" version=\"1\"/>\n";
  std::string manifest = install_manifest("big", root, manifest_text("big", root, "Big", body));
  std::string before = read_file(manifest);

  std::unique_ptr<Child> child = spawn(uninstaller_path(), {"big", "-l"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->read_some_output());  // the product is open and listing
  ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
  RunResult r = child->finish();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.out.rfind("Product: Big\n", 0), 0u);
  // The listing was cut short: the first component in the file comes last.
  EXPECT_EQ(r.out.find("\tcomponent-with-a-long-name-0\n"), std::string::npos);
  EXPECT_EQ(r.err, "Signal 15 caught. Aborting.\n");
  EXPECT_EQ(read_file(manifest), before);
}

TEST_F(Command, ASilentManifestIsNeverWaitedFor) {
  // A manifest that is a FIFO with no writer: opening it for reading would
  // block until a writer came. It is refused at once instead.
  std::string fifo = dir() + "/manifest.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  RunOptions limited;
  limited.time_limit = 60;  // the harness's, against a wait that never ends
  RunResult r = run_uninstaller({fifo, "-l"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fifo + ": the manifest is not a regular file\nCould not open product "
                          "information for " + fifo + "\n");
}

TEST_F(Command, SignalsIgnoredAtStartStayIgnored) {
  // A pre-uninstall script that waits for a file keeps the command waiting
  // while its signal dispositions are looked at.
  write_file(root_ + "/.manifest/scripts/hold.sh",
             "#! /bin/sh\necho >\"$DIR/started\"\n"
             "while [ ! -e \"$DIR/go\" ]; do sleep 0.05; done\n",
             0755);
  install_manifest("game", root_,
                   manifest_text("game", root_, "Space Game",
                                 "  <component name=\"base\" version=\"1\" default=\"yes\"/>\n"
                                 "  <component name=\"extras\" version=\"1\">"
                                 "<option name=\"main\"><file>game.bin</file></option>"
                                 "<script type=\"pre-uninstall\">hold</script></component>\n"));
  // As under nohup: SIGHUP ignored before the command starts.
  RunOptions nohup;
  nohup.wrapper = {"/bin/sh", "-c", "trap '' HUP; exec \"$@\"", "sh"};
  nohup.env["DIR"] = dir();
  nohup.time_limit = 120;
  std::unique_ptr<Child> child = spawn(uninstaller_path(), {"game", "extras"}, nohup);
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
  ASSERT_TRUE(wait_until([&] {
    return (process_signal_mask(pid, "SigCgt") & bit(SIGTERM)) != 0 && exists(dir() + "/started");
  }));
  EXPECT_EQ(process_signal_mask(pid, "SigCgt") & bit(SIGHUP), 0u);
  EXPECT_NE(process_signal_mask(pid, "SigIgn") & bit(SIGHUP), 0u);
  // A file-size limit makes writes fail instead of killing the command.
  EXPECT_NE(process_signal_mask(pid, "SigIgn") & bit(SIGXFSZ), 0u);

  ASSERT_EQ(kill(pid, SIGHUP), 0);
  write_file(dir() + "/go", "");
  RunResult r = child->finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Product: Space Game\nInstalled in " + root_ +
                       "\nComponent extras has been successfully uninstalled.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(root_ + "/game.bin"));
}

}  // namespace
