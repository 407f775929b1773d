// Write access for a group lets in everyone who can be in it: its listed
// members, and every account whose primary group it is, whom the group
// database does not list. The accounts here are made up (libnss-wrapper
// serves them to the commands): alice owns the product "app" and removes
// it, bob is another account, and the group "users" (gid 100) is alice's
// primary group. The product's files are group-writable for "users"; a
// removal goes on only when bob cannot be in that group.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

constexpr uid_t kAlice = 2000;
constexpr uid_t kBob = 2001;
constexpr gid_t kUsers = 100;

const char kAborted[] = "Nothing was removed and no script was run.\nAborting.\n";

std::string writable_by_others(const std::string &path) {
  return "Product app is not safe to act on: " + path +
         " (owner alice) can be written by other users, who could change what acting on the "
         "product deletes and runs; remove their write access (chmod go-w " +
         path + ")\n";
}

// Who can be in "users" besides alice.
struct Accounts {
  const char *name;
  gid_t bob_group;            // bob's primary group
  const char *users_members;  // the members "users" lists
  bool only_alice;            // so no one but alice can be in "users"
};

const Accounts kAccounts[] = {
    {"BobsPrimaryGroupToo", kUsers, "", false},
    {"BobListedAsMember", kBob, "bob", false},
    {"AlicesAlone", kBob, "", true},
    {"AlicesAloneAndListed", kBob, "alice", true},
};

void PrintTo(const Accounts &a, std::ostream *os) { *os << a.name; }

// Which of alice's files is made group-writable.
enum class Where { kHome, kManifestDirectory, kScriptsDirectory, kManifest };

void PrintTo(Where where, std::ostream *os) {
  const char *names[] = {"Home", "ManifestDirectory", "ScriptsDirectory", "Manifest"};
  *os << names[static_cast<int>(where)];
}

class SharedGroup : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the made-up accounts";
    ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
    root_ = dir() + "/srv/app";
    make_dirs(root_ + "/bin");
    write_file(root_ + "/bin/app", "program");
    const std::string components = R"(  <component name="base" version="1" default="yes">
    <option name="o"><directory>bin</directory><file>bin/app</file></option>
    <script type="pre-uninstall">pre</script>
  </component>
)";
    manifest_ = install_manifest("app", root_, product_xml("app", root_, components, "The App"));
    script_ = root_ + "/.manifest/scripts/pre.sh";
    write_file(script_, "#! /bin/sh\necho ran >> '" + mark() + "'\n", 0755);
    link_ = home() + "/.zubo/installed/app.xml";
    std::string owner = std::to_string(kAlice) + ":" + std::to_string(kUsers);
    RunResult r = run("chown", {"-R", "-h", owner, dir() + "/srv", home()});
    ASSERT_EQ(r.status, 0) << r.err;
    databases_ = dir() + "/accounts";
    make_dirs(databases_);
  }

  // The databases the commands read; false (and the test is skipped) when
  // they cannot be made up here.
  bool accounts(const Accounts &a) {
    std::string passwd =
        "root:x:0:0:root:/root:/bin/sh\n"
        "alice:x:" +
        std::to_string(kAlice) + ":" + std::to_string(kUsers) + ":Alice:" + home() +
        ":/bin/sh\n"
        "bob:x:" +
        std::to_string(kBob) + ":" + std::to_string(a.bob_group) + ":Bob:/nonexistent:/bin/sh\n";
    std::string group = "root:x:0:\nusers:x:" + std::to_string(kUsers) + ":" + a.users_members +
                        "\nbob:x:" + std::to_string(kBob) + ":\n";
    alice_.env["HOME"] = home();
    alice_.wrapper = as_account(kAlice, kUsers);
    if (!fake_account_databases(databases_, passwd, group, alice_)) return false;
    bob_ = alice_;
    bob_.wrapper = as_account(kBob, a.bob_group);
    return true;
  }

  std::string group_writable(Where where) {
    switch (where) {
      case Where::kHome: return home();
      case Where::kManifestDirectory: return root_ + "/.manifest";
      case Where::kScriptsDirectory: return root_ + "/.manifest/scripts";
      case Where::kManifest: return manifest_;
    }
    return "";
  }

  std::string mark() const { return home() + "/ran"; }
  std::string header() const { return "Product: The App\nInstalled in " + root_ + "\n"; }

  std::string root_, manifest_, script_, link_, databases_;
  RunOptions alice_, bob_;
};

const char kNoWrapper[] = "libnss-wrapper is not installed (scripts/setup.sh installs it)";

class SharedGroupCases : public SharedGroup,
                         public ::testing::WithParamInterface<std::tuple<Accounts, Where>> {};

TEST_P(SharedGroupCases, AGroupWritablePathIsTrustedOnlyWhenTheGroupIsTheOwnersAlone) {
  const auto &[a, where] = GetParam();
  if (!accounts(a)) GTEST_SKIP() << kNoWrapper;
  std::string path = group_writable(where);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0775 : 0664), 0) << strerror(errno);
  RunResult r = run_uninstaller({"app"}, alice_);
  EXPECT_EQ(r.out, header() + (a.only_alice ? "The App has been successfully uninstalled.\n" : ""));
  if (a.only_alice) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(root_));
    EXPECT_FALSE(exists(link_));
    EXPECT_TRUE(exists(mark())) << "the pre-uninstall script did not run";
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, writable_by_others(path) + kAborted);
  EXPECT_TRUE(exists(root_ + "/bin/app"));
  EXPECT_TRUE(exists(link_));
  EXPECT_FALSE(exists(mark())) << "the script ran";
}

INSTANTIATE_TEST_SUITE_P(
    , SharedGroupCases,
    ::testing::Combine(::testing::ValuesIn(kAccounts),
                       ::testing::Values(Where::kHome, Where::kManifestDirectory,
                                         Where::kScriptsDirectory, Where::kManifest)),
    PrintedName());

// What an account of the same primary group can do where alice's umask of
// 002 left the scripts directory group-writable: bob deletes her
// pre-uninstall script, and a removal that trusted the group would go on
// without it and report success. It refuses, naming the directory.
TEST_F(SharedGroup, AnotherAccountOfTheSamePrimaryGroupCannotSteerTheRemoval) {
  if (!accounts(kAccounts[0])) GTEST_SKIP() << kNoWrapper;
  const std::string scripts = root_ + "/.manifest/scripts";
  ASSERT_EQ(chmod(scripts.c_str(), 0775), 0);
  RunResult attack = run("rm", {"-f", script_}, bob_);
  ASSERT_EQ(attack.status, 0) << attack.err;
  ASSERT_FALSE(exists(script_)) << "bob could not delete the script: nothing to show";
  const std::string text = read_file(manifest_);

  RunResult r = run_uninstaller({"app"}, alice_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  EXPECT_EQ(r.err, writable_by_others(scripts) + kAborted);
  EXPECT_TRUE(exists(root_ + "/bin/app"));
  EXPECT_EQ(read_file(manifest_), text);
  EXPECT_TRUE(exists(link_));
}

}  // namespace
