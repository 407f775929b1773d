// Deploying the uninstaller: version queries against small fake
// uninstallers, catalogs, failures, temporary copies and the uninstall
// script.
#include <glob.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "quarvel/quarvel.h"
#include "support/text.h"
#include "test_support.h"

using namespace quarvel_test;
using quarvel::shell_quote;

namespace {

// Tests for a plain substring; an empty `part` counts as contained in any text.
bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Yields the permission bits together with the set-id and sticky bits. stat follows links, so a
// link gives its target's mode. A path that cannot be read gives 0, which fails a comparison with
// 0755 instead of stopping the test.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Splits at line feeds without keeping them. A final line feed adds no empty element, but an empty
// line in between is kept: "a\n\nb\n" gives "a", "", "b", and an empty text gives no lines.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    // Steps over the line feed. When the text ended without one, start becomes size + 1, which
    // ends the loop just as well.
    start = end + 1;
  }
  return result;
}

// Takes a snapshot of the temporary copies of the whole machine, not just those of this test, so a
// caller has to compare it with an earlier snapshot. When nothing matches, glob returns nonzero
// and the set stays empty.
std::set<std::string> temp_copies() {
  std::set<std::string> names;
  glob_t found;
  if (glob("/tmp/quarvel-bin.*", 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) names.insert(found.gl_pathv[i]);
  globfree(&found);
  return names;
}

// Every temporary copy that appeared since `before` must be gone. Copies
// made by tests running in parallel disappear within moments; one that was
// left behind stays.
void expect_no_new_temp_copies(const std::set<std::string> &before) {
  std::set<std::string> left;
  // Up to 50 looks with 100 ms after each allow about five seconds. `left` is built anew each
  // time, so a copy that has vanished since the last look no longer counts.
  for (int attempt = 0; attempt < 50; ++attempt) {
    left.clear();
    for (const std::string &name : temp_copies())
      if (!before.count(name)) left.insert(name);
    if (left.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const std::string &name : left) ADD_FAILURE() << "left behind: " << name;
}

class Deploy : public TempHome {
 protected:
  // The base runs first because the paths here are built from dir(). Only root_ is made as a
  // directory; locale_, new_ and query_log_ are just names until a test or a fake uninstaller
  // writes there.
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/product";
    make_dirs(root_);
    product_ = registry_create_product("prod", root_.c_str(), "A product", "");
    ASSERT_NE(product_, nullptr);
    locale_ = dir() + "/locale";
    new_ = dir() + "/new-uninstall";
    query_log_ = dir() + "/queries.log";
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so product_ can still be null
    // here. The product is closed before the base tears down the directories it lies in.
    if (product_ != nullptr) registry_close_product(product_);
    TempHome::TearDown();
  }

  // Below the current $HOME, which some tests change.
  std::string installed() const { return std::string(getenv("HOME")) + "/.zubo/installed"; }
  // Worked out anew at each call, so a change of HOME takes effect at once. A path obtained before
  // such a change still names the old place.
  std::string arch_dir() const {
    return installed() + "/bin/" + platform_os_name() + "/" + platform_arch_name();
  }
  std::string deployed() const { return arch_dir() + "/uninstall"; }
  std::string catalog_root() const { return installed() + "/locale"; }
  std::string catalog(const std::string &lang) const {
    return catalog_root() + "/" + lang + "/LC_MESSAGES/zubo-uninstall.mo";
  }
  // Lies in the product's root, not below $HOME, which is why a test can spoil the home directory
  // and still expect the script to be written.
  std::string script() const { return root_ + "/uninstall"; }

  // A program that answers --version with `output` and records the path it
  // was run as.
  std::string fake_uninstaller(const std::string &output, const std::string &tag) const {
    // The tag is a shell comment that makes the deployed and the new program differ in their bytes
    // even when both print the same version, so comparing contents shows which one is in place.
    // Both inserted texts are shell-quoted, and $0 is logged before the answer is printed.
    // Arguments are ignored.
    return "#!/bin/sh\n# " + tag + "\nprintf '%s\\n' \"$0\" >> " + shell_quote(query_log_.c_str()) +
           "\nprintf '%s\\n' " + shell_quote(output.c_str()) + "\n";
  }
  // Writes below the current $HOME, so a test that changes HOME has to do so before this call.
  void put_deployed(const std::string &output) {
    make_dirs(arch_dir());
    write_file(deployed(), fake_uninstaller(output, "deployed"), 0755);
  }
  // Not executable where it lies: the version query runs a copy.
  void put_new(const std::string &output, int mode = 0644, const std::string &padding = "") {
    // The padding follows the last command of the script, so it must itself be valid shell, such
    // as a comment line, or running the fake would try to execute it.
    write_file(new_, fake_uninstaller(output, "new") + padding, mode);
  }
  void put_catalog(const std::string &lang) {
    make_dirs(locale_ + "/" + lang + "/LC_MESSAGES");
    // The content names the source language. After a deployment it shows which catalog a copy came
    // from, even when the copy lies under another language's directory.
    write_file(locale_ + "/" + lang + "/LC_MESSAGES/zubo-uninstall.mo", "catalog " + lang);
  }
  int deploy(const char *locale_dir) {
    return deploy_uninstaller(product_, new_.c_str(), locale_dir);
  }
  // Holds one path per run, oldest first, because the fakes append to the log.
  std::vector<std::string> queried() const { return lines(read_file(query_log_)); }

  std::string root_, locale_, new_, query_log_;
  // Null until SetUp has created the product; TearDown relies on that to know whether there is
  // something to close.
  registry_product *product_ = nullptr;
};

// ---- Installing only a newer uninstaller -----------------------------------

struct VersionCase {
  // What the fake uninstallers print for --version, word for word; it need not be a valid version.
  const char *deployed;
  const char *fresh;
  // True if the new program must take the place of the deployed one, which also decides whether
  // the catalogs are deployed.
  bool replaced;
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter in
// its messages, in place of the raw bytes of the struct.
void PrintTo(const VersionCase &c, std::ostream *os) {
  *os << "deployed \"" << c.deployed << "\", new \"" << c.fresh << "\"";
}

class DeployVersions : public Deploy, public ::testing::WithParamInterface<VersionCase> {};

// Deploys over an existing uninstaller and checks three things that depend on each other: the
// catalogs follow the program, so they are written only if it is replaced; the script is renewed
// in both cases; and each program is asked exactly once.
TEST_P(DeployVersions, ReplacesOnlyAnOlderUninstaller) {
  const VersionCase &c = GetParam();
  setenv("LANG", "de_DE.UTF-8", 1);
  put_catalog("de_DE.UTF-8");
  put_deployed(c.deployed);
  put_new(c.fresh);
  // This product's script as an older deployment wrote it.
  write_file(script(), "#! /bin/sh\n#### UNINSTALL SCRIPT - Generated by Quarvel 0.9 #####\n"
                       "# stale\n\"$UNINSTALL\" '" + root_ + "/.manifest/prod.xml' \"$1\"");
  // Has to be read before the deployment, as it is the proof that an uninstaller which is not
  // older stays byte for byte.
  const std::string old = read_file(deployed());

  // Keeping the deployed uninstaller is a success too, so the result is 0 for all the cases.
  EXPECT_EQ(deploy(locale_.c_str()), 0);

  if (c.replaced) {
    EXPECT_EQ(read_file(deployed()), read_file(new_));
    // put_new wrote the source with mode 0644, so the execute bits must come from the deployment
    // and not from copying the source's mode.
    EXPECT_EQ(mode_of(deployed()), 0755u);
    EXPECT_EQ(read_file(catalog("de_DE.UTF-8")), "catalog de_DE.UTF-8");
  } else {
    EXPECT_EQ(read_file(deployed()), old);
    EXPECT_EQ(list_dir(catalog_root()), std::vector<std::string>{});
  }
  // Nothing may be left beside the uninstaller, such as a half-written or renamed file.
  EXPECT_EQ(list_dir(arch_dir()), std::vector<std::string>{"uninstall"});
  // The script is rewritten either way.
  EXPECT_EQ(read_file(script()).rfind("#! /bin/sh\n", 0), 0u);
  EXPECT_EQ(read_file(script()).find("# stale"), std::string::npos);

  // The deployed uninstaller was asked in place, the new one through a
  // temporary copy that is gone again.
  std::vector<std::string> runs = queried();
  // Fatal, because the lines below index both entries. The order matters as well: the deployed
  // program is asked first.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], deployed());
  EXPECT_EQ(runs[1].rfind("/tmp/quarvel-bin.", 0), 0u) << runs[1];
  EXPECT_FALSE(exists(runs[1]));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DeployVersions,
    ::testing::Values(VersionCase{"1.5.8", "1.5.8", false}, VersionCase{"1.5.8", "1.6.0", true},
                      VersionCase{"1.5.8", "1.5.9", true}, VersionCase{"1.5.10", "1.5.9", false},
                      VersionCase{"1.5.9", "1.5.10", true}, VersionCase{"2.0.0", "1.9.9", false},
                      VersionCase{"1.9.9", "2.0.0", true}, VersionCase{"1.6.0", "1.5.99", false},
                      // Numbers that were not printed count lower than any printed.
                      VersionCase{"", "1.5.8", true}, VersionCase{"broken", "0.0.0", true},
                      VersionCase{"1.5.8", "", false}, VersionCase{"1.5.8", "v1.6.0", false},
                      VersionCase{"", "", false}, VersionCase{"1.5", "1.5.0", true},
                      VersionCase{"1.6", "1.5.9", false}),
    PrintedName());

// With nothing deployed there is no version to compare, so the copy is made without running either
// program. The directories on the way are created too, and their modes are checked because other
// users must be able to reach what they hold.
TEST_F(Deploy, FirstDeploymentCopiesProgramCatalogAndScript) {
  setenv("LANG", "fr_FR.UTF-8", 1);
  put_catalog("fr_FR.UTF-8");
  put_new("1.5.8");  // mode 0644

  EXPECT_EQ(deploy(locale_.c_str()), 0);

  EXPECT_EQ(read_file(deployed()), read_file(new_));
  EXPECT_EQ(mode_of(deployed()), 0755u);
  EXPECT_EQ(read_file(catalog("fr_FR.UTF-8")), "catalog fr_FR.UTF-8");
  EXPECT_EQ(mode_of(script()), 0755u);
  for (const std::string &d : {catalog_root(), installed() + "/bin", arch_dir()})
    EXPECT_EQ(mode_of(d), 0755u) << d;
  EXPECT_FALSE(exists(query_log_));  // nothing deployed, nothing to ask
}

TEST_F(Deploy, AsksThroughPathsThatHoldShellCharacters) {
  // The name holds a space, both kinds of quote, a variable, a command substitution and a
  // semicolon. A command line built without quoting would be split, expanded or cut at one of
  // them.
  std::string odd_home = dir() + "/h o'm\"e $x `false` ;";
  make_dirs(odd_home + "/.zubo/installed");
  setenv("HOME", odd_home.c_str(), 1);
  put_deployed("1.5.10");
  // Lower than the deployed 1.5.10, so the deployed program must stay. The later 1.5.11 must
  // replace it, which shows that the comparison works in both directions on such a path.
  put_new("1.5.9");
  deploy(nullptr);
  // Had the query of the deployed copy failed, it would count as older.
  EXPECT_TRUE(contains(read_file(deployed()), "1.5.10")) << read_file(deployed());

  put_new("1.5.11");
  deploy(nullptr);
  EXPECT_EQ(read_file(deployed()), read_file(new_));
}

// ---- Catalogs ---------------------------------------------------------------

struct CatalogCase {
  const char *lang;  // null: unset
  // The languages that have a catalog in the locale directory before the deployment.
  std::vector<std::string> available;
  // False passes a null locale directory to the deployment, which then has no catalogs to copy.
  bool give_locale_dir;
  // "language=source": each catalog deployed, under its language directory,
  // with the language whose catalog it is a copy of; sorted.
  std::vector<std::string> deployed;
};

void PrintTo(const CatalogCase &c, std::ostream *os) {
  *os << "LANG " << (c.lang ? c.lang : "(unset)") << (c.give_locale_dir ? "" : ", no locale dir");
}

class DeployCatalogs : public Deploy, public ::testing::WithParamInterface<CatalogCase> {};

// Turns what lies in the deployed catalog tree into "language=source" entries and compares the
// whole list, so a missing catalog, an extra one and a copy from the wrong source each fail.
TEST_P(DeployCatalogs, DeploysEveryCatalogAndNoEmptyDirectory) {
  const CatalogCase &c = GetParam();
  if (c.lang != nullptr) setenv("LANG", c.lang, 1);
  for (const std::string &lang : c.available) put_catalog(lang);
  put_new("1.5.8");

  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(c.give_locale_dir ? locale_.c_str() : nullptr), 0);
  // A LANG for which there is no catalog, and a missing locale directory, must both pass without a
  // message.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(read_file(deployed()), read_file(new_));
  EXPECT_TRUE(exists(catalog_root()));
  std::vector<std::string> got;
  for (const std::string &lang : list_dir(catalog_root())) {
    // Each language directory must hold exactly the one catalog; this is what catches a directory
    // that was made and then left empty.
    EXPECT_EQ(list_dir(catalog_root() + "/" + lang + "/LC_MESSAGES"),
              std::vector<std::string>{"zubo-uninstall.mo"})
        << lang;
    std::string content = read_file(catalog(lang));
    // Takes what follows the space: a file "catalog de" found under de_AT.UTF-8 gives
    // "de_AT.UTF-8=de".
    got.push_back(lang + "=" + content.substr(content.find(' ') + 1));
  }
  EXPECT_EQ(got, c.deployed);
}

// The available catalogs are deployed whatever LANG says. LANG can add one more: de_AT.UTF-8 with
// only "de" at hand gets a copy of it under its full name, while a catalog of its own is preferred
// if there is one. xx_YY has no language to fall back to and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Catalogs, DeployCatalogs,
    ::testing::Values(
        CatalogCase{"de_AT.UTF-8", {"de"}, true, {"de=de", "de_AT.UTF-8=de"}},
        CatalogCase{"de_AT.UTF-8", {"de", "de_AT.UTF-8"}, true,
                    {"de=de", "de_AT.UTF-8=de_AT.UTF-8"}},
        CatalogCase{"pt_BR", {"pt", "pt_BR", "fr"}, true, {"fr=fr", "pt=pt", "pt_BR=pt_BR"}},
        CatalogCase{"xx_YY", {"de"}, true, {"de=de"}},
        CatalogCase{nullptr, {"de", "fr"}, true, {"de=de", "fr=fr"}},
        // Once the only case with nothing deployed and an empty C.UTF-8
        // directory left behind.
        CatalogCase{"C.UTF-8", {"de", "fr"}, true, {"de=de", "fr=fr"}},
        CatalogCase{"de_AT", {"de"}, false, {}},
        // An empty LANG names no language.
        CatalogCase{"", {"de"}, true, {"de=de"}}),
    PrintedName());

TEST_F(Deploy, OverlongLangGetsNoCopyOfItsOwn) {
  // At 5003 characters this is longer than a file name or a path may be on Linux, so no directory
  // can bear it. The extra copy is then left out silently, and the "de" catalog is still deployed.
  setenv("LANG", ("de_" + std::string(5000, 'x')).c_str(), 1);
  put_catalog("de");
  put_new("1.5.8");
  testing::internal::CaptureStderr();
  deploy(locale_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(deployed()), read_file(new_));
  EXPECT_EQ(list_dir(catalog_root()), std::vector<std::string>{"de"});
}

TEST_F(Deploy, ReplacesAnOlderCatalogWhole) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  make_dirs(catalog_root() + "/de/LC_MESSAGES");
  // Far longer than the 10 bytes of "catalog de" that replace it. Writing over the old file
  // without cutting it off would leave a tail of these letters.
  write_file(catalog("de"), std::string(100000, 'o'));
  put_new("1.5.8");
  deploy(locale_.c_str());
  EXPECT_EQ(read_file(catalog("de")), "catalog de");
  EXPECT_EQ(list_dir(catalog_root() + "/de/LC_MESSAGES"),
            std::vector<std::string>{"zubo-uninstall.mo"});
}

// ---- Failures ---------------------------------------------------------------

TEST_F(Deploy, MissingUninstallerIsReportedAndTheRestGoesOn) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  testing::internal::CaptureStderr();
  // put_new is not called here, so the source does not exist. The result is -1, yet the catalog
  // and the script are written all the same.
  EXPECT_EQ(deploy(locale_.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't open " + new_ + " to be copied!\n");
  // The failed copy must not leave an empty or partial target behind.
  EXPECT_EQ(list_dir(arch_dir()), std::vector<std::string>{});
  EXPECT_EQ(read_file(catalog("de")), "catalog de");
  EXPECT_TRUE(exists(script()));
}

TEST_F(Deploy, UnwritableTargetIsReportedAndTheRestGoesOn) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  put_new("1.5.8");
  // The architecture directory cannot be made: a file has its name.
  setenv("TARVO_ARCH", "blocked", 1);
  // Makes the parent alone, so that arch_dir() itself can be created as a plain file. arch_dir()
  // has to be called after the variable is set, as it asks for the architecture name at that
  // moment.
  make_dirs(installed() + "/bin/" + platform_os_name());
  write_file(arch_dir(), "not a directory");
  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(locale_.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't write to " + deployed() + "!\n");
  EXPECT_EQ(read_file(catalog("de")), "catalog de");
  EXPECT_TRUE(exists(script()));
}

// A copy cut short (here by a file-size limit, as by a full disk) must not
// replace the uninstaller that every product relies on.
TEST_F(Deploy, CopyCutShortKeepsTheDeployedUninstaller) {
  put_deployed("1.0.0");
  // The 256 KiB of padding take the file well over the 64 KiB limit set below. The padding is a
  // comment line, so the fake still runs, and mode 0755 is needed because this program has to run
  // from its own path once no temporary copy can be made.
  put_new("9.9.9", 0755, "# " + std::string(256 * 1024, 'p') + "\n");
  const std::string old = read_file(deployed());
  std::set<std::string> before = temp_copies();

  // The limits are set in a child because they would otherwise hold for the rest of the test
  // process. Status 2 means the limit could not be set, 3 the expected failure and 4 any other
  // result of the deployment.
  RunResult r = run_in_child([&] {
    // By default this signal ends the process. Ignored, it lets the write fail with EFBIG, which
    // the deployment can then handle and report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    return deploy(nullptr) == -1 ? 3 : 4;
  });

  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "Couldn't write to " + deployed() + "!\n")) << r.err;
  EXPECT_EQ(read_file(deployed()), old);
  EXPECT_EQ(list_dir(arch_dir()), std::vector<std::string>{"uninstall"});
  EXPECT_TRUE(exists(script()));
  // The temporary copy could not be made either; the new uninstaller was
  // asked at its own path.
  EXPECT_TRUE(contains(r.err, "write: File too large\n")) << r.err;
  // Both programs did answer, and 9.9.9 is above 1.0.0, so it was the failed copy and not the
  // comparison that kept the old uninstaller. The short log lines stay within the size limit.
  EXPECT_EQ(queried(), (std::vector<std::string>{deployed(), new_}));
  expect_no_new_temp_copies(before);
}

TEST_F(Deploy, FailedQueryOfTheDeployedUninstallerIsReported) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  put_deployed("1.0.0");
  put_new("9.9.9");
  const std::string old = read_file(deployed());

  // With one descriptor to spare, popen cannot make its pipe but the
  // script can still be opened.
  RunResult r = run_in_child([&] {
    // The limit of 4 allows descriptors 0 to 3, so with everything from 3 up closed just one is
    // free. A pipe needs two and fails; opening one file at a time still works.
    closefrom(3);
    struct rlimit limit = {4, 4};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    return deploy(locale_.c_str());
  });

  // A query that could not be started is no proof of an older version. The deployed uninstaller
  // and the catalogs are therefore left alone, although 9.9.9 would have replaced 1.0.0, and the
  // deployment still counts as successful.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "popen: Too many open files\n");
  EXPECT_EQ(read_file(deployed()), old);
  EXPECT_EQ(list_dir(catalog_root()), std::vector<std::string>{});
  EXPECT_EQ(read_file(script()).rfind("#! /bin/sh\n", 0), 0u);
}

// A deployed uninstaller that cannot answer --version counts as older and
// is replaced. With a handler set, what it says on standard error, or why it
// could not run, reaches the handler and nothing reaches standard error;
// neither is the deployment's error, which succeeded.
struct BrokenDeployedCase {
  const char *label;
  const char *content;
  int mode;
  // The kind of message the handler must be given, one of the QUARVEL_MESSAGE_ values.
  int kind;
  const char *message;  // "%s" stands for the deployed path
};

class BrokenDeployed : public Deploy, public ::testing::WithParamInterface<BrokenDeployedCase> {};

TEST_P(BrokenDeployed, WhatItSaysReachesTheHandler) {
  const BrokenDeployedCase &c = GetParam();
  make_dirs(arch_dir());
  write_file(deployed(), c.content, c.mode);
  put_new("1.5.8");
  // The handler adds a pair of kind and text to this local vector for each report, so it must not
  // stay set beyond this test.
  std::vector<std::pair<int, std::string>> heard;
  hear_reports(&heard);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int result = deploy(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  // Read right after the deployment, before another library call is made.
  const char *last = quarvel_last_error();
  quarvel_set_report_handler(nullptr, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  // Compares the whole list, so a message that comes twice or under another kind fails as well as
  // one that is missing.
  EXPECT_EQ(heard, (std::vector<std::pair<int, std::string>>{
                       {c.kind, replace_all(c.message, "%s", deployed())}}));
  EXPECT_EQ(read_file(deployed()), read_file(new_));
}

// The first program runs, complains and exits with 127, so its own words are passed on as output.
// The second would print a version, but its mode has no execute bit, so it cannot be started even
// by root, and the library words the warning itself.
INSTANTIATE_TEST_SUITE_P(
    Programs, BrokenDeployed,
    ::testing::Values(
        BrokenDeployedCase{"Complains", "#!/bin/sh\necho 'uninstall: a library is missing' >&2\n"
                           "exit 127\n", 0755, QUARVEL_MESSAGE_OUTPUT,
                           "uninstall: a library is missing"},
        BrokenDeployedCase{"NotExecutable", "#!/bin/sh\necho 1.0.0\n", 0644,
                           QUARVEL_MESSAGE_WARNING,
                           "Could not run %s to ask its version: Permission denied"}),
    [](const ::testing::TestParamInfo<BrokenDeployedCase> &param_info) {
      // Becomes part of the test's name, so a label has to be unique and made of letters, digits
      // or underscores.
      return std::string(param_info.param.label);
    });

// A failure of any part is the result -1; what could be written still is.
TEST_F(Deploy, UnwritableRootIsReportedWithResultMinusOne) {
  put_new("1.5.8");
  // Lets the unprivileged user pass through the scratch directory. The product's root is then made
  // read-only, so the script is the part that fails.
  chmod(dir().c_str(), 0755);
  chmod(root_.c_str(), 0555);
  RunResult r = run_in_child([&] {
    // Root is not held back by permission bits, so the test means nothing without this switch.
    // Status 77 tells the parent that it was impossible and the test is to be skipped.
    if (!drop_to_unprivileged_user()) return 77;
    return deploy(nullptr) == -1 ? 3 : 4;
  });
  if (r.status == 77) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "Could not write uninstall script: " + script() + ": " +
                                  strerror(EACCES) + "\n"))
      << r.err;
  EXPECT_FALSE(exists(script()));
}

// The reverse of the test before: the directories down to the registry can be entered but
// `installed` cannot be written, while the product's root is open to all. The uninstaller must
// fail and the script must succeed.
TEST_F(Deploy, UnwritableRegistryDirectoryIsResultMinusOne) {
  put_new("1.5.8");
  make_dirs(installed());
  chmod(dir().c_str(), 0755);
  chmod(home().c_str(), 0755);
  chmod((home() + "/.zubo").c_str(), 0755);
  chmod(installed().c_str(), 0555);
  chmod(root_.c_str(), 0777);
  RunResult r = run_in_child([&] {
    if (!drop_to_unprivileged_user()) return 77;
    return deploy(nullptr) == -1 ? 3 : 4;
  });
  if (r.status == 77) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Couldn't write to " + deployed() + "!\n");
  EXPECT_FALSE(exists(deployed()));
  EXPECT_TRUE(exists(script()));
}

// A catalog is deployed silently, but one that cannot be written still
// makes the deployment fail.
TEST_F(Deploy, UnwritableCatalogIsResultMinusOneWithoutAMessage) {
  put_new("1.5.8");
  put_catalog("fr");
  make_dirs(installed());
  // A plain file has the name of the catalogs' directory, so no language directory can be made
  // below it, while the uninstaller itself is not affected.
  write_file(catalog_root(), "not a directory");
  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(locale_.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(exists(deployed()));
  EXPECT_TRUE(exists(script()));
  // Once the catalog can be written, a deployment succeeds.
  unlink(catalog_root().c_str());
  // The first deployment did install 1.5.8. Offering the same version again would replace nothing
  // and skip the catalogs, so a higher one is needed to have them written.
  put_new("9.9.9");
  EXPECT_EQ(deploy(locale_.c_str()), 0);
  EXPECT_EQ(read_file(catalog("fr")), "catalog fr");
}

TEST_F(Deploy, OverlongHomeSkipsTheUninstallerButWritesTheScript) {
  // One path component of 4100 characters is beyond Linux's limits for names and paths. HOME is
  // changed only after SetUp has created the product, whose root does not lie below it.
  std::string long_home = dir() + "/" + std::string(4100, 'h');
  setenv("HOME", long_home.c_str(), 1);
  put_new("1.5.8");
  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(nullptr), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Couldn't write to " + long_home + "/.zubo/installed/bin/" + platform_os_name() +
                     "/x86/uninstall!\n");
  EXPECT_TRUE(exists(script()));
}

// ---- Temporary copies --------------------------------------------------------

TEST_F(Deploy, CopyToTempMakesAnExecutableCopy) {
  // The length 12 is given because the text holds a zero byte, at which a plain C string would
  // end. A copy that stopped there, or after its first buffer, would fail the comparison.
  const std::string content = std::string("binary\0data\n", 12) + std::string(200000, 'b');
  write_file(new_, content, 0600);
  const char *first = copy_to_temp(new_.c_str());
  ASSERT_NE(first, nullptr);
  // Kept as a string of its own, since the pointer's text changes with the next call.
  std::string first_path = first;
  EXPECT_EQ(first_path.rfind("/tmp/quarvel-bin.", 0), 0u);
  // The six X are replaced by as many other characters, so the length stays that of the template.
  EXPECT_EQ(first_path.size(), std::string("/tmp/quarvel-bin.XXXXXX").size());
  EXPECT_EQ(read_file(first_path), content);
  EXPECT_EQ(mode_of(first_path), 0755u);

  // One shared buffer, overwritten by the next call.
  const char *second = copy_to_temp(new_.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_NE(std::string(second), first_path);
  // The copies stay until the caller removes them.
  unlink(first_path.c_str());
  unlink(second);
}

TEST_F(Deploy, CopyToTempOfAMissingFileLeavesNothing) {
  std::set<std::string> before = temp_copies();
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy_to_temp((dir() + "/missing").c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "open: No such file or directory\n");
  expect_no_new_temp_copies(before);
}

// ---- The uninstall script ----------------------------------------------------

const char kScriptHead[] = R"(#! /bin/sh
#### UNINSTALL SCRIPT - Generated by Quarvel 1.0 #####
DetectARCH()
{
        status=1
        case `uname -m` in
                i?86|x86_64|amd64)  echo "x86"
                        status=0;;
                *)     echo "`uname -m`"
                        status=0;;
        esac
        return $status
}

if which zubo_uninstall > /dev/null 2>&1; then
    UNINSTALL=zubo_uninstall
else
    UNINSTALL="$HOME/.zubo/installed/bin/`uname -s`/`DetectARCH`/uninstall"
    if [ ! -x "$UNINSTALL" ]; then
        echo Could not find a usable uninstall program. Aborting.
        exit 1
    fi
fi
)";

// Deploys for a second product, "odd", whose root is full of characters that mean something to a
// shell. The tests then read or run the script written there, and it has to hand on the path of
// the manifest unchanged.
class UninstallScript : public Deploy {
 protected:
  void SetUp() override {
    Deploy::SetUp();
    odd_root_ = dir() + "/it's a \"$HOME\" `root`";
    make_dirs(odd_root_);
    odd_ = registry_create_product("odd", odd_root_.c_str(), nullptr, "");
    ASSERT_NE(odd_, nullptr);
    // The source must exist before the deployment below, which is required to succeed because the
    // tests of this class all work with its result.
    put_new("1.5.8");
    ASSERT_EQ(deploy_uninstaller(odd_, new_.c_str(), nullptr), 0);
    odd_script_ = odd_root_ + "/uninstall";
    odd_manifest_ = odd_root_ + "/.manifest/odd.xml";
  }
  void TearDown() override {
    if (odd_ != nullptr) registry_close_product(odd_);
    Deploy::TearDown();
  }
  // A zubo_uninstall that shows its arguments, one per line in brackets.
  std::string fake_command_dir() {
    std::string bin = dir() + "/fake-bin";
    make_dirs(bin);
    // `for a` without a list goes through the arguments as they were given, so an empty one shows
    // as [] and one with spaces stays in a single pair of brackets.
    write_file(bin + "/zubo_uninstall", "#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done\n",
               0755);
    return bin;
  }

  std::string odd_root_, odd_script_, odd_manifest_;
  registry_product *odd_ = nullptr;
};

TEST_F(UninstallScript, HasExactlyTheGivenText) {
  const std::string text = read_file(odd_script_);
  // Inside single quotes only the quote itself needs care: it is written as '\'', which closes,
  // adds a literal quote and opens again. The other special characters stand as they are.
  const std::string last_line =
      "\"$UNINSTALL\" '" + dir() + "/it'\\''s a \"$HOME\" `root`/.manifest/odd.xml' \"$1\"";
  EXPECT_EQ(text, kScriptHead + last_line);
  // The head has 23 lines, each with its line feed; the command is the 24th and has none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
  EXPECT_EQ(text.substr(text.size() - 4), "\"$1\"");  // no final line feed
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(mode_of(odd_script_), 0755u);
}

class ScriptShells : public UninstallScript, public ::testing::WithParamInterface<const char *> {};

TEST_P(ScriptShells, ParsesTheScript) {
  // With -n the shell parses the script without running it, so a quoting mistake shows up although
  // no uninstaller is called.
  RunResult r = run(GetParam(), {"-n", odd_script_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Shells, ScriptShells, ::testing::Values("dash", "bash"),
    PrintedName());

TEST_F(UninstallScript, PassesTheManifestAsOneArgument) {
  RunOptions options;
  // The directory of the fake comes first on the path, so the script takes its first branch and
  // does not look below $HOME.
  options.env["PATH"] = fake_command_dir() + ":/usr/bin:/bin";
  RunResult whole = run("/bin/sh", {odd_script_}, options);
  EXPECT_EQ(whole.status, 0) << whole.err;
  // Called without arguments, the script still passes "$1" in quotes, so the uninstaller gets an
  // empty second argument.
  EXPECT_EQ(whole.out, "[" + odd_manifest_ + "]\n[]\n");
  RunResult one = run("/bin/sh", {odd_script_, "a component"}, options);
  EXPECT_EQ(one.out, "[" + odd_manifest_ + "]\n[a component]\n");
}

// Accepts the same names as the script's own `case`: x86_64, amd64 and i?86, where the second
// character is free, as in i386 and i686. If uname fails the answer is false, and the tests that
// depend on it are skipped.
bool on_x86() {
  struct utsname record;
  if (uname(&record) != 0) return false;
  std::string m = record.machine;
  return m == "x86_64" || m == "amd64" ||
         (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86");
}

TEST_F(UninstallScript, FindsTheDeployedUninstallerOnThisMachine) {
  if (!on_x86()) GTEST_SKIP() << "the deployed directory is named x86 only on x86 machines";
  RunOptions options;
  options.env["PATH"] = "/usr/bin:/bin";
  // The script prefers a zubo_uninstall on the path. If the system had one, the deployed program
  // would not run and the test would prove nothing.
  ASSERT_NE(run("/bin/sh", {"-c", "command -v zubo_uninstall"}, options).status, 0)
      << "a zubo_uninstall on the system path hides the deployed one";
  // Takes the place of the fake that SetUp deployed. Its angle brackets tell its output from that
  // of the fake zubo_uninstall, which uses square ones.
  write_file(deployed(), "#!/bin/sh\nfor a; do printf '<%s>\\n' \"$a\"; done\n", 0755);
  RunResult r = run("/bin/sh", {odd_script_, "-l"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<" + odd_manifest_ + ">\n<-l>\n");
}

TEST_F(UninstallScript, AbortsWithoutAnyUninstaller) {
  // With the deployed program gone and a path limited to the system directories, both ways to an
  // uninstaller fail. The script then says so on standard output and exits with 1.
  unlink(deployed().c_str());
  RunOptions options;
  options.env["PATH"] = "/usr/bin:/bin";
  RunResult r = run("/bin/sh", {odd_script_}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not find a usable uninstall program. Aborting.\n");
}

// ---- Writing the root's "uninstall" over what stands there ------------------

// A product "game" ("The Game") in its own root, installed by its manifest
// alone, as the deployment finds one that an installer made.
class GameInRoot : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    make_dirs(root_);
  }
  // The given text becomes the inner part of the manifest. No uninstaller is deployed by this, so
  // the root has no "uninstall" yet.
  void install(const std::string &xml) {
    install_manifest("game", root_, product_xml("game", root_, xml, "The Game"));
  }
  std::string root_;
};

// The deployment replaces only the script it wrote for this product, by a
// rename; whatever else stands there stays as it was, and the refusal names
// the path. A FIFO must not hang it (the run's time limit ends a hang).
struct ScriptStandIn {
  const char *label;
  // Puts something at `script`; what `home`/.bashrc holds must not change.
  std::function<void(const std::string &root, const std::string &script, const std::string &home)>
      make;
  const char *reason;  // none: the deployment replaces it
};

class DeployOverScript : public GameInRoot, public ::testing::WithParamInterface<ScriptStandIn> {};

// Puts one thing in the script's place, records it and deploys over it. Either it is replaced by a
// new file, or it is untouched and the refusal gives its reason; the user's .bashrc and the list
// of the root are checked in both cases.
TEST_P(DeployOverScript, ReplacesOnlyItsOwnScript) {
  const ScriptStandIn &c = GetParam();
  install("  <component name=\"c\" version=\"1\" default=\"yes\"/>\n");
  const std::string script = root_ + "/uninstall";
  write_file(home() + "/.bashrc", "my settings\n");
  // A fatal failure inside this function ends that function alone. The lstat assertion below stops
  // the test if nothing was put in place.
  c.make(root_, script, home());
  struct stat before;
  // lstat looks at the link itself and not at its target, which matters for the cases that use a
  // link.
  ASSERT_EQ(lstat(script.c_str(), &before), 0);
  auto tree = snapshot_tree(script);

  RunOptions options;
  options.time_limit = 60;
  RunResult r = run_quarvel({"deploy", "game", uninstaller_path()}, options);
  EXPECT_EQ(read_file(home() + "/.bashrc"), "my settings\n");
  if (c.reason == nullptr) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(deploy_is_uninstall_script(script.c_str()), 1);
    struct stat after;
    ASSERT_EQ(lstat(script.c_str(), &after), 0);
    // The old file still exists while its successor is being written, so the two cannot share an
    // inode number. The same number would mean that the old file was written in place.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed";
    EXPECT_EQ(after.st_mode & 07777, 0755u);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarvel: the deployment is incomplete: Not writing the uninstall script " +
                         script + ": " + c.reason + "\n");
    EXPECT_EQ(snapshot_tree(script), tree);
  }
  // The new script must not leave its temporary file in the root, whether or not it was put in
  // place.
  EXPECT_EQ(list_dir(root_), (std::vector<std::string>{".manifest", "uninstall"}))
      << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, DeployOverScript,
    ::testing::Values(
        ScriptStandIn{"ItsOwnEarlierScript",
                      [](const std::string &, const std::string &, const std::string &) {
                        RunResult d = run_quarvel({"deploy", "game", uninstaller_path()});
                        ASSERT_EQ(d.status, 0) << d.err;
                      },
                      nullptr},
        ScriptStandIn{"LinkToTheUsersShellSettings",
                      [](const std::string &, const std::string &script, const std::string &home) {
                        ASSERT_EQ(symlink((home + "/.bashrc").c_str(), script.c_str()), 0);
                      },
                      "it is a symbolic link"},
        ScriptStandIn{"LinkToItsOwnScript",
                      [](const std::string &, const std::string &script, const std::string &home) {
                        RunResult d = run_quarvel({"deploy", "game", uninstaller_path()});
                        ASSERT_EQ(d.status, 0) << d.err;
                        // Moves a genuine script away and links to it. The content behind the link
                        // would be accepted, so the refusal shows that the link itself is what
                        // counts.
                        ASSERT_EQ(rename(script.c_str(), (home + "/moved").c_str()), 0);
                        ASSERT_EQ(symlink((home + "/moved").c_str(), script.c_str()), 0);
                      },
                      "it is a symbolic link"},
        ScriptStandIn{"UsersOwnFile",
                      [](const std::string &, const std::string &script, const std::string &) {
                        write_file(script, "#!/bin/sh\necho the user's own tool\n", 0755);
                      },
                      "it is not an uninstall script that the deployment wrote"},
        ScriptStandIn{"Fifo",
                      [](const std::string &, const std::string &script, const std::string &) {
                        // Nobody opens the other end, so a plain open for reading would wait
                        // without end; the run's time limit turns that into a failure.
                        ASSERT_EQ(mkfifo(script.c_str(), 0644), 0);
                      },
                      "it is not a regular file"},
        ScriptStandIn{"Directory",
                      [](const std::string &, const std::string &script, const std::string &) {
                        make_dirs(script);
                      },
                      "it is not a regular file"},
        ScriptStandIn{"AnotherProductsScript",
                      [](const std::string &root, const std::string &, const std::string &home) {
                        // Gives a second product the same root, with its manifest beside the first
                        // one and a link in the registry directory to make it known. Deploying it
                        // writes a genuine script, but one that names other.xml.
                        write_file(root + "/.manifest/other.xml", product_xml("other", root, ""));
                        ASSERT_EQ(symlink((root + "/.manifest/other.xml").c_str(),
                                          (home + "/.zubo/installed/./other.xml").c_str()),
                                  0);
                        RunResult d = run_quarvel({"deploy", "other", uninstaller_path()});
                        ASSERT_EQ(d.status, 0) << d.err;
                      },
                      "it is the uninstall script of another product"}),
    [](const ::testing::TestParamInfo<ScriptStandIn> &param_info) {
      return std::string(param_info.param.label);
    });

// ---- End to end --------------------------------------------------------------
//
// The example installer deploys the uninstaller built here with its
// catalogs; the product's own "uninstall" script, run by /bin/sh with no
// zubo_uninstall on the search path, then lists and removes it.

struct Layout {
  const char *label;
  const char *root;  // below the scratch directory
  const char *home;  // below the scratch directory
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.label; }

class EndToEnd : public TempHome, public ::testing::WithParamInterface<Layout> {
 protected:
  // Replaces the base's home by the one of the layout before anything is installed. A skip or
  // failure here keeps the test's body from running.
  void SetUp() override {
    TempHome::SetUp();
    if (!on_x86()) GTEST_SKIP() << "the deployed directory is named x86 only on x86 machines";
    home_ = dir() + "/" + GetParam().home;
    make_dirs(home_);
    setenv("HOME", home_.c_str(), 1);
    root_ = dir() + "/" + GetParam().root;
    manifest_ = root_ + "/.manifest/hello.xml";
    ASSERT_NE(run("/bin/sh", {"-c", "command -v zubo_uninstall"}, script_options()).status, 0)
        << "a zubo_uninstall on the system path would hide the deployed one";
  }

  RunOptions script_options() const {
    RunOptions options;
    options.env["PATH"] = "/usr/bin:/bin";
    return options;
  }
  // Runs the example installer and checks that it was silent and deployed the built uninstaller
  // byte for byte. A given `lang` is put in the installer's environment alone, not in that of
  // later runs.
  void install(const char *lang = nullptr) {
    RunOptions options;
    if (lang != nullptr) options.env["LANG"] = lang;
    RunResult r = run(EXAMPLE_INSTALLER_PATH, {root_, "hello"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(read_file(deployed()), read_file(uninstaller_path()));
    ASSERT_EQ(mode_of(deployed()), 0755u);
  }
  RunResult uninstall_script(std::vector<std::string> args, RunOptions options) const {
    // The shell expects the script's path as its first argument; what follows becomes the script's
    // own arguments, "$1" first.
    args.insert(args.begin(), root_ + "/uninstall");
    return run("/bin/sh", args, options);
  }
  RunResult uninstall_script(std::vector<std::string> args = {}) const {
    return uninstall_script(std::move(args), script_options());
  }
  // The name x86 is fixed because SetUp skips these tests on other machines.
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
  // Shows that the product is registered beforehand, so that its absence from the last listing
  // means it was removed.
  EXPECT_TRUE(contains(run_uninstaller({"-l"}).out, "\thello: installed in " + root_ + "\n"));

  RunResult r = uninstall_script();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind(header(), 0), 0u) << r.out;
  EXPECT_TRUE(contains(r.out, "Hello, an example product has been successfully uninstalled.\n"))
      << r.out;
  EXPECT_FALSE(exists(root_)) << "left: " << ::testing::PrintToString(list_dir(root_));
  EXPECT_FALSE(exists(home_ + "/.zubo/installed/./hello.xml"));
  // The uninstaller is shared by the products and so outlives this one. It must still run and
  // print the heading with nothing below it.
  RunResult listing = run(deployed(), {"-l"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "Installed products:\n");
}

// Removing "extras" must leave the files of "base", the script and the registration in working
// order; the second run of the script proves that by listing "base" alone.
TEST_P(EndToEnd, ScriptRemovesOneComponent) {
  install();
  RunResult r = uninstall_script({"extras"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "Component extras has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_ + "/share/hello"));
  EXPECT_TRUE(exists(root_ + "/share/doc/hello/README"));
  EXPECT_TRUE(exists(root_ + "/bin/hello"));
  EXPECT_TRUE(exists(root_ + "/uninstall"));

  RunResult listing = uninstall_script({"-l"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out, header() + "Components:\n\tbase\n");
}

TEST_P(EndToEnd, ScriptListsTheComponents) {
  install("de_DE.UTF-8");
  // Kept for comparison, because a listing must not alter the manifest.
  const std::string manifest = read_file(manifest_);
  RunResult r = uninstall_script({"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "Components:\n\textras\n\tbase\n");
  EXPECT_EQ(read_file(manifest_), manifest);

  // The German catalog, found under "de" and deployed under the full
  // language name, is the one the deployed uninstaller reads.
  if (!exists(QUARVEL_LOCALE_DIR "/de/LC_MESSAGES/zubo-uninstall.mo"))
    GTEST_SKIP() << "no German catalog was built";
  EXPECT_EQ(read_file(home_ + "/.zubo/installed/locale/de_DE.UTF-8/LC_MESSAGES/zubo-uninstall.mo"),
            read_file(QUARVEL_LOCALE_DIR "/de/LC_MESSAGES/zubo-uninstall.mo"));
  RunOptions german = script_options();
  german.env["LANG"] = "C.UTF-8";
  // GNU gettext looks for catalogs by the names in LANGUAGE ahead of LANG. That leads to the
  // directory named de_DE.UTF-8 without a German locale having to be installed.
  german.env["LANGUAGE"] = "de_DE.UTF-8";
  RunResult translated = uninstall_script({"-l"}, german);
  EXPECT_EQ(translated.status, 0) << translated.err;
  EXPECT_TRUE(contains(translated.out, "Komponenten:\n\textras\n\tbase\n")) << translated.out;
}

// The second layout puts quotes, spaces, variables, backquotes and an ampersand into both the root
// and the home, between them, so the script is run for real on paths that need quoting.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EndToEnd,
    ::testing::Values(Layout{"Plain", "hello", "home"},
                      Layout{"ShellCharacters", "it's a \"quoted\" $HOME `root` & more",
                             "ho me $x 'y'"}),
    PrintedName());

}  // namespace
