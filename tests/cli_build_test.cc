// quarvel's registry-building subcommands, run for real from shell scripts in
// a temporary HOME: create, component add, option add, register, script add,
// package add and deploy; and the README's installer, removed again by the
// uninstall script that it deployed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

class CliBuild : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app root";  // a blank on the way, as users have
    log_ = dir() + "/scripts.log";
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    options.env["LOG"] = log_;
    options.env["UNINSTALLER"] = uninstaller_path();
    return options;
  }
  // A product "demo" with component "base" and option "program".
  void make_demo() {
    RunResult r = run_shell_script(
        "quarvel create demo \"$ROOT\"\n"
        "quarvel component add demo base 1.0\n"
        "quarvel option add demo base program\n",
        env());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string manifest() const { return root_ + "/.manifest/demo.xml"; }

  std::string root_, log_;
};

json files_json(const std::string &product) {
  RunResult r = run_quarvel({"files", product, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return json::parse(r.out);
}

// One line of `files --json` as "component option kind path".
std::vector<std::string> entry_lines(const json &files) {
  std::vector<std::string> out;
  for (const json &e : files["entries"])
    out.push_back(e["component"].get<std::string>() + " " +
                  (e["option"].is_null() ? std::string("-") : e["option"].get<std::string>()) +
                  " " + e["kind"].get<std::string>() + " " + e["path"].get<std::string>());
  return out;
}

TEST_F(CliBuild, AShellInstallerBuildsAProductThatItsUninstallScriptRemoves) {
  RunResult install = run_shell_script(R"sh(
mkdir -p "$ROOT/bin" "$ROOT/share/doc"
printf 'echo hi\n' >"$ROOT/bin/app" && chmod 750 "$ROOT/bin/app"
ln -s app "$ROOT/bin/app-link"
mkfifo "$ROOT/share/pipe"
printf 'notes\n' | gzip >"$ROOT/share/doc/notes.gz"
quarvel create demo "$ROOT" --desc "Demo product" --url http://example.invalid/demo
quarvel component add demo base 1.0
quarvel component add demo docs 1.1
quarvel option add demo base program
quarvel option add demo docs manual
find "$ROOT/bin" | sort | quarvel register --mode demo base program
quarvel register demo base program "$ROOT/share" "$ROOT/share/pipe"
cd "$ROOT/share" && quarvel register --no-mode demo docs manual doc doc/notes.gz
printf 'echo "pre $(pwd)" >>"%s"\n' "$LOG" | quarvel script add demo base pre-uninstall stop -
printf 'echo "post docs" >>"%s"\n' "$LOG" >"$ROOT/../post.sh"
quarvel script add demo docs --option manual post-uninstall cleanup "$ROOT/../post.sh"
quarvel package add demo base program libdemo 2.0 4 --autoremove
quarvel deploy demo "$UNINSTALLER"
)sh",
                                       env());
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(install.err, "");

  // What the registry holds, as `files` lists it: components newest first,
  // each one's own scripts, then its options' entries in document order.
  json files = files_json("demo");
  EXPECT_EQ(files["product"], "demo");
  EXPECT_EQ(entry_lines(files), (std::vector<std::string>{
                                    "docs manual directory " + root_ + "/share/doc",
                                    "docs manual file " + root_ + "/share/doc/notes.gz",
                                    "docs manual script cleanup",
                                    "base - script stop",
                                    "base program directory " + root_ + "/bin",
                                    "base program file " + root_ + "/bin/app",
                                    "base program symlink " + root_ + "/bin/app-link",
                                    "base program directory " + root_ + "/share",
                                    "base program fifo " + root_ + "/share/pipe",
                                    "base program package libdemo",
                                }));
  EXPECT_EQ(files["entries"][2]["phase"], "post-uninstall");
  EXPECT_EQ(files["entries"][3]["phase"], "pre-uninstall");

  std::string xml = without_stamps(read_file(manifest()));
  EXPECT_NE(xml.find("desc=\"Demo product\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("update_url=\"http://example.invalid/demo\""), std::string::npos);
  // The compressed file's digest is that of its content, as md5sum gives it.
  RunResult content_md5 = run("/bin/sh", {"-c", "printf 'notes\\n' | md5sum"});
  EXPECT_NE(xml.find("<file md5=\"" + content_md5.out.substr(0, 32) + "\">share/doc/notes.gz"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("mode=\"0750\">bin/app</file>"), std::string::npos) << xml;
  // Modes are recorded unless --no-mode says otherwise.
  EXPECT_NE(xml.find("<directory mode=\"0755\">share</directory>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<directory>share/doc</directory>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<rpm version=\"2.0\" revision=\"4\" autoremove=\"yes\">libdemo</rpm>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(read_file(root_ + "/.manifest/scripts/stop.sh"),
            "#! /bin/sh\necho \"pre $(pwd)\" >>\"" + log_ + "\"\n");

  // Everything matches the disk right after installation.
  RunResult verify = run_quarvel({"verify", "demo"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out, "9 items checked, 0 changed, 0 missing\n");

  // The product's own uninstall script removes it all again.
  RunResult removal = run_shell_script("\"$ROOT/uninstall\"", env());
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(removal.out, "Product: Demo product\nInstalled in " + root_ +
                             "\n"
                             "Component docs has been successfully uninstalled.\n"
                             "Notice: the libdemo RPM was installed for this product.\n"
                             "Demo product has been successfully uninstalled.\n");
  EXPECT_EQ(removal.err, "");
  EXPECT_EQ(read_file(log_), "post docs\npre " + root_ + "\n");
  EXPECT_FALSE(exists(root_));
  EXPECT_FALSE(exists(registry_dir() + "/demo.xml"));
  RunResult list = run_quarvel({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "No product is installed.\n");
}

TEST_F(CliBuild, RegisterTakesThousandsOfPathsFromStandardInputInOneCall) {
  make_demo();
  make_dirs(root_ + "/data");
  std::string input, expected_last;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "data/f" + std::to_string(i);
    write_file(root_ + "/" + name, std::to_string(i));
    // Absolute and relative to the current directory, with a blank line
    // between that means nothing.
    input += (i % 2 == 0 ? root_ + "/" + name : name) + "\n";
    if (i == 1500) input += "\n";
  }
  RunOptions options;
  options.cwd = root_;
  options.input = input;
  RunResult r = run_quarvel({"register", "demo", "base", "program"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  json files = files_json("demo");
  ASSERT_EQ(files["entries"].size(), 3000u);
  for (int i : {0, 1, 1499, 1500, 2999})
    EXPECT_EQ(files["entries"][i]["path"], root_ + "/data/f" + std::to_string(i));
  // Stored relative to the root, as registration stores paths below it.
  EXPECT_NE(read_file(manifest()).find(">data/f2999</file>"), std::string::npos);
}

TEST_F(CliBuild, RegisterReportsWhatItCannotRecordAndSavesTheRest) {
  make_demo();
  write_file(root_ + "/kept", "x");
  ASSERT_TRUE(make_socket(dir() + "/sock"));
  RunResult r = run_quarvel(
      {"register", "demo", "base", "program", root_ + "/kept", root_ + "/gone", dir() + "/sock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel: cannot register " + root_ +
                       "/gone: No such file or directory\n"
                       "quarvel: cannot register " +
                       dir() + "/sock: a socket is not an item that can be recorded\n");
  EXPECT_EQ(entry_lines(files_json("demo")),
            (std::vector<std::string>{"base program file " + root_ + "/kept"}));
}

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
        Refusal{"ProductExists", {"create", "DEMO", "ROOT/other"},
                "a product named demo is installed already"},
        Refusal{"NameWithSlash", {"create", "a/b", "ROOT"}, "must be a plain file name", 2},
        // A root is refused as it was given, and nothing is made below the
        // working directory (the test's top).
        Refusal{"RootWithATildeInQuotes", {"create", "x", "~/opt/x"},
                "quarvel: the root \"~/opt/x\" is not an absolute path: give the whole path of "
                "the directory\nquarvel: a \"~\" inside quotes is not the home directory: write "
                "\"$HOME\" instead\n",
                2},
        Refusal{"RelativeRoot", {"create", "x", "opt/x"},
                "quarvel: the root \"opt/x\" is not an absolute path", 2},
        Refusal{"EmptyRoot", {"create", "x", ""}, "quarvel: the root \"\" is not an absolute path",
                2},
        Refusal{"DuplicateComponent", {"component", "add", "demo", "base", "2"},
                "product demo has a component base already"},
        Refusal{"DuplicateOption", {"option", "add", "demo", "base", "program"},
                "component base has an option program already"},
        Refusal{"UnknownComponent", {"option", "add", "demo", "nope", "x"},
                "product demo has no component nope"},
        Refusal{"UnknownOption", {"register", "demo", "base", "nope", "ROOT"},
                "component base has no option nope"},
        Refusal{"UnknownProduct", {"component", "add", "nope", "c", "1"},
                "cannot open product nope"},
        Refusal{"ScriptNameLeavesItsDirectory",
                {"script", "add", "demo", "base", "pre-uninstall", "../evil", "/dev/null"},
                "must be a plain file name", 2},
        Refusal{"UnknownPhase", {"script", "add", "demo", "base", "during", "s", "/dev/null"},
                "phase", 2},
        Refusal{"RevisionNotANumber",
                {"package", "add", "demo", "base", "program", "p", "1", "4a"},
                "the revision must be a whole number", 2},
        Refusal{"JsonWithoutDryRun", {"uninstall", "demo", "--json"},
                "--json goes with --dry-run", 2},
        Refusal{"UnreadableUninstaller", {"deploy", "demo", "ROOT/none"},
                "cannot read the uninstaller"},
        Refusal{"UninstallerNotOnPath", {"deploy", "demo", "no-such-uninstaller"},
                "quarvel: cannot find the uninstaller no-such-uninstaller on PATH; give its path\n"},
        Refusal{"NoSubcommand", {}, "A subcommand is required", 2},
        Refusal{"UnknownSubcommand", {"remove", "demo"}, "quarvel: unknown subcommand remove\n", 2},
        Refusal{"UnknownNestedSubcommand", {"component", "drop", "demo", "base"},
                "quarvel: unknown subcommand drop\n", 2},
        Refusal{"UnknownOptionFlag", {"files", "demo", "--long"}, "--long", 2},
        Refusal{"UnknownTopLevelOption", {"--bogus", "files"}, "quarvel: unknown option --bogus\n",
                2},
        Refusal{"MissingArgument", {"option", "add", "demo", "base"}, "name is required", 2},
        Refusal{"TrackWithoutCommand", {"track", "demo", "base", "program", "--"},
                "track needs the command to run", 2},
        Refusal{"TrackUnknownOption", {"track", "demo", "base", "nope", "--", "true"},
                "component base has no option nope"}),
    [](const ::testing::TestParamInfo<Refusal> &param_info) { return param_info.param.name; });

// Ten creations of one name started together, each in a root of its own:
// one wins, every other fails with status 1, and no manifest but the
// winner's is left behind.
TEST_F(CliBuild, ParallelCreationsOfOneNameLeaveOneProduct) {
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 10; ++i) {
    RunOptions options;
    options.time_limit = 120;
    children.push_back(spawn(quarvel_path(),
                             {"create", "demo", root_ + std::to_string(i)},
                             options));
    ASSERT_NE(children.back(), nullptr);
  }
  int won = -1;
  for (int i = 0; i < 10; ++i) {
    RunResult r = children[static_cast<size_t>(i)]->finish();
    if (r.status == 0) {
      EXPECT_EQ(won, -1) << "two creations succeeded";
      won = i;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("a product named demo is installed already"), std::string::npos)
          << r.err;
    }
  }
  ASSERT_NE(won, -1);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(exists(root_ + std::to_string(i) + "/.manifest/demo.xml"), i == won) << i;
  EXPECT_EQ(list_dir(home() + "/.zubo/installed/."), std::vector<std::string>{"demo.xml"});
  RunResult listed = run_uninstaller({"-l"});
  EXPECT_EQ(listed.out, "Installed products:\n\tdemo: installed in " + root_ +
                            std::to_string(won) + "\n")
      << listed.err;
}

// A root that holds another product already: creation warns, and goes on.
TEST_F(CliBuild, CreateWarnsWhenTheRootHoldsAnotherProduct) {
  make_demo();
  RunResult r = run_quarvel({"create", "second", root_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quarvel: warning: " + root_ +
                       " holds the product demo already; only one product there can have the "
                       "uninstall script\n");
  EXPECT_TRUE(exists(root_ + "/.manifest/second.xml"));
  RunResult again = run_quarvel({"create", "third", dir() + "/elsewhere"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

TEST_F(CliBuild, AWriteBackThatFailsEndsWithStatusOneAndKeepsTheManifest) {
  make_demo();
  std::string before = read_file(manifest());
  // With a file-size limit of 0 the new manifest cannot be written.
  RunResult r = run("/bin/sh", {"-c", "ulimit -f 0; exec \"$0\" component add demo extra 1",
                                quarvel_path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not write the registry file " + manifest()), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("quarvel: the change was not saved: " + manifest() +
                       " is as it was before"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(manifest()), before);
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"demo.xml", "scripts"}));
}

// The deployment's own result decides the status; its last reason is said
// once, as the command's complaint, and what could be written still is.
TEST_F(CliBuild, DeployThatCannotWriteTheUninstallerEndsWithStatusOne) {
  make_demo();
  std::string installed = home() + "/.zubo/installed";
  write_file(installed + "/bin", "not a directory");
  RunResult r = run_quarvel({"deploy", "demo", uninstaller_path()});
  EXPECT_EQ(r.status, 1);
  std::string deployed =
      installed + "/bin/" + platform_os_name() + "/" + platform_arch_name() + "/uninstall";
  EXPECT_EQ(r.err, "quarvel: the deployment is incomplete: Couldn't write to " + deployed + "!\n");
  EXPECT_TRUE(exists(root_ + "/uninstall"));

  unlink((installed + "/bin").c_str());
  r = run_quarvel({"deploy", "demo", uninstaller_path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists(deployed));
}

// A bare program name is found on PATH, as the shell would find it; the
// same name beside the current directory is not taken when PATH does not
// name that directory.
TEST_F(CliBuild, DeployFindsABareUninstallerNameOnPath) {
  make_demo();
  std::string deployed = home() + "/.zubo/installed/bin/" + platform_os_name() + "/" +
                         platform_arch_name() + "/uninstall";
  write_file(dir() + "/zubo_uninstall", "#!/bin/sh\necho not this one\n", 0755);
  RunOptions options = env();
  options.cwd = dir();
  RunResult r = run_shell_script("quarvel deploy demo zubo_uninstall", options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(deployed), read_file(uninstaller_path()));
  EXPECT_TRUE(exists(root_ + "/uninstall"));
}

TEST_F(CliBuild, DeployWhoseCatalogCannotBeWrittenSaysSo) {
  make_demo();
  std::string locale = dir() + "/locale";
  make_dirs(locale + "/de/LC_MESSAGES");
  write_file(locale + "/de/LC_MESSAGES/zubo-uninstall.mo", "catalog");
  write_file(home() + "/.zubo/installed/locale", "not a directory");
  RunResult r = run_quarvel({"deploy", "demo", uninstaller_path(), locale});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quarvel: the deployment is incomplete: a message catalog could not be written\n");
}

// Two runs at once: this test holds the product's lock as another run
// would, and a quarvel change waits for it, then builds on what it left.
TEST_F(CliBuild, AChangeWaitsForAnotherRunAndBuildsOnWhatItLeft) {
  make_demo();
  registry_product *held = registry_open_product("demo");
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(registry_lock_product(held, 0), 0);
  std::unique_ptr<Child> waiting =
      spawn(quarvel_path(), {"component", "add", "demo", "later", "1"});
  ASSERT_NE(waiting, nullptr);
  ASSERT_TRUE(wait_until([&] { return waiting_for_lock(waiting->pid()); }));
  EXPECT_EQ(read_file(manifest()).find("later"), std::string::npos);

  ASSERT_NE(component_create(held, "first", "1"), nullptr);
  ASSERT_EQ(registry_close_product(held), 0);
  RunResult r = waiting->finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "quarvel: another run is changing demo; waiting for it to finish\n");
  // The waiting run read the manifest afresh: both changes are there.
  std::string xml = read_file(manifest());
  EXPECT_NE(xml.find("<component name=\"first\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<component name=\"later\""), std::string::npos) << xml;
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"demo.xml", "scripts"}));
}

TEST_F(CliBuild, AChangeToAProductRemovedWhileItWaitedChangesNothing) {
  make_demo();
  registry_product *held = registry_open_product("demo");
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(registry_lock_product(held, 0), 0);
  std::unique_ptr<Child> waiting =
      spawn(quarvel_path(), {"option", "add", "demo", "base", "extra"});
  ASSERT_NE(waiting, nullptr);
  ASSERT_TRUE(wait_until([&] { return waiting_for_lock(waiting->pid()); }));
  testing::internal::CaptureStderr();
  registry_remove_product(held);
  testing::internal::GetCapturedStderr();
  RunResult r = waiting->finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quarvel: product demo was removed or can no longer be read\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(manifest()));
  EXPECT_FALSE(exists(registry_dir() + "/demo.xml"));
}

// The README's shell installer, taken from the README itself, installs a
// product that its own uninstall script then removes.
TEST_F(CliBuild, ReadmeInstallerRunsAndItsUninstallScriptRemovesIt) {
  std::string readme = read_file(std::string(QUARVEL_SOURCE_DIR) + "/README.md");
  size_t start = readme.find("```sh\n#!/bin/sh");
  ASSERT_NE(start, std::string::npos) << "README.md has no ```sh block with the installer";
  start += 6;
  size_t end = readme.find("```", start);
  ASSERT_NE(end, std::string::npos);
  std::string installer = readme.substr(start, end - start);
  size_t lines = static_cast<size_t>(std::count(installer.begin(), installer.end(), '\n'));
  EXPECT_LE(lines, 10u) << installer;

  RunResult install = run_shell_script(installer);
  ASSERT_EQ(install.status, 0) << install.err;
  std::string root = home() + "/apps/hello";
  RunResult run_it = run(root + "/bin/hello", {});
  EXPECT_EQ(run_it.out, "Hello, world!\n");
  RunResult verify = run_quarvel({"verify", "hello"});
  EXPECT_EQ(verify.status, 0) << verify.out;

  RunResult removal = run_shell_script("\"$HOME/apps/hello/uninstall\"");
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_NE(removal.out.find("has been successfully uninstalled."), std::string::npos)
      << removal.out;
  EXPECT_FALSE(exists(root));
  EXPECT_EQ(run_quarvel({"list"}).out, "No product is installed.\n");
}

// An installer that changed a file the user had (and did not make it)
// says so: the mark is recorded, shown, and the removal keeps the file.
TEST_F(CliBuild, RegisterMarksTheUsersItemsAndTheRemovalKeepsThem) {
  RunResult r = run_shell_script(R"sh(
mkdir -p "$ROOT/etc"
echo mine >"$ROOT/etc/profile"
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
echo 'PATH=$PATH:/opt/demo' >>"$ROOT/etc/profile"
echo tool >"$ROOT/tool"
quarvel register --preexisting demo base files "$ROOT/etc/profile"
quarvel register demo base files "$ROOT/tool"
)sh",
                                 env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(manifest()).find("preexisting=\"yes\">etc/profile</file>"),
            std::string::npos);
  RunResult files = run_quarvel({"files", "demo"});
  EXPECT_EQ(files.out, "base\tfiles\tfile\t" + root_ + "/etc/profile\tpreexisting\n" +
                           "base\tfiles\tfile\t" + root_ + "/tool\n");
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(read_file(root_ + "/etc/profile"), "mine\nPATH=$PATH:/opt/demo\n");
  EXPECT_FALSE(exists(root_ + "/tool"));
}

// Configuration files: one the user edited stays on removal and is said
// to, one left as installed goes; verify lists the edited one apart and
// does not fail for it; the preview says what the removal will do.
TEST_F(CliBuild, AChangedConfigurationFileIsKeptAndAnUnchangedOneGoes) {
  RunResult r = run_shell_script(R"sh(
mkdir -p "$ROOT/etc"
echo 'colour=blue' >"$ROOT/etc/edited.conf"
echo 'size=1' >"$ROOT/etc/same.conf"
echo 'plain' >"$ROOT/etc/plain"
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
quarvel register --config demo base files "$ROOT/etc/edited.conf" "$ROOT/etc/same.conf"
quarvel register demo base files "$ROOT/etc/plain" "$ROOT/etc"
echo 'colour=red' >"$ROOT/etc/edited.conf"
echo 'changed' >"$ROOT/etc/plain"
)sh",
                                 env());
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult files = run_quarvel({"files", "demo"});
  EXPECT_NE(files.out.find("file\t" + root_ + "/etc/same.conf\tconfig\n"), std::string::npos)
      << files.out;

  RunResult verify = run_quarvel({"verify", "demo"});
  EXPECT_EQ(verify.out, "..5..    " + root_ + "/etc/plain\n" +
                            "..5..   c " + root_ + "/etc/edited.conf\n" +
                            "4 items checked, 1 changed, 0 missing, 1 configuration file changed\n");
  EXPECT_EQ(verify.status, 1) << "the plain file's change counts";

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"});
  EXPECT_NE(preview.out.find("keep    " + root_ + "/etc/edited.conf (a configuration file, "
                             "changed since it was installed)\n"),
            std::string::npos)
      << preview.out;
  EXPECT_NE(preview.out.find("delete  " + root_ + "/etc/same.conf\n"), std::string::npos);

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_NE(removal.out.find("Kept " + root_ +
                             "/etc/edited.conf: a configuration file, changed since it was "
                             "installed.\n"),
            std::string::npos)
      << removal.out;
  EXPECT_EQ(read_file(root_ + "/etc/edited.conf"), "colour=red\n");
  EXPECT_FALSE(exists(root_ + "/etc/same.conf"));
  EXPECT_FALSE(exists(root_ + "/etc/plain")) << "not configuration: it goes, changed or not";
}

}  // namespace

namespace {

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Registering many files hashes them on every core; what lands in the
// manifest is still each file's own digest, in the order the paths came.
TEST_F(CliBuild, ManyFilesGetTheirOwnDigestsInTheOrderGiven) {
  make_demo();
  RunResult made = run_shell_script(R"sh(
mkdir -p "$ROOT/data"
i=0
while [ $i -lt 300 ]; do
  # Sizes from empty to a few hundred KiB, so that the threads finish out
  # of order. Each begins with its name: random bytes begin with gzip's
  # two magic bytes in one file of 65,536 (one run in 220 here), and such
  # a file is read as a compressed one, never as md5sum reads it.
  size=$(( (i % 7) * 40000 + i ))
  { printf 'f%d ' $i; head -c $size /dev/urandom; } | head -c $size >"$ROOT/data/f$i"
  i=$((i + 1))
done
mkdir "$ROOT/data/sub"
ln -s f1 "$ROOT/data/link"
printf '\037\213not gzip\n' >"$ROOT/data/magic"
# Odd numbers downwards, then even ones upwards: not the order in which
# they were made, nor a listing's.
{ seq 299 -2 1; seq 0 2 298; } | sed "s|^|$ROOT/data/f|" >"$ROOT/../order"
tr '\n' '\0' <"$ROOT/../order" | xargs -0 md5sum >"$ROOT/../sums"
)sh",
                                   env());
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> order = lines(read_file(dir() + "/order"));
  ASSERT_EQ(order.size(), 300u);
  // A file that begins as gzip's do but is none has no digest to give: it
  // is recorded all the same, in its place, without one, and the reader's
  // complaint names it once.
  const std::string magic = root_ + "/data/magic";
  std::string input;
  for (size_t i = 0; i < order.size(); ++i) {
    input += order[i] + "\n";
    if (i == 150) input += root_ + "/data/sub\n" + magic + "\n" + root_ + "/data/link\n";
  }
  order.insert(order.begin() + 151, magic);
  RunOptions options = env();
  options.input = input;
  RunResult r = run_quarvel({"register", "demo", "base", "program"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("quarvel: gzread: " + magic + ": ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  std::map<std::string, std::string> expected;
  for (const std::string &line : lines(read_file(dir() + "/sums")))
    expected[line.substr(34)] = line.substr(0, 32);
  ASSERT_EQ(expected.size(), 300u);
  expected[magic] = "";
  // Every file element of the manifest, in its order: its digest and path.
  std::string xml = read_file(manifest());
  std::regex file_element("<file( md5=\"([0-9a-f]{32})\")?[^>]*>([^<]*)</file>");
  std::vector<std::string> files;
  for (std::sregex_iterator m(xml.begin(), xml.end(), file_element), end; m != end; ++m) {
    std::string path = root_ + "/" + (*m)[3].str();
    files.push_back(path);
    EXPECT_EQ((*m)[2].str(), expected[path]) << path << " in " << (*m)[0].str();
  }
  ASSERT_EQ(files.size(), order.size()) << r.err;
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], order[i]) << "at " << i;
}

}  // namespace
