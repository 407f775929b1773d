// What both commands say about a product that the user named in another
// letter case than it is recorded in, or by its manifest's path: every
// message names the product as it is recorded, through the real binaries.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// How the product stands when the command runs.
enum class Setup {
  kPlain,
  kUnsafe,  // its root is writable by others: shown, never changed
  kLocked,  // another run holds its lock until the command waits for it
};

struct NameRow {
  const char *name;
  Setup setup;
  bool uninstaller;               // zubo_uninstall, else quarvel
  std::vector<std::string> args;  // "ROOT" stands for the product's root
  std::string said;               // on standard error, "ROOT" as above
  int status;
};

void PrintTo(const NameRow &row, std::ostream *os) { *os << row.name; }

class RecordedName : public TempHome, public ::testing::WithParamInterface<NameRow> {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/demo root";
    RunOptions options;
    options.env["ROOT"] = root_;
    RunResult r = run_shell_script(
        "quarvel create Demo \"$ROOT\"\n"
        "quarvel component add Demo base 1.0\n"
        "quarvel component add Demo extra 1.0\n"
        "quarvel option add Demo base program\n",
        options);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string root_;
};

TEST_P(RecordedName, MessagesNameTheProductAsRecorded) {
  const NameRow &row = GetParam();
  std::vector<std::string> args;
  for (const std::string &a : row.args) args.push_back(replace_all(a, "ROOT", root_));
  const std::string program = row.uninstaller ? uninstaller_path() : quarvel_path();
  if (row.setup == Setup::kUnsafe) {
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
  }
  RunResult r;
  if (row.setup == Setup::kLocked) {
    registry_product *held = registry_open_product("Demo");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(registry_lock_product(held, 0), 0);
    RunOptions options;
    options.time_limit = 60;
    std::unique_ptr<Child> waiting = spawn(program, args, options);
    ASSERT_NE(waiting, nullptr);
    bool waited = wait_until([&] { return waiting_for_lock(waiting->pid()); });
    ASSERT_EQ(registry_close_product(held), 0);
    r = waiting->finish();
    ASSERT_TRUE(waited) << r.err;
  } else {
    r = run(program, args);
  }
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_NE(r.err.find(replace_all(row.said, "ROOT", root_)), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordedName,
    ::testing::Values(
        NameRow{"CreatingATakenName", Setup::kPlain, false, {"create", "DEMO", "ROOT/other"},
                "quarvel: a product named Demo is installed already (in ROOT)\n", 1},
        NameRow{"ChangingAProductOthersCouldChange", Setup::kUnsafe, false,
                {"component", "add", "demo", "more", "1"}, "quarvel: Demo was not changed\n", 1},
        NameRow{"TrackingIntoAProductOthersCouldChange", Setup::kUnsafe, false,
                {"track", "demo", "base", "program", "--", "true"},
                "quarvel: Demo was not changed\n", 1},
        NameRow{"ShowingAProductOthersCouldChange", Setup::kUnsafe, false, {"show", "DEMO"},
                "quarvel: warning: Demo is shown as its files say", 0},
        NameRow{"ShowingItByItsManifestsPath", Setup::kUnsafe, false,
                {"show", "ROOT/.manifest/Demo.xml"},
                "quarvel: warning: Demo is shown as its files say", 0},
        NameRow{"ListingItsComponents", Setup::kUnsafe, true, {"DEMO", "-l"},
                "Warning: Demo is shown as its files say", 0},
        NameRow{"AChangeThatWaits", Setup::kLocked, false,
                {"component", "add", "DEMO", "later", "1"},
                "quarvel: another run is changing Demo; waiting for it to finish\n", 0},
        NameRow{"ARemovalThatWaits", Setup::kLocked, true, {"demo", "extra"},
                "Another run is changing Demo; waiting for it to finish.\n", 0}),
    PrintedName());

}  // namespace
