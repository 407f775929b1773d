// The library's messages: the handler a program sets, the last error of the
// calling thread, libxml2's own text on the same road, and exceptions turned
// into failure results at the C boundary.
#include <errno.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/messages.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class Messages : public TempHome {
 protected:
  void TearDown() override {
    quarvel_set_message_handler(nullptr, nullptr);
    TempHome::TearDown();
  }
  static void collect(const char *message, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(message);
  }
  std::vector<std::string> seen_;
};

TEST_F(Messages, HandlerReceivesWhatWouldBePrintedAndNothingReachesStandardError) {
  std::string missing = dir() + "/no such file";
  char out[33] = "unchanged";
  quarvel_set_message_handler(collect, &seen_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(digest_file(missing.c_str(), out, 0), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(seen_, std::vector<std::string>{"fopen: No such file or directory"});
  ASSERT_NE(quarvel_last_error(), nullptr);
  EXPECT_STREQ(quarvel_last_error(), "fopen: No such file or directory");
  EXPECT_STREQ(out, "unchanged");

  // Without a handler the same text goes to standard error, as one line.
  quarvel_set_message_handler(nullptr, &seen_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(digest_file(missing.c_str(), out, 1), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "gzopen: No such file or directory\n");
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_STREQ(quarvel_last_error(), "gzopen: No such file or directory");
}

TEST_F(Messages, LastErrorBelongsToTheCallingThread) {
  quarvel_set_message_handler(collect, &seen_);
  quarvel::report("from the test's thread");
  std::string other_before = "unset", other_after;
  std::thread other([&] {
    const char *before = quarvel_last_error();
    other_before = before == nullptr ? "none" : before;
    quarvel::report("from %s", "another thread");
    other_after = quarvel_last_error();
  });
  other.join();
  EXPECT_EQ(other_before, "none");
  EXPECT_EQ(other_after, "from another thread");
  EXPECT_STREQ(quarvel_last_error(), "from the test's thread");
}

TEST_F(Messages, XmlLibraryTextIsGatheredIntoMessages) {
  std::string manifest = dir() + "/broken.xml";
  write_file(manifest, "<product name='p'>\n<component>\n</product>\n");
  quarvel_set_message_handler(collect, &seen_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(registry_open_product(manifest.c_str()), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(seen_.empty());
  EXPECT_NE(seen_.front().find(manifest), std::string::npos) << seen_.front();
  for (const std::string &line : seen_) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// A handler may call the library again, and that call may report: the
// text the handler was given stays its own until it returns. (Given the
// last error's buffer, the nested message would overwrite it in place, or
// free it when longer; the sanitizer build sees the latter.)
struct Reentering {
  std::string missing;
  std::vector<std::string> after_nested_call;
  std::string last_error_after;
  int depth = 0;
};

void reenter(const char *message, void *context) {
  auto *state = static_cast<Reentering *>(context);
  if (state->depth++ == 0) {
    char out[33];
    EXPECT_EQ(digest_file(state->missing.c_str(), out, 0), -1);
    const char *last = quarvel_last_error();
    state->last_error_after = last == nullptr ? "none" : last;
  }
  state->after_nested_call.push_back(message);
}

TEST_F(Messages, HandlerThatCallsBackIntoTheLibraryKeepsItsMessage) {
  Reentering state;
  state.missing = dir() + "/missing";
  quarvel_set_message_handler(reenter, &state);
  quarvel::report("the first message, long enough to leave the small buffer: %s", dir().c_str());
  const std::string first =
      "the first message, long enough to leave the small buffer: " + dir();
  ASSERT_EQ(state.after_nested_call.size(), 2u);
  // The nested message arrives first, whole; the outer one is read after it.
  EXPECT_EQ(state.after_nested_call[0], "fopen: No such file or directory");
  EXPECT_EQ(state.after_nested_call[1], first);
  EXPECT_EQ(state.last_error_after, "fopen: No such file or directory");
}

// Every call starts with no last error, so that what it gives after a call
// is that call's: none after a success, none after a failure that has no
// message of its own. Reading it and setting the handler are no such calls.
TEST_F(Messages, LastErrorBelongsToTheLatestCall) {
  std::string missing = dir() + "/missing";
  char out[33];
  quarvel_set_message_handler(collect, &seen_);
  EXPECT_EQ(digest_file(missing.c_str(), out, 0), -1);
  ASSERT_NE(quarvel_last_error(), nullptr);
  EXPECT_STREQ(quarvel_last_error(), "fopen: No such file or directory");
  quarvel_set_message_handler(collect, &seen_);
  EXPECT_STREQ(quarvel_last_error(), "fopen: No such file or directory");

  EXPECT_NE(registry_base(), nullptr);
  EXPECT_EQ(quarvel_last_error(), nullptr);

  EXPECT_EQ(digest_file(missing.c_str(), out, 0), -1);
  errno = 0;
  EXPECT_EQ(registry_open_product(nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(quarvel_last_error(), nullptr);
}

// A warning reaches the handler marked as one, a plain handler in its text
// and a reporting handler in its kind, and never becomes the last error:
// the call that warned succeeded.
TEST_F(Messages, WarningIsMarkedAndIsNoLastError) {
  make_dirs(dir() + "/p");
  registry_product *product = registry_create_product("p", (dir() + "/p").c_str(), "", "");
  ASSERT_NE(product, nullptr) << quarvel_last_error();
  registry_option *option = option_create(component_create(product, "c", "1"), "o");
  std::string file = dir() + "/p/f";
  write_file(file, "x");
  std::string text = "Ignoring the malformed md5 digest \"xyz\" of " + file + ": computing it";

  quarvel_set_message_handler(collect, &seen_);
  EXPECT_NE(entry_register(option, file.c_str(), "xyz"), nullptr);
  EXPECT_EQ(seen_, std::vector<std::string>{"warning: " + text});
  EXPECT_EQ(quarvel_last_error(), nullptr);

  std::vector<std::pair<int, std::string>> heard;
  hear_reports(&heard);
  EXPECT_NE(entry_register(option, file.c_str(), "xyz"), nullptr);
  char out[33];
  EXPECT_EQ(digest_file((dir() + "/missing").c_str(), out, 0), -1);
  quarvel_set_report_handler(nullptr, nullptr);
  EXPECT_EQ(heard, (std::vector<std::pair<int, std::string>>{
                       {QUARVEL_MESSAGE_WARNING, text},
                       {QUARVEL_MESSAGE_ERROR, "fopen: No such file or directory"}}));
  EXPECT_EQ(seen_.size(), 1u);  // the plain handler was replaced
  EXPECT_EQ(registry_close_product(product), 0);
}

// An allocation failure inside a C entry point comes back as that
// function's failure result with errno ENOMEM, never as an exception in the
// caller's frames.
TEST_F(Messages, AllocationFailureInsideAnEntryPointIsItsFailureResult) {
  std::string manifest = install_manifest(
      "p", dir() + "/p",
      "<product name='p' root='" + dir() + "/p'><component name='c'><option name='o'>"
      "<file>bin/tool</file></option></component></product>");
  quarvel_set_message_handler(collect, &seen_);

  errno = 0;
  fail_allocation_after(1);
  registry_product *failed = registry_open_product(manifest.c_str());
  fail_allocation_after(0);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(errno, ENOMEM);
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.back(), "registry_open_product: Cannot allocate memory");

  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  registry_entry *entry =
      option_first_entry(component_first_option(product_first_component(product)));
  ASSERT_NE(entry, nullptr);
  errno = 0;
  fail_allocation_after(1);
  const char *path = entry_path(entry);
  fail_allocation_after(0);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(seen_.back(), "entry_path: Cannot allocate memory");
  // The product is whole after the failure and answers again.
  EXPECT_EQ(std::string(entry_path(entry)), dir() + "/p/bin/tool");
  EXPECT_EQ(registry_close_product(product), 0);
}

// Failing calls from every part of the library: with a handler set, what
// they say reaches it (a warning marked as one), and standard error (file
// descriptor 2, captured) stays empty.
struct FailingCall {
  const char *label;
  // Makes the call fail below `dir`; returns the text that one of the
  // messages must begin with.
  std::function<std::string(const std::string &dir)> call;
};

class FailingCalls : public Messages, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(FailingCalls, ReachTheHandlerAndNothingElse) {
  std::string root = dir() + "/p";
  make_dirs(root);
  quarvel_set_message_handler(collect, &seen_);
  ::testing::internal::CaptureStderr();
  std::string expected = GetParam().call(dir());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(seen_.empty());
  EXPECT_TRUE(std::any_of(seen_.begin(), seen_.end(),
                          [&](const std::string &m) { return m.rfind(expected, 0) == 0; }))
      << expected << "\n" << ::testing::PrintToString(seen_);
}

registry_product *created_product(const std::string &dir) {
  registry_product *product = registry_create_product("p", (dir + "/p").c_str(), "", "");
  EXPECT_NE(product, nullptr);
  return product;
}

INSTANTIATE_TEST_SUITE_P(
    Areas, FailingCalls,
    ::testing::Values(
        FailingCall{"ManifestThatDoesNotLoad",
                    [](const std::string &dir) {
                      std::string missing = dir + "/missing.xml";
                      EXPECT_EQ(registry_open_product(missing.c_str()), nullptr);
                      return missing + ": No such file or directory";
                    }},
        FailingCall{"ManifestOfALaterVersion",
                    [](const std::string &dir) {
                      std::string manifest = dir + "/later.xml";
                      write_file(manifest, "<product name='p' xmlversion='2.0'/>");
                      registry_product *product = registry_open_product(manifest.c_str());
                      EXPECT_NE(product, nullptr);
                      registry_close_product(product);
                      return std::string(
                          "Warning: This XML file was generated with a later version of "
                          "quarvel (2.0).\nProblems may occur.");
                    }},
        FailingCall{"FailedWriteBack",
                    [](const std::string &dir) {
                      registry_product *product = created_product(dir);
                      remove_tree(dir + "/p/.manifest");
                      EXPECT_EQ(registry_close_product(product), -1);
                      return "Could not write the registry file " + dir +
                             "/p/.manifest/p.xml: No such file or directory";
                    }},
        FailingCall{"RefusedRegistration",
                    [](const std::string &dir) {
                      registry_product *product = created_product(dir);
                      registry_option *option =
                          option_create(component_create(product, "c", "1"), "o");
                      std::string path = dir + "/p/../elsewhere";
                      EXPECT_EQ(entry_register(option, path.c_str(), nullptr), nullptr);
                      registry_close_product(product);
                      return "Not registering " + path;
                    }},
        FailingCall{"MalformedDigest",
                    [](const std::string &dir) {
                      registry_product *product = created_product(dir);
                      registry_option *option =
                          option_create(component_create(product, "c", "1"), "o");
                      write_file(dir + "/p/f", "x");
                      EXPECT_NE(entry_register(option, (dir + "/p/f").c_str(), "xyz"), nullptr);
                      registry_close_product(product);
                      return std::string("warning: Ignoring the malformed md5 digest \"xyz\"");
                    }},
        FailingCall{"DeploymentThatCannotWrite",
                    [](const std::string &dir) {
                      registry_product *product = created_product(dir);
                      remove_tree(dir + "/p");
                      EXPECT_EQ(deploy_uninstaller(product, nullptr, nullptr), -1);
                      registry_close_product(product);
                      return "Could not write uninstall script: " + dir + "/p/uninstall";
                    }},
        FailingCall{"CopyOfAMissingProgram",
                    [](const std::string &dir) {
                      EXPECT_EQ(copy_to_temp((dir + "/none").c_str()), nullptr);
                      return std::string("open: No such file or directory");
                    }}),
    [](const ::testing::TestParamInfo<FailingCall> &param_info) {
      return std::string(param_info.param.label);
    });

struct GuardCase {
  const char *label;
  int thrown;  // 0 bad_alloc, 1 runtime_error, 2 an int
  int expected_errno;
  const char *expected_message;
};

class Guard : public Messages, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(Guard, ExceptionBecomesTheFailureResult) {
  const GuardCase &c = GetParam();
  quarvel_set_message_handler(collect, &seen_);
  errno = 0;
  int result = quarvel::guard("some_operation", -1, [&]() -> int {
    if (c.thrown == 0) throw std::bad_alloc();
    if (c.thrown == 1) throw std::runtime_error("broken");
    throw 7;
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errno, c.expected_errno);
  EXPECT_EQ(seen_, std::vector<std::string>{c.expected_message});
  EXPECT_EQ(quarvel::guard("some_operation", -1, [] { return 5; }), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Thrown, Guard,
    ::testing::Values(
        GuardCase{"AllocationFailure", 0, ENOMEM, "some_operation: Cannot allocate memory"},
        GuardCase{"StandardException", 1, EIO, "some_operation: broken"},
        GuardCase{"AnythingElse", 2, EIO, "some_operation: unknown error"}),
    [](const ::testing::TestParamInfo<GuardCase> &param_info) { return std::string(param_info.param.label); });

}  // namespace
