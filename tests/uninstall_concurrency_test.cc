// Two zubo_uninstall runs on the same product at once, as real processes:
// the second waits for the first and then goes on with the manifest as the
// first left it, so the registry and the disk agree afterwards; listing
// never waits; a run without write access does not wait but ends with the
// write-access check's messages.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

class TwoRuns : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    holding_ = dir() + "/holding";
    go_ = dir() + "/go";
    manifest_ = install_manifest(
        "game", root_,
        product_xml("game", root_,
                    "  <component name=\"A\" version=\"1\"><option name=\"a\"><file>a1</file>"
                    "<file>a2</file></option>"
                    "<script type=\"pre-uninstall\">hold</script></component>\n"
                    "  <component name=\"B\" version=\"1\"><option name=\"b\"><file>b1</file>"
                    "</option></component>\n"
                    "  <component name=\"C\" version=\"1\" default=\"yes\"><option name=\"c\">"
                    "<file>c1</file></option></component>\n",
                    "The Game"));
    for (const char *f : {"a1", "a2", "b1", "c1"}) write_file(root_ + "/" + f, "x");
    write_file(root_ + "/uninstall", deployed_uninstall_script(manifest_), 0755);
    // Component A's pre-uninstall script holds its run until the test says go.
    write_file(root_ + "/.manifest/scripts/hold.sh",
               "#! /bin/sh\ntouch '" + holding_ + "'\nwhile [ ! -e '" + go_ +
                   "' ]; do sleep 0.05; done\n",
               0755);
  }

  // Starts a run that removes component A and holds it in A's script.
  std::unique_ptr<Child> start_holder(const std::vector<std::string> &args) {
    std::unique_ptr<Child> child = spawn(uninstaller_path(), args);
    EXPECT_TRUE(wait_until([&] { return exists(holding_); }, 60)) << "the first run never held";
    return child;
  }
  std::unique_ptr<Child> start_waiter(const std::vector<std::string> &args,
                                      const RunOptions &options = {}) {
    std::unique_ptr<Child> child = spawn(uninstaller_path(), args, options);
    EXPECT_TRUE(wait_until([&] { return waiting_for_lock(child->pid()); }, 60))
        << "the second run never waited";
    return child;
  }
  void release() const { write_file(go_, ""); }
  std::string header() const { return "Product: The Game\nInstalled in " + root_ + "\n"; }

  std::string root_, holding_, go_, manifest_;
};

TEST_F(TwoRuns, TwoComponentsFromTwoTerminalsBothGo) {
  std::unique_ptr<Child> first = start_holder({"game", "A"});
  std::unique_ptr<Child> second = start_waiter({"game", "B"});
  release();
  RunResult a = first->finish(), b = second->finish();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, header() + "Component A has been successfully uninstalled.\n");
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, header() + "Component B has been successfully uninstalled.\n");
  EXPECT_EQ(b.err, "Another run is changing game; waiting for it to finish.\n");
  // Neither run brought back what the other removed.
  EXPECT_EQ(manifest_items(manifest_), std::vector<std::string>{"c1"});
  EXPECT_EQ(list_tree(root_, {".manifest"}), (std::vector<std::string>{"c1", "uninstall"}));
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"game.xml", "scripts"}));
}

TEST_F(TwoRuns, TheSecondRemovalOfAProductFindsItGone) {
  std::unique_ptr<Child> first = start_holder({"game"});
  // As the product's uninstall script runs it: an empty second argument.
  std::unique_ptr<Child> second = start_waiter({"game", ""});
  release();
  RunResult a = first->finish(), b = second->finish();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(b.err, "Another run is changing game; waiting for it to finish.\n"
                   "Could not open product information for game\n");
  EXPECT_FALSE(exists(root_));
  EXPECT_EQ(list_dir(registry_dir()), std::vector<std::string>{});
}

TEST_F(TwoRuns, ListingAndShowingNeverWait) {
  std::unique_ptr<Child> first = start_holder({"game", "A"});
  RunResult listing = run_uninstaller({"-l"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "Installed products:\n\tgame: installed in " + root_ + "\n");
  RunResult shown = run_uninstaller({"game", "-l"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, header() + "Components:\n\tC\n\tB\n\tA\n");
  EXPECT_EQ(process_state(first->pid()) != 0, true) << "the first run is still under way";
  release();
  EXPECT_EQ(first->finish().status, 0);
}

TEST_F(TwoRuns, ASignalEndsTheWaitAndTouchesNothing) {
  std::unique_ptr<Child> first = start_holder({"game", "A"});
  std::unique_ptr<Child> second = start_waiter({"game", "B"});
  kill(second->pid(), SIGINT);
  RunResult b = second->finish();
  EXPECT_EQ(b.status, 130);
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(b.err, "Another run is changing game; waiting for it to finish.\n"
                   "Signal 2 caught. Aborting.\n");
  release();
  EXPECT_EQ(first->finish().status, 0);
  EXPECT_TRUE(exists(root_ + "/b1"));
  EXPECT_EQ(manifest_items(manifest_), (std::vector<std::string>{"b1", "c1"}));
}

// Root passes every permission check, so the second run is the user 65534,
// for whom nothing of the product is writable: it does not wait for a lock
// that it could not use.
TEST_F(TwoRuns, ARunWithoutWriteAccessEndsWithTheWriteAccessCheck) {
  RunOptions unprivileged;
  if (geteuid() == 0) {
    unprivileged.wrapper = as_account(65534);
    RunResult probe = run("true", {}, unprivileged);
    if (probe.status != 0)
      GTEST_SKIP() << "cannot run as an unprivileged user (setpriv failed: " << probe.err << ")";
  }
  // Everything readable for the user, nothing writable.
  for (const std::string &d : {dir(), home() + "/.zubo", home() + "/.zubo/installed",
                               registry_dir()})
    chmod(d.c_str(), 0755);
  std::unique_ptr<Child> first = start_holder({"game", "A"});
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"game", "B"}, std::vector<std::string>{manifest_}}) {
    RunResult r = run_uninstaller(args, unprivileged);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header());
    EXPECT_EQ(r.err, "No write access to the installation directory.\nAborting.\n");
  }
  release();
  EXPECT_EQ(first->finish().status, 0);
  EXPECT_EQ(manifest_items(manifest_), (std::vector<std::string>{"b1", "c1"}));
}

}  // namespace
