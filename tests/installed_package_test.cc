// The installed package: `cmake --install` into a temporary prefix, the
// layout it leaves, the symbols the shared library exports, and a small C
// program outside the tree built against it through pkg-config and through
// find_package, with the shared library and with the static archive, then
// run in a temporary HOME.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

const std::string kSource = QUARVEL_SOURCE_DIR;
const std::string kLibDir = QUARVEL_INSTALL_LIBDIR;

// The function names that the public header declares with QUARVEL_API.
std::set<std::string> declared_interface() {
  std::string header = read_file(kSource + "/include/quarvel/quarvel.h");
  std::set<std::string> names;
  std::istringstream statements(header);
  std::string statement;
  while (std::getline(statements, statement, ';')) {
    size_t start = statement.find("\nQUARVEL_API ");
    if (start == std::string::npos) continue;
    size_t paren = statement.find('(', start);
    if (paren == std::string::npos) continue;
    size_t end = paren;
    while (end > start && statement[end - 1] == ' ') --end;
    size_t begin = end;
    while (begin > start && (isalnum(static_cast<unsigned char>(statement[begin - 1])) ||
                             statement[begin - 1] == '_'))
      --begin;
    names.insert(statement.substr(begin, end - begin));
  }
  return names;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether a program's dynamic section asks for libquarvel.so.1.
bool needs_shared_library(const std::string &program) {
  RunResult dynamic = run("readelf", {"-d", program});
  EXPECT_EQ(dynamic.status, 0) << dynamic.err;
  EXPECT_NE(dynamic.out.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic.out;
  return dynamic.out.find("Shared library: [libquarvel.so.1]") != std::string::npos;
}

std::string link_target(const std::string &path) {
  std::string target;
  return quarvel::read_link(path, target) ? target : std::string();
}

// Catalog languages: one per po/*.po.
std::vector<std::string> languages() {
  std::vector<std::string> langs;
  for (const std::string &name : list_dir(kSource + "/po"))
    if (name.size() > 3 && name.ends_with(".po")) langs.push_back(name.substr(0, name.size() - 3));
  return langs;
}

class Package : public TempHome {
 protected:
  // One installation serves every test of the suite.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quarvel-package.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      install_error_ = "mkdtemp failed";
      return;
    }
    scratch_ = tmpl;
    prefix_ = scratch_ + "/prefix";
    RunResult r =
        run(QUARVEL_CMAKE_COMMAND, {"--install", QUARVEL_BINARY_DIR, "--prefix", prefix_});
    if (r.status != 0) install_error_ = "cmake --install failed:\n" + r.out + r.err;
  }
  static void TearDownTestSuite() {
    if (!scratch_.empty()) remove_tree(scratch_);
  }

  void SetUp() override {
    TempHome::SetUp();
    ASSERT_EQ(install_error_, "");
    root_ = dir() + "/consumer root";
    make_dirs(root_);
  }

  // Copies the consumer's sources out of the tree, so that nothing but the
  // installed package can be found from there.
  std::string copy_consumer() {
    std::string src = dir() + "/consumer-src";
    make_dirs(src);
    for (const char *name : {"consumer.c", "CMakeLists.txt"})
      write_file(src + "/" + name, read_file(kSource + "/tests/data/package_consumer/" + name));
    return src;
  }

  // Configures and builds the consumer with find_package against the
  // prefix; returns the program, or "" after a failed assertion.
  std::string build_with_find_package(bool static_archive) {
    std::string src = copy_consumer();
    std::string build_dir = dir() + "/consumer-build";
    RunResult configure =
        run(QUARVEL_CMAKE_COMMAND,
            {"-S", src, "-B", build_dir, "-G", QUARVEL_CMAKE_GENERATOR,
             "-DCMAKE_MAKE_PROGRAM=" QUARVEL_MAKE_PROGRAM, "-DCMAKE_C_COMPILER=" QUARVEL_C_COMPILER,
             "-DCMAKE_C_FLAGS=-Wall -Wextra -Werror -pedantic " QUARVEL_CONSUMER_FLAGS,
             "-DCMAKE_PREFIX_PATH=" + prefix_,
             std::string("-DCONSUMER_STATIC=") + (static_archive ? "ON" : "OFF")});
    EXPECT_EQ(configure.status, 0) << configure.out << configure.err;
    if (configure.status != 0) return "";
    RunResult build = run(QUARVEL_CMAKE_COMMAND, {"--build", build_dir});
    EXPECT_EQ(build.status, 0) << build.out << build.err;
    return build.status == 0 ? build_dir + "/consumer" : "";
  }

  // Runs the built consumer in the test's HOME and checks what it wrote.
  void check_consumer(const std::string &program, const RunOptions &options = {}) {
    RunResult r = run(program, {root_}, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string manifest = root_ + "/.manifest/consumer.xml";
    EXPECT_EQ(r.out, "quarvel " QUARVEL_VERSION ", headers " QUARVEL_VERSION "\n" + manifest + "\n");
    EXPECT_EQ(r.err, "");
    std::string xml = without_stamps(read_file(manifest));
    EXPECT_NE(xml.find("<product name=\"consumer\" desc=\"A consumer\" xmlversion=\"1.0\" root=\"" +
                       root_ + "\" update_url=\"https://example.com\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<component name=\"main\" version=\"2.1\" default=\"yes\">"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<file md5=\"900150983cd24fb0d6963f7d28e17f72\">tool.txt</file>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(link_target(registry_dir() + "/consumer.xml"), manifest);
  }

  static std::string install_error_, scratch_, prefix_;
  std::string root_;
};

std::string Package::install_error_, Package::scratch_, Package::prefix_;

TEST_F(Package, LaysOutTheCommandLibraryHeaderPackageFilesCatalogsAndManualPages) {
  std::vector<std::string> files = {
      "bin/zubo_uninstall",
      "bin/quarvel",
      "include/quarvel/quarvel.h",
      "include/quarvel/quarvel_version.h",
      kLibDir + "/libquarvel.so.1.5.8",
      kLibDir + "/libquarvel.a",
      kLibDir + "/pkgconfig/quarvel.pc",
      kLibDir + "/cmake/quarvel/quarvelConfig.cmake",
      kLibDir + "/cmake/quarvel/quarvelConfigVersion.cmake",
      kLibDir + "/cmake/quarvel/quarvelTargets.cmake",
      "share/man/man1/zubo_uninstall.1",
      "share/man/man1/quarvel.1",
      "share/man/man3/quarvel.3",
      "share/bash-completion/completions/zubo_uninstall",
      "share/bash-completion/completions/quarvel",
  };
  for (const std::string &lang : languages())
    files.push_back("share/locale/" + lang + "/LC_MESSAGES/zubo-uninstall.mo");
  EXPECT_GE(languages().size(), 2u);
  for (const std::string &file : files) EXPECT_TRUE(exists(prefix_ + "/" + file)) << file;

  // The development link names the soname link, which names the library.
  EXPECT_EQ(link_target(prefix_ + "/" + kLibDir + "/libquarvel.so"), "libquarvel.so.1");
  EXPECT_EQ(link_target(prefix_ + "/" + kLibDir + "/libquarvel.so.1"), "libquarvel.so.1.5.8");
  RunResult dynamic = run("readelf", {"-d", prefix_ + "/" + kLibDir + "/libquarvel.so.1.5.8"});
  ASSERT_EQ(dynamic.status, 0) << dynamic.err;
  EXPECT_NE(dynamic.out.find("Library soname: [libquarvel.so.1]"), std::string::npos)
      << dynamic.out;

  // The installed command runs on its own and matches what was built.
  RunResult version = run(prefix_ + "/bin/zubo_uninstall", {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "1.5.8\n");
  RunResult quarvel_version = run(prefix_ + "/bin/quarvel", {"--version"});
  EXPECT_EQ(quarvel_version.status, 0);
  EXPECT_EQ(quarvel_version.out, "quarvel 1.5.8\n");
  for (const std::string &lang : languages())
    EXPECT_EQ(read_file(prefix_ + "/share/locale/" + lang + "/LC_MESSAGES/zubo-uninstall.mo"),
              read_file(std::string(QUARVEL_LOCALE_DIR) + "/" + lang +
                        "/LC_MESSAGES/zubo-uninstall.mo"))
        << lang;
  EXPECT_EQ(read_file(prefix_ + "/include/quarvel/quarvel.h"),
            read_file(kSource + "/include/quarvel/quarvel.h"));
}

// With no catalog in the home directory, the installed command reads the
// catalogs that were installed with it.
TEST_F(Package, InstalledUninstallerSpeaksFromItsOwnCatalogs) {
  RunOptions german;
  german.env["LC_ALL"] = "C.UTF-8";
  german.env["LANGUAGE"] = "de";
  RunResult r = run(prefix_ + "/bin/zubo_uninstall", {"-l"}, german);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Installierte Produkte:\n");
  // The build's copy has no installation beside it: English.
  r = run(uninstaller_path(), {"-l"}, german);
  EXPECT_EQ(r.out, "Installed products:\n");
}

TEST_F(Package, SharedLibraryExportsExactlyThePublicInterface) {
  std::set<std::string> declared = declared_interface();
  // A sanity floor: the parse found the interface at all.
  ASSERT_TRUE(declared.count("registry_create_product") && declared.count("deploy_uninstaller"));
  RunResult nm =
      run("nm", {"-D", "--defined-only", prefix_ + "/" + kLibDir + "/libquarvel.so.1.5.8"});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> exported;
  for (const std::string &line : lines(nm.out)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (name.empty()) continue;  // a symbol without an address
    exported.insert(name);
  }
  EXPECT_EQ(exported, declared);
}

TEST_F(Package, ProgramBuildsAgainstItThroughPkgConfig) {
  std::string src = copy_consumer();
  RunOptions pc;
  pc.env["PKG_CONFIG_PATH"] = prefix_ + "/" + kLibDir + "/pkgconfig";
  RunResult version = run("pkg-config", {"--modversion", "quarvel"}, pc);
  ASSERT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "1.5.8\n");
  RunResult quarvel_version = run(prefix_ + "/bin/quarvel", {"--version"});
  EXPECT_EQ(quarvel_version.status, 0);
  EXPECT_EQ(quarvel_version.out, "quarvel 1.5.8\n");
  RunResult flags = run("pkg-config", {"--cflags", "--libs", "quarvel"}, pc);
  ASSERT_EQ(flags.status, 0) << flags.err;

  // The flags go through the shell unquoted, as in a makefile.
  std::string program = dir() + "/consumer-pc";
  RunResult build = run(
      "sh", {"-c",
             "exec \"$0\" -std=c99 -Wall -Wextra -Werror -pedantic " QUARVEL_CONSUMER_FLAGS
             " -o \"$1\" \"$2\" $(pkg-config --cflags --libs quarvel)",
             QUARVEL_C_COMPILER, program, src + "/consumer.c"},
      pc);
  ASSERT_EQ(build.status, 0) << flags.out << build.out << build.err;

  RunOptions at_run_time;
  at_run_time.env["LD_LIBRARY_PATH"] = prefix_ + "/" + kLibDir;
  check_consumer(program, at_run_time);
}

TEST_F(Package, ProgramBuildsAgainstItThroughFindPackage) {
  std::string program = build_with_find_package(false);
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(needs_shared_library(program)) << program;
  // The imported target carries the library's location; the program finds
  // it through the run path that CMake gives it, without LD_LIBRARY_PATH.
  check_consumer(program);
}

// The archive, linked by a C program: the imported target brings libxml2,
// zlib and the C++ runtime, and the program runs where no libquarvel.so is
// to be found (no run path leads to it, no LD_LIBRARY_PATH).
TEST_F(Package, ProgramLinksTheStaticArchiveThroughFindPackage) {
  std::string program = build_with_find_package(true);
  ASSERT_FALSE(program.empty());
  EXPECT_FALSE(needs_shared_library(program)) << program;
  check_consumer(program);
}

// pkg-config --static names all that the archive needs: the README's link
// line takes the archive for quarvel and the rest as the system has it.
TEST_F(Package, ProgramLinksTheStaticArchiveThroughPkgConfig) {
  std::string src = copy_consumer();
  RunOptions pc;
  pc.env["PKG_CONFIG_PATH"] = prefix_ + "/" + kLibDir + "/pkgconfig";
  RunResult flags = run("pkg-config", {"--static", "--libs", "quarvel"}, pc);
  ASSERT_EQ(flags.status, 0) << flags.err;
  for (const char *lib : {"-lquarvel", "-lxml2", "-lz", "-lstdc++"})
    EXPECT_NE((" " + flags.out).find(std::string(" ") + lib + " "), std::string::npos)
        << lib << " in " << flags.out;

  std::string program = dir() + "/consumer-static";
  RunResult build =
      run("sh",
          {"-c",
           "exec \"$0\" -std=c99 -Wall -Wextra -Werror -pedantic " QUARVEL_CONSUMER_FLAGS
           " -o \"$1\" \"$2\" $(pkg-config --cflags quarvel) -Wl,--as-needed -Wl,-Bstatic"
           " -lquarvel -Wl,-Bdynamic $(pkg-config --static --libs quarvel)",
           QUARVEL_C_COMPILER, program, src + "/consumer.c"},
          pc);
  ASSERT_EQ(build.status, 0) << flags.out << build.out << build.err;
  EXPECT_FALSE(needs_shared_library(program)) << program;
  check_consumer(program);
}

TEST_F(Package, FindPackageRefusesAnotherMajorVersion) {
  std::string src = dir() + "/wants-2";
  make_dirs(src);
  // A language, so that CMake also searches a multiarch libdir
  // (lib/x86_64-linux-gnu, as a Debian build installs).
  write_file(src + "/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.22)\nproject(wants2 LANGUAGES C)\n"
             "find_package(quarvel 2 REQUIRED)\n");
  RunResult configure =
      run(QUARVEL_CMAKE_COMMAND,
          {"-S", src, "-B", dir() + "/wants-2-build", "-G", QUARVEL_CMAKE_GENERATOR,
           "-DCMAKE_MAKE_PROGRAM=" QUARVEL_MAKE_PROGRAM, "-DCMAKE_C_COMPILER=" QUARVEL_C_COMPILER,
           "-DCMAKE_PREFIX_PATH=" + prefix_});
  EXPECT_NE(configure.status, 0);
  EXPECT_NE((configure.out + configure.err).find("1.5.8"), std::string::npos)
      << configure.out << configure.err;
}

}  // namespace
