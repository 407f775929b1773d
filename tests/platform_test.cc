// Platform names: the overrides, the system name and the libc test.
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include <utility>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/platform.h"
#include "support/text.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class Platform : public TempHome {};

TEST_F(Platform, ArchIsX86UnlessOverridden) {
  EXPECT_STREQ(platform_arch_name(), "x86");
  setenv("TARVO_ARCH", "sparc64", 1);
  EXPECT_STREQ(platform_arch_name(), "sparc64");
  setenv("TARVO_ARCH", "", 1);
  EXPECT_STREQ(platform_arch_name(), "");  // empty is an answer, not "x86"
}

TEST_F(Platform, OsNameIsTheSystemName) {
  struct utsname record;
  ASSERT_EQ(uname(&record), 0);
  EXPECT_STREQ(platform_os_name(), record.sysname);
  EXPECT_STREQ(platform_os_name(), "Linux");
}

// A directory first on PATH with an fgrep that behaves as upstream grep's
// since 3.8 (a warning on standard error, then grep -F), and optionally a
// fake grep that records its arguments, one per line, and exits with a
// chosen status.
class Libc : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    bin_ = dir() + "/bin";
    log_ = dir() + "/grep.log";
    make_dirs(bin_);
    write_file(bin_ + "/fgrep",
               "#!/bin/sh\necho 'fgrep: warning: fgrep is obsolescent; using grep -F' >&2\n"
               "exec grep -F \"$@\"\n",
               0755);
    path_.emplace("PATH", bin_ + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
  }
  void use_fake_grep(int status) {
    write_file(bin_ + "/grep",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                   quarvel::shell_quote(log_.c_str()) + "; done\nexit " +
                   std::to_string(status) + "\n",
               0755);
  }
  std::string file(const std::string &name, const std::string &content) {
    std::string path = dir() + "/" + name;
    write_file(path, content);
    return path;
  }
  std::string grep_log() { return read_file(log_); }

  std::string bin_, log_;
  std::optional<ScopedEnv> path_;
};

TEST_F(Libc, OverrideIsReturnedAndNothingIsTested) {
  use_fake_grep(0);
  setenv("TARVO_LIBC", "musl", 1);
  EXPECT_STREQ(platform_libc_name(), "musl");
  setenv("TARVO_LIBC", "", 1);
  EXPECT_STREQ(platform_libc_name(), "");
  EXPECT_FALSE(exists(log_));
}

TEST_F(Libc, ChecksTheFirstFileThatExists) {
  use_fake_grep(0);
  std::string missing = dir() + "/libc.so.6";
  std::string second = file("libc.so.6.1", "x");
  std::string third = file("lib64-libc.so.6", "x");
  const char *list[] = {missing.c_str(), second.c_str(), third.c_str(), nullptr};
  EXPECT_STREQ(quarvel::libc_flavour(list), "glibc-2.1");
  EXPECT_EQ(grep_log(), "-F\nGLIBC_2.1\n" + second + "\n");
}

TEST_F(Libc, StatusOfTheTestDecidesBetweenTheGlibcNames) {
  use_fake_grep(1);
  std::string lib = file("libc.so.6", "x");
  const char *list[] = {lib.c_str(), nullptr};
  EXPECT_STREQ(quarvel::libc_flavour(list), "glibc-2.0");
}

TEST_F(Libc, NoFileMeansLibc5AndNoCommand) {
  use_fake_grep(0);
  std::string a = dir() + "/none-a", b = dir() + "/none-b";
  const char *list[] = {a.c_str(), b.c_str(), nullptr};
  EXPECT_STREQ(quarvel::libc_flavour(list), "libc5");
  EXPECT_FALSE(exists(log_));
}

TEST_F(Libc, MissingGrepCountsAsGlibc20) {
  std::string lib = file("libc.so.6", "GLIBC_2.1");
  std::string empty = dir() + "/empty";
  make_dirs(empty);
  ScopedEnv path("PATH", empty);
  const char *list[] = {lib.c_str(), nullptr};
  EXPECT_STREQ(quarvel::libc_flavour(list), "glibc-2.0");
}

struct ContentCase {
  const char *content;
  const char *expected;
};

void PrintTo(const ContentCase &c, std::ostream *os) { *os << '"' << c.content << '"'; }

class LibcContent : public Libc, public ::testing::WithParamInterface<ContentCase> {};

// The real grep on file contents; the file name holds characters that the
// shell would otherwise act on. Nothing reaches standard output.
TEST_P(LibcContent, GrepsTheFile) {
  std::string lib = file("lib c'\"$(touch pwned)`touch pwned2`.so", GetParam().content);
  const char *list[] = {lib.c_str(), nullptr};
  testing::internal::CaptureStdout();
  const char *answer = quarvel::libc_flavour(list);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(answer, GetParam().expected);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(exists(dir() + "/pwned"));
  EXPECT_FALSE(exists(dir() + "/pwned2"));
  EXPECT_FALSE(exists("pwned"));
}

INSTANTIATE_TEST_SUITE_P(Contents, LibcContent,
                         ::testing::Values(ContentCase{"\x7f" "ELF..GLIBC_2.1..", "glibc-2.1"},
                                           ContentCase{"..GLIBC_2.17..GLIBC_2.34", "glibc-2.1"},
                                           ContentCase{"..GLIBC_2.0..", "glibc-2.0"},
                                           ContentCase{"", "glibc-2.0"}),
    PrintedName());

// The libc this process runs with, as the dynamic linker loaded it.
std::string loaded_libc() {
  std::string found;
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
        const char *name = info->dlpi_name;
        const char *base = name ? strrchr(name, '/') : nullptr;
        if (base != nullptr && strcmp(base, "/libc.so.6") == 0) {
          *static_cast<std::string *>(data) = name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

std::string real_path(const std::string &path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? buffer : "";
}

// Current glibc systems keep libc in their multiarch directory or in /lib64,
// not in /lib: the test must find the library this process really uses.
TEST_F(Libc, FindsTheLibcOfThisMachine) {
  std::string libc = loaded_libc();
  if (libc.empty()) GTEST_SKIP() << "this process has no libc.so.6 loaded";
  use_fake_grep(0);
  EXPECT_STREQ(platform_libc_name(), "glibc-2.1");
  std::string log = grep_log();
  ASSERT_FALSE(log.empty()) << "no candidate file was found";
  std::string tested = log.substr(0, log.size() - 1);
  tested = tested.substr(tested.rfind('\n') + 1);
  EXPECT_EQ(real_path(tested), real_path(libc));
}

// What grep says on standard error reaches the message handler, line by
// line, and neither of the program's outputs.
TEST_F(Libc, WhatGrepSaysReachesTheHandler) {
  write_file(bin_ + "/grep", "#!/bin/sh\necho 'grep: first complaint' >&2\necho matched\n"
             "printf 'grep: second' >&2\nexit 2\n", 0755);
  std::string lib = file("libc.so.6", "GLIBC_2.1");
  const char *list[] = {lib.c_str(), nullptr};
  std::vector<std::pair<int, std::string>> heard;
  hear_reports(&heard);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const char *answer = quarvel::libc_flavour(list);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  quarvel_set_report_handler(nullptr, nullptr);
  EXPECT_STREQ(answer, "glibc-2.0");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(heard, (std::vector<std::pair<int, std::string>>{
                       {QUARVEL_MESSAGE_OUTPUT, "grep: first complaint"},
                       {QUARVEL_MESSAGE_OUTPUT, "grep: second"}}));
}

TEST_F(Libc, CurrentGlibcIsGlibc21AndPrintsNothing) {
#ifndef __GLIBC__
  GTEST_SKIP() << "not a glibc system";
#endif
  testing::internal::CaptureStdout();
  const char *answer = platform_libc_name();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(answer, "glibc-2.1");
  EXPECT_EQ(out, "");  // fgrep's obsolescence warning would land here
}

}  // namespace
