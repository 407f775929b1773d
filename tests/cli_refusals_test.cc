// What quarvel's subcommands refuse, through the real binary: each
// refusal ends with its status, names the command on every line and
// changes nothing; and a write-back that fails keeps the manifest.
#include <string>
#include <vector>

#include "cli_build_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

struct Refusal {
  const char *name;
  std::vector<std::string> args;
  const char *message;  // what standard error holds
  int status = 1;       // 2 for a usage error
};

class CliRefusal : public CliBuild, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CliRefusal, EndsWithItsStatusAndChangesNothing) {
  make_demo();
  std::string before = read_file(manifest());
  auto before_tree = snapshot_tree(dir());
  std::vector<std::string> args;
  for (const std::string &a : GetParam().args) args.push_back(replace_all(a, "ROOT", root_));
  RunResult r = run_quarvel(args);
  EXPECT_EQ(r.status, GetParam().status) << r.out;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // Every line of a complaint names the command, CLI11's included.
  for (size_t at = 0; at < r.err.size();) {
    EXPECT_EQ(r.err.compare(at, 9, "quarvel: "), 0) << r.err;
    size_t end = r.err.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(read_file(manifest()), before);
  // A change locks the product first: its lock file comes and goes beside
  // the manifest, which leaves that directory's time changed, nothing else.
  auto after_tree = snapshot_tree(dir());
  for (auto *tree : {&before_tree, &after_tree}) tree->erase(root_ + "/.manifest");
  EXPECT_EQ(after_tree, before_tree);
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"demo.xml", "scripts"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRefusal,
    ::testing::Values(
        Refusal{"ProductExists",
                {"create", "DEMO", "ROOT/other"},
                "a product named demo is installed already"},
        Refusal{"NameWithSlash", {"create", "a/b", "ROOT"}, "must be a plain file name", 2},
        // A root is refused as it was given, and nothing is made below the
        // working directory (the test's top).
        Refusal{"RootWithATildeInQuotes",
                {"create", "x", "~/opt/x"},
                "quarvel: the root \"~/opt/x\" is not an absolute path: give the whole path of "
                "the directory\nquarvel: a \"~\" inside quotes is not the home directory: write "
                "\"$HOME\" instead\n",
                2},
        Refusal{"RelativeRoot",
                {"create", "x", "opt/x"},
                "quarvel: the root \"opt/x\" is not an absolute path",
                2},
        Refusal{
            "EmptyRoot", {"create", "x", ""}, "quarvel: the root \"\" is not an absolute path", 2},
        Refusal{"DuplicateComponent",
                {"component", "add", "demo", "base", "2"},
                "product demo has a component base already"},
        Refusal{"DuplicateOption",
                {"option", "add", "demo", "base", "program"},
                "component base has an option program already"},
        Refusal{"UnknownComponent",
                {"option", "add", "demo", "nope", "x"},
                "product demo has no component nope"},
        Refusal{"UnknownOption",
                {"register", "demo", "base", "nope", "ROOT"},
                "component base has no option nope"},
        Refusal{
            "UnknownProduct", {"component", "add", "nope", "c", "1"}, "cannot open product nope"},
        Refusal{"ScriptNameLeavesItsDirectory",
                {"script", "add", "demo", "base", "pre-uninstall", "../evil", "/dev/null"},
                "must be a plain file name",
                2},
        Refusal{"UnknownPhase",
                {"script", "add", "demo", "base", "during", "s", "/dev/null"},
                "phase",
                2},
        Refusal{"RevisionNotANumber",
                {"package", "add", "demo", "base", "program", "p", "1", "4a"},
                "the revision must be a whole number",
                2},
        Refusal{
            "JsonWithoutDryRun", {"uninstall", "demo", "--json"}, "--json goes with --dry-run", 2},
        Refusal{"UnreadableUninstaller",
                {"deploy", "demo", "ROOT/none"},
                "cannot read the uninstaller"},
        Refusal{
            "UninstallerNotOnPath",
            {"deploy", "demo", "no-such-uninstaller"},
            "quarvel: cannot find the uninstaller no-such-uninstaller on PATH; give its path\n"},
        Refusal{"NoSubcommand", {}, "A subcommand is required", 2},
        Refusal{"UnknownSubcommand", {"remove", "demo"}, "quarvel: unknown subcommand remove\n", 2},
        Refusal{"UnknownNestedSubcommand",
                {"component", "drop", "demo", "base"},
                "quarvel: unknown subcommand drop\n",
                2},
        Refusal{"UnknownOptionFlag", {"files", "demo", "--long"}, "--long", 2},
        Refusal{
            "UnknownTopLevelOption", {"--bogus", "files"}, "quarvel: unknown option --bogus\n", 2},
        Refusal{"MissingArgument", {"option", "add", "demo", "base"}, "name is required", 2},
        Refusal{"TrackWithoutCommand",
                {"track", "demo", "base", "program", "--"},
                "track needs the command to run",
                2},
        Refusal{"TrackUnknownOption",
                {"track", "demo", "base", "nope", "--", "true"},
                "component base has no option nope"}),
    [](const ::testing::TestParamInfo<Refusal> &param_info) { return param_info.param.name; });

TEST_F(CliBuild, AWriteBackThatFailsEndsWithStatusOneAndKeepsTheManifest) {
  make_demo();
  std::string before = read_file(manifest());
  // With a file-size limit of 0 the new manifest cannot be written.
  RunResult r =
      run("/bin/sh", {"-c", "ulimit -f 0; exec \"$0\" component add demo extra 1", quarvel_path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not write the registry file " + manifest()), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarvel: the change was not saved: " + manifest() + " is as it was before"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(manifest()), before);
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"demo.xml", "scripts"}));
}

}  // namespace
