// What a removal keeps and why, through the real commands: a recorded
// directory, the root or .manifest that still holds the user's file stays
// and is said to stay, without a failure; two products that share a root
// leave nothing behind, whichever goes first.
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

class Kept : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/local";
  }
  RunOptions env() const {
    RunOptions options;
    options.env["R"] = root_;
    return options;
  }
  // Creates `name` in the shared root and records what `script` makes.
  void install(const std::string &name, const std::string &script) {
    RunResult r = run_shell_script("quarvel create " + name + " \"$R\" >/dev/null\n"
                                   "quarvel component add " + name + " base 1\n"
                                   "quarvel option add " + name + " base files\n"
                                   "quarvel track " + name + " base files -- sh -c '" + script +
                                       "' 2>/dev/null\n",
                                   env());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string kept(const std::string &path, int items) const {
    return "Kept " + path + ": " + std::to_string(items) +
           (items == 1 ? " item in it is not the product's to remove.\n"
                       : " items in it are not the product's to remove.\n");
  }

  std::string root_;
};

struct UserFileCase {
  const char *name;
  const char *user_file;             // below the root
  std::vector<const char *> kept;    // below the root, "" for the root, in the order said
};

class KeptForTheUser : public Kept, public ::testing::WithParamInterface<UserFileCase> {};

// The user's own file wherever it lies keeps what holds it, and only that;
// the preview says so first, with the same count.
TEST_P(KeptForTheUser, TheUsersFileKeepsWhatHoldsItAndIsNoFailure) {
  const UserFileCase &c = GetParam();
  install("app", "mkdir -p \"$R/share/doc\" && echo doc >\"$R/share/doc/readme\"");
  write_file(root_ + "/" + c.user_file, "mine\n");
  std::string said;
  for (const char *k : c.kept) said += kept(std::string(k).empty() ? root_ : root_ + "/" + k, 1);

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "app"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  for (const char *k : c.kept) {
    std::string path = std::string(k).empty() ? root_ : root_ + "/" + k;
    EXPECT_NE(preview.out.find("keep    " + path +
                               " (1 item in it is not the product's to remove)\n"),
              std::string::npos)
        << preview.out;
  }

  RunResult r = run_uninstaller({"app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Product: \nInstalled in " + root_ + "\n" + said +
                       "app has been successfully uninstalled.\n");
  EXPECT_EQ(read_file(root_ + "/" + c.user_file), "mine\n");
  EXPECT_FALSE(exists(root_ + "/uninstall.log"));
  EXPECT_FALSE(exists(root_ + "/share/doc/readme"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, KeptForTheUser,
    ::testing::Values(UserFileCase{"InARecordedDirectory", "share/doc/mine.txt",
                                   {"share/doc", "share", ""}},
                      UserFileCase{"InTheRoot", "mine.txt", {""}},
                      UserFileCase{"InManifest", ".manifest/mine.txt", {".manifest", ""}}),
    [](const ::testing::TestParamInfo<UserFileCase> &param_info) {
      return std::string(param_info.param.name);
    });

// alpha records share, share/common and bin; beta's files land in them but
// beta records no directory (they were there). Whichever goes first, once
// both are gone nothing that either recorded is left: a directory kept for
// beta's files is handed to beta.
class SharedRoot : public Kept, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedRoot, NothingEitherRecordedIsLeftAfterBoth) {
  bool alpha_first = GetParam();
  install("alpha", "mkdir -p \"$R/share/common\" \"$R/bin\" && echo a >\"$R/bin/a\"");
  install("beta", "echo b >\"$R/bin/b\" && echo c >\"$R/share/common/c\"");
  const char *first = alpha_first ? "alpha" : "beta";
  const char *second = alpha_first ? "beta" : "alpha";

  RunResult r1 = run_uninstaller({first});
  EXPECT_EQ(r1.status, 0) << r1.err;
  EXPECT_EQ(r1.err, "");
  if (alpha_first) {
    for (const char *d : {"share/common", "bin", "share"})
      EXPECT_NE(r1.out.find("Product beta records items in " + root_ + "/" + d +
                            ": the directory is now recorded by it.\n"),
                std::string::npos)
          << r1.out;
  }
  RunResult r2 = run_uninstaller({second});
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(r2.err, "");
  EXPECT_FALSE(exists(root_)) << testing::PrintToString(list_tree(root_));
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedRoot, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "AlphaFirst" : "BetaFirst");
                         });

}  // namespace
