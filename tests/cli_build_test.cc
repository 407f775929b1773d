// quarvel's registry-building subcommands together, run for real from
// shell scripts in a temporary HOME: an installer that uses create,
// component add, option add, register, script add, package add and deploy,
// and the README's installer, each removed again by the uninstall script
// that it deployed; and create beside another product in one root.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_build_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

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

// The README's shell installer, taken from the README itself, installs a
// product that its own uninstall script then removes.
TEST_F(CliBuild, ReadmeInstallerRunsAndItsUninstallScriptRemovesIt) {
  std::string readme = read_file(std::string(QUARVEL_SOURCE_DIR) + "/README.md");
  // Looking for the fence together with the interpreter line passes over other shell blocks of the
  // README that are not complete scripts.
  size_t start = readme.find("```sh\n#!/bin/sh");
  ASSERT_NE(start, std::string::npos) << "README.md has no ```sh block with the installer";
  // Skips the fence, three backticks, "sh" and a newline, 6 characters in all, so that the script
  // starts at its #! line. The search for the closing fence starts here as well, or it would find
  // the opening one.
  start += 6;
  size_t end = readme.find("```", start);
  ASSERT_NE(end, std::string::npos);
  std::string installer = readme.substr(start, end - start);
  size_t lines = static_cast<size_t>(std::count(installer.begin(), installer.end(), '\n'));
  // Keeps the README's example short: at most 10 lines, the interpreter line and any blank lines
  // included.
  EXPECT_LE(lines, 10u) << installer;

  RunResult install = run_shell_script(installer);
  ASSERT_EQ(install.status, 0) << install.err;
  std::string root = home() + "/apps/hello";
  RunResult run_it = run(root + "/bin/hello", {});
  EXPECT_EQ(run_it.out, "Hello, world!\n");
  // An installer that forgot to register a file would still verify; the check for the empty root
  // further down catches that.
  RunResult verify = run_quarvel({"verify", "hello"});
  EXPECT_EQ(verify.status, 0) << verify.out;

  RunResult removal = run_shell_script("\"$HOME/apps/hello/uninstall\"");
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_NE(removal.out.find("has been successfully uninstalled."), std::string::npos)
      << removal.out;
  EXPECT_FALSE(exists(root));
  EXPECT_EQ(run_quarvel({"list"}).out, "No product is installed.\n");
}

// A root that holds another product already: creation warns, and goes on.
TEST_F(CliBuild, CreateWarnsWhenTheRootHoldsAnotherProduct) {
  make_demo();
  RunResult r = run_quarvel({"create", "second", root_});
  EXPECT_EQ(r.status, 0) << r.err;
  // The warning goes to standard error while the status stays 0, so an installer that checks
  // statuses still goes on.
  EXPECT_EQ(r.err, "quarvel: warning: " + root_ +
                       " holds the product demo already; only one product there can have the "
                       "uninstall script\n");
  EXPECT_TRUE(exists(root_ + "/.manifest/second.xml"));
  // The third product gets a root of its own and no warning: what counts is sharing a root, not
  // how many products are installed.
  RunResult again = run_quarvel({"create", "third", dir() + "/elsewhere"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

}  // namespace
