// The deployment end to end: the example installer deploys the
// uninstaller built here with its catalogs; the product's own "uninstall"
// script, run by /bin/sh with no zubo_uninstall on the search path, then
// lists and removes it, in a plain layout and in paths that hold shell
// characters. EXAMPLE_INSTALLER_PATH comes from examples/CMakeLists.txt.
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "deploy_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Installs the example product into a scratch root, then lists or removes it through the product's
// own script and checks both the output and what is left on disk. Each test runs once per Layout,
// whose two relative paths SetUp turns into the product root and HOME. SetUp installs nothing, so
// a test calls install() before uninstall_script().
struct Layout {
  const char *label;
  const char *root;  // below the scratch directory
  const char *home;  // below the scratch directory
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.label; }

class EndToEnd : public TempHome, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (!on_x86()) GTEST_SKIP() << "the deployed directory is named x86 only on x86 machines";
    home_ = dir() + "/" + GetParam().home;
    make_dirs(home_);
    // Set after the base SetUp, so that this HOME is the one in force for the installer and the
    // uninstaller.
    setenv("HOME", home_.c_str(), 1);
    root_ = dir() + "/" + GetParam().root;
    manifest_ = root_ + "/.manifest/hello.xml";
    // Asked with the same options that the script later runs with, so the answer holds for the
    // script's own search.
    ASSERT_NE(run("/bin/sh", {"-c", "command -v zubo_uninstall"}, script_options()).status, 0)
        << "a zubo_uninstall on the system path would hide the deployed one";
  }

  RunOptions script_options() const {
    RunOptions options;
    options.env["PATH"] = "/usr/bin:/bin";
    return options;
  }
  // Returns void because gtest's ASSERT macros need it. A null lang leaves LANG out of the
  // options.
  void install(const char *lang = nullptr) {
    RunOptions options;
    if (lang != nullptr) options.env["LANG"] = lang;
    RunResult r = run(EXAMPLE_INSTALLER_PATH, {root_, "hello"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(read_file(deployed()), read_file(uninstaller_path()));
    ASSERT_EQ(mode_of(deployed()), 0755u);
  }
  // The script's path is one element of the argument list, so its quotes and spaces need no
  // escaping on the way to sh.
  RunResult uninstall_script(std::vector<std::string> args, RunOptions options) const {
    args.insert(args.begin(), root_ + "/uninstall");
    return run("/bin/sh", args, options);
  }
  RunResult uninstall_script(std::vector<std::string> args = {}) const {
    return uninstall_script(std::move(args), script_options());
  }
  std::string deployed() const {
    return home_ + "/.zubo/installed/bin/" + platform_os_name() + "/x86/uninstall";
  }
  std::string header() const {
    return "Product: Hello, an example product\nInstalled in " + root_ + "\n";
  }

  std::string home_, root_, manifest_;
};

TEST_P(EndToEnd, ScriptRemovesTheWholeProduct) {
  install();
  EXPECT_TRUE(contains(run_uninstaller({"-l"}).out, "\thello: installed in " + root_ + "\n"));

  RunResult r = uninstall_script();
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.out.rfind(header(), 0), 0u) << r.out;
  EXPECT_TRUE(contains(r.out, "Hello, an example product has been successfully uninstalled.\n"))
      << r.out;
  // The root held the script itself, so the script is removed during its own run.
  EXPECT_FALSE(exists(root_)) << "left: " << ::testing::PrintToString(list_dir(root_));
  EXPECT_FALSE(exists(home_ + "/.zubo/installed/./hello.xml"));
  // With the script gone, the deployed uninstaller is asked directly; it outlives the product, and
  // a bare heading means that no product is registered.
  RunResult listing = run(deployed(), {"-l"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "Installed products:\n");
}

TEST_P(EndToEnd, ScriptRemovesOneComponent) {
  install();
  RunResult r = uninstall_script({"extras"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "Component extras has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_ + "/share/hello"));
  EXPECT_TRUE(exists(root_ + "/share/doc/hello/README"));
  EXPECT_TRUE(exists(root_ + "/bin/hello"));
  EXPECT_TRUE(exists(root_ + "/uninstall"));

  // The script must still work after a partial removal, and the manifest must no longer name
  // extras.
  RunResult listing = uninstall_script({"-l"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out, header() + "Components:\n\tbase\n");
}

TEST_P(EndToEnd, ScriptListsTheComponents) {
  install("de_DE.UTF-8");
  const std::string manifest = read_file(manifest_);
  RunResult r = uninstall_script({"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "Components:\n\textras\n\tbase\n");
  // Listing must leave the manifest byte for byte as it was.
  EXPECT_EQ(read_file(manifest_), manifest);

  // The German catalog, found under "de" and deployed under the full
  // language name, is the one the deployed uninstaller reads.
  if (!exists(QUARVEL_LOCALE_DIR "/de/LC_MESSAGES/zubo-uninstall.mo"))
    GTEST_SKIP() << "no German catalog was built";
  EXPECT_EQ(read_file(home_ + "/.zubo/installed/locale/de_DE.UTF-8/LC_MESSAGES/zubo-uninstall.mo"),
            read_file(QUARVEL_LOCALE_DIR "/de/LC_MESSAGES/zubo-uninstall.mo"));
  RunOptions german = script_options();
  // LANGUAGE alone picks the catalog, so no German locale has to be installed; under the plain C
  // locale gettext would ignore it.
  german.env["LANG"] = "C.UTF-8";
  german.env["LANGUAGE"] = "de_DE.UTF-8";
  RunResult translated = uninstall_script({"-l"}, german);
  EXPECT_EQ(translated.status, 0) << translated.err;
  EXPECT_TRUE(contains(translated.out, "Komponenten:\n\textras\n\tbase\n")) << translated.out;
}

// In the second layout a path left unquoted or in double quotes would go wrong in the shell: $HOME
// would be expanded, `root` run as a command, and & would end the command.
INSTANTIATE_TEST_SUITE_P(Layouts, EndToEnd,
                         ::testing::Values(Layout{"Plain", "hello", "home"},
                                           Layout{"ShellCharacters",
                                                  "it's a \"quoted\" $HOME `root` & more",
                                                  "ho me $x 'y'"}),
                         PrintedName());

}  // namespace
