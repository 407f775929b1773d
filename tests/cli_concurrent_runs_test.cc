// quarvel runs at the same time as others, through the real binary:
// creations of one name started together leave one product, and a change
// waits for the run that holds the product's lock, then builds on what it
// left or, if that run removed the product, changes nothing.
#include <memory>
#include <string>
#include <vector>

#include "cli_build_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Ten creations of one name started together, each in a root of its own:
// one wins, every other fails with status 1, and no manifest but the
// winner's is left behind.
TEST_F(CliBuild, ParallelCreationsOfOneNameLeaveOneProduct) {
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 10; ++i) {
    RunOptions options;
    options.time_limit = 120;
    children.push_back(
        spawn(quarvel_path(), {"create", "demo", root_ + std::to_string(i)}, options));
    ASSERT_NE(children.back(), nullptr);
  }
  int won = -1;
  for (int i = 0; i < 10; ++i) {
    RunResult r = children[static_cast<size_t>(i)]->finish();
    if (r.status == 0) {
      EXPECT_EQ(won, -1) << "two creations succeeded";
      won = i;
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("a product named demo is installed already"), std::string::npos)
          << r.err;
    }
  }
  ASSERT_NE(won, -1);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(exists(root_ + std::to_string(i) + "/.manifest/demo.xml"), i == won) << i;
  EXPECT_EQ(list_dir(home() + "/.zubo/installed/."), std::vector<std::string>{"demo.xml"});
  RunResult listed = run_uninstaller({"-l"});
  EXPECT_EQ(listed.out,
            "Installed products:\n\tdemo: installed in " + root_ + std::to_string(won) + "\n")
      << listed.err;
}

// Two runs at once: this test holds the product's lock as another run
// would, and a quarvel change waits for it, then builds on what it left.
TEST_F(CliBuild, AChangeWaitsForAnotherRunAndBuildsOnWhatItLeft) {
  make_demo();
  registry_product *held = registry_open_product("demo");
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(registry_lock_product(held, 0), 0);
  std::unique_ptr<Child> waiting =
      spawn(quarvel_path(), {"component", "add", "demo", "later", "1"});
  ASSERT_NE(waiting, nullptr);
  ASSERT_TRUE(wait_until([&] { return waiting_for_lock(waiting->pid()); }));
  EXPECT_EQ(read_file(manifest()).find("later"), std::string::npos);

  ASSERT_NE(component_create(held, "first", "1"), nullptr);
  ASSERT_EQ(registry_close_product(held), 0);
  RunResult r = waiting->finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "quarvel: another run is changing demo; waiting for it to finish\n");
  // The waiting run read the manifest afresh: both changes are there.
  std::string xml = read_file(manifest());
  EXPECT_NE(xml.find("<component name=\"first\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<component name=\"later\""), std::string::npos) << xml;
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"demo.xml", "scripts"}));
}

TEST_F(CliBuild, AChangeToAProductRemovedWhileItWaitedChangesNothing) {
  make_demo();
  registry_product *held = registry_open_product("demo");
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(registry_lock_product(held, 0), 0);
  std::unique_ptr<Child> waiting =
      spawn(quarvel_path(), {"option", "add", "demo", "base", "extra"});
  ASSERT_NE(waiting, nullptr);
  ASSERT_TRUE(wait_until([&] { return waiting_for_lock(waiting->pid()); }));
  testing::internal::CaptureStderr();
  registry_remove_product(held);
  testing::internal::GetCapturedStderr();
  RunResult r = waiting->finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("quarvel: product demo was removed or can no longer be read\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(manifest()));
  EXPECT_FALSE(exists(registry_dir() + "/demo.xml"));
}

}  // namespace
