// The example installer, run for real in a temporary HOME: what it puts on
// disk and what it records in the registry.
// EXAMPLE_INSTALLER_PATH comes from examples/CMakeLists.txt.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Each test starts with an empty place for the product: the installer runs as a child with the
// root and the name "hello", and the test then looks at the disk and opens the registry itself, so
// it sees only what the installer really wrote.
class ExampleInstaller : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // The space is carried into every command and path below, so a step that split the root at
    // blanks would fail. The directory is only named here, not made.
    root_ = dir() + "/hello root";
  }
  RunResult install() { return run(EXAMPLE_INSTALLER_PATH, {root_, "hello"}); }
  std::string root_;
};


TEST_F(ExampleInstaller, InstallsAndRecordsEveryItem) {
  RunResult r = install();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Installed hello into " + root_ + ".\n");
  EXPECT_EQ(r.err, "");

  registry_product *product = registry_open_product("hello");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(std::string(product_get_details(product)->root), root_);
  registry_component *base = product_find_component(product, "base");
  registry_component *extras = product_find_component(product, "extras");
  ASSERT_TRUE(base && extras);
  EXPECT_EQ(product_default_component(product), base);

  // Every recorded path exists on disk with the recorded kind.
  std::map<std::string, int> recorded;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    for (registry_option *o = component_first_option(c); o; o = option_next(o))
      for (registry_entry *e = option_first_entry(o); e; e = entry_next(e)) {
        std::string full = entry_path(e);
        // With position 0, rfind can match only at the start, so this is a prefix test. It has to
        // hold before the next line cuts off the root and its slash: root + "/bin/hi" becomes
        // "bin/hi".
        ASSERT_EQ(full.rfind(root_ + "/", 0), 0u) << full;
        recorded[full.substr(root_.size() + 1)] = entry_get_kind(e);
        struct stat st;
        // lstat looks at the link itself, so bin/hi is found without following it to its target.
        ASSERT_EQ(lstat(full.c_str(), &st), 0) << full;
      }
  // The maps are compared whole: an entry too many fails just as a missing one does, while the
  // order of the records plays no part.
  EXPECT_EQ(recorded, (std::map<std::string, int>{
                          {"bin", ENTRY_DIRECTORY},
                          {"bin/hello", ENTRY_FILE},
                          {"bin/hi", ENTRY_SYMLINK},
                          {"var", ENTRY_DIRECTORY},
                          {"var/hello.fifo", ENTRY_FIFO},
                          {"share", ENTRY_DIRECTORY},
                          {"share/doc", ENTRY_DIRECTORY},
                          {"share/doc/hello", ENTRY_DIRECTORY},
                          {"share/doc/hello/README", ENTRY_FILE},
                          {"share/doc/hello/changelog.gz", ENTRY_FILE},
                          {"share/hello", ENTRY_DIRECTORY},
                          {"share/hello/samples", ENTRY_DIRECTORY},
                          {"share/hello/samples/greeting.txt", ENTRY_FILE},
                      }));

  registry_option *docs = component_find_option(base, "docs");
  ASSERT_NE(docs, nullptr);
  registry_entry *changelog = option_find_entry(docs, "share/doc/hello/changelog.gz");
  ASSERT_NE(changelog, nullptr);
  // The digest is that of the decompressed contents.
  RunResult unpacked =
      run("sh", {"-c", "gzip -dc \"$0\" | md5sum", root_ + "/share/doc/hello/changelog.gz"});
  // The path reaches sh as $0, the argument after the -c script, and is quoted there, so the space
  // in the root does no harm. md5sum prints 32 hexadecimal digits before the file name, hence the
  // cut at 32.
  EXPECT_EQ(std::string(digest_to_hex(entry_digest(changelog))), unpacked.out.substr(0, 32));
  registry_entry *hello = option_find_entry(component_find_option(base, "program"), "bin/hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(entry_get_mode(hello), 0755u);
  registry_close_product(product);

  // The installed program runs and writes the log that the pre-uninstall
  // script removes.
  RunResult greet = run(root_ + "/bin/hi", {"tester"});
  // Started through bin/hi, so the link has to lead to a program that runs.
  EXPECT_EQ(greet.status, 0) << greet.err;
  EXPECT_EQ(greet.out, "Hello, tester!\n");
  EXPECT_TRUE(exists(root_ + "/var/hello.log"));
  // The script names the log by a relative path, so it finds it only when run with the root as its
  // working directory.
  EXPECT_EQ(read_file(root_ + "/.manifest/scripts/hello-pre-uninstall.sh"),
            "#! /bin/sh\nrm -f var/hello.log\n");
}

// Every path below `top`, `top` included.
std::set<std::string> tree(const std::string &top) {
  // nftw takes a plain function pointer and hands it no data of the caller's, so the lambda can't
  // capture the set and reaches it through this static pointer. It is set anew on each call, and
  // two walks must not overlap.
  static std::set<std::string> *found;
  std::set<std::string> paths;
  found = &paths;
  // At most 16 directories are held open at once, and FTW_PHYS reports symbolic links as
  // themselves instead of following them out of the tree.
  nftw(top.c_str(),
       [](const char *p, const struct stat *, int, struct FTW *) {
         found->insert(p);
         return 0;
       },
       16, FTW_PHYS);
  return paths;
}

TEST_F(ExampleInstaller, TheUninstallerRemovesItLeavingNothingBehind) {
  ASSERT_EQ(install().status, 0);
  // The log is in no registry entry, so the root can go completely only if the pre-uninstall
  // script has removed it.
  ASSERT_EQ(run(root_ + "/bin/hello", {}).status, 0);  // leaves var/hello.log
  std::set<std::string> in_home_after_install = tree(home());
  // erase gives the number of elements it removed, so this proves that the install made the link
  // and also takes it out of the expected set.
  ASSERT_EQ(in_home_after_install.erase(home() + "/.zubo/installed/hello.xml"), 1u);
  // The set began at HOME, but the comparison below begins one level higher, so dir() and its tmp
  // are added by hand.
  in_home_after_install.insert(dir());
  in_home_after_install.insert(dir() + "/tmp");  // the test's own TMPDIR

  RunResult r = run_uninstaller({"hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Product: Hello, an example product\n"
            "Installed in " + root_ + "\n"
            "Component extras has been successfully uninstalled.\n"
            "hello has been removed.\n"
            "Hello, an example product has been successfully uninstalled.\n");

  // The product's root is gone with everything in it, and of what the
  // installer added to HOME only the registry link has gone: the per-user
  // registry directories (and whatever else is shared by all products)
  // stay.
  EXPECT_FALSE(exists(root_));
  EXPECT_EQ(tree(dir()), in_home_after_install);
  RunResult listing = run_uninstaller({"-l"});
  EXPECT_EQ(listing.out.find("hello"), std::string::npos) << listing.out;
}

TEST_F(ExampleInstaller, TheUninstallerRemovesOneComponent) {
  ASSERT_EQ(install().status, 0);
  RunResult r = run_uninstaller({"hello", "extras"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(root_ + "/share/hello"));
  EXPECT_TRUE(exists(root_ + "/share/doc/hello/changelog.gz"));
  EXPECT_TRUE(exists(root_ + "/bin/hi"));

  registry_product *product = registry_open_product("hello");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product_find_component(product, "extras"), nullptr);
  EXPECT_NE(product_find_component(product, "base"), nullptr);
  EXPECT_EQ(product_find_entry("share/hello", product), nullptr);
  // share has to stay on record although share/hello is gone, since the changelog of base still
  // lies below it.
  EXPECT_NE(product_find_entry("share", product), nullptr);
  registry_close_product(product);
}

TEST_F(ExampleInstaller, RejectsARelativeRoot) {
  RunResult r = run(EXAMPLE_INSTALLER_PATH, {"relative", "hello"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: example_installer ROOT PRODUCT"), std::string::npos);
  // The refusal has to come before the registry is touched: not even its per-user directory may
  // appear.
  EXPECT_FALSE(exists(home() + "/.zubo"));
}

}  // namespace

namespace {

// examples/minimal_installer.c, the installer that the README and
// quarvel(3) show.
class MinimalInstaller : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/opt/tool";
    // The tool is in place before the installer runs, with fixed contents, mode and time, because
    // the manifest is later compared with the README's text character by character.
    make_dirs(root_ + "/bin");
    write_file(root_ + "/bin/tool", "hi\n", 0755);
    set_mtime(root_ + "/bin/tool", 1767225600);  // as the manifest shown has it
  }
  RunResult install() {
    return run(MINIMAL_INSTALLER_PATH, {root_, uninstaller_path(), QUARVEL_LOCALE_DIR});
  }
  std::string root_;
};

TEST_F(MinimalInstaller, WritesTheManifestThatTheReadmeShows) {
  RunResult r = install();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  std::string readme = read_file(std::string(QUARVEL_SOURCE_DIR) + "/README.md");
  size_t start = readme.find("```xml\n");
  ASSERT_NE(start, std::string::npos);
  // The opening fence with its newline is 7 characters long; the text shown runs from there to the
  // next closing fence. Only the first xml block of the README is looked at.
  start += 7;
  std::string shown = readme.substr(start, readme.find("```\n", start) - start);
  EXPECT_EQ(read_file(root_ + "/.manifest/tool.xml"),
            replace_all(shown, "\"/opt/tool\"", "\"" + root_ + "\""));
  // The registry link, the script and the deployed command.
  EXPECT_TRUE(exists(registry_dir() + "/tool.xml"));
  EXPECT_EQ(read_file(root_ + "/.manifest/scripts/bye.sh"), "#! /bin/sh\necho bye\n");
  EXPECT_TRUE(exists(root_ + "/uninstall"));
  // sh expands HOME and the two wildcard levels. The pattern has to match one path, as a second
  // match would be passed to the first as an argument. The expected version is a literal and has
  // to follow the library's.
  RunResult deployed = run("sh", {"-c", "\"$HOME\"/.zubo/installed/bin/*/*/uninstall --version"});
  EXPECT_EQ(deployed.out, "1.5.8\n");
}

TEST_F(MinimalInstaller, ItsProductGoesWithItsUninstallScript) {
  ASSERT_EQ(install().status, 0);
  RunOptions options;
  options.env["PATH"] = "/usr/bin:/bin";  // the deployed copy, not one on the search path
  RunResult r = run("sh", {root_ + "/uninstall"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  // The uninstall script's "bye" comes after the product's heading and before the message of
  // success, which fixes when the script runs.
  EXPECT_EQ(r.out, "Product: A tool\nInstalled in " + root_ +
                       "\nbye\nA tool has been successfully uninstalled.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(root_));
  EXPECT_FALSE(exists(registry_dir() + "/tool.xml"));
}

TEST_F(MinimalInstaller, ChecksItsArguments) {
  // One argument instead of the three that install() passes; it must be turned down before
  // anything is made in HOME.
  RunResult r = run(MINIMAL_INSTALLER_PATH, {root_});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(exists(home() + "/.zubo"));
}

}  // namespace
