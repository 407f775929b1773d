// Registration that can be trusted, through the library and the real
// quarvel on real files: the registry never records its own files or a
// path with a ".." part, a script name with a '/' is refused, and an item
// that another product records already is recorded with a warning.
#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"
#include "trust_fixture.h"

using namespace quarvel_test;

namespace {

// An added script is stored as NAME.sh in .manifest/scripts, so "../../escape" would end up as
// escape.sh in the root itself and "sub/inner" in the directory below. That directory is made
// beforehand so that its absence cannot be what makes the call fail.
TEST_F(Trust, ScriptNamesWithASlashAreRefusedWhenAdded) {
  std::string manifest = root_ + "/.manifest/game.xml";
  make_dirs(root_ + "/.manifest/scripts");
  make_dirs(root_ + "/.manifest/scripts/sub");
  registry_product *product = registry_create_product("game", root_.c_str(), "The Game", "");
  ASSERT_NE(product, nullptr);
  registry_component *c = component_create(product, "c", "1");
  registry_option *o = option_create(c, "o");
  // Cleared before each refused call, since errno keeps its old value on success and a leftover
  // EINVAL would pass the check.
  errno = 0;
  EXPECT_EQ(component_add_script(c, PHASE_PRE_UNINSTALL, "../../escape", "touch x\n"), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(option_add_script(o, PHASE_POST_UNINSTALL, "sub/inner", "touch x\n"), -1);
  EXPECT_EQ(errno, EINVAL);
  // A refusal leaves neither a record nor a file, so the close below has nothing of it to write.
  EXPECT_EQ(component_first_script(c), nullptr);
  EXPECT_EQ(option_first_entry(o), nullptr);
  EXPECT_FALSE(exists(root_ + "/escape.sh"));
  EXPECT_FALSE(exists(root_ + "/.manifest/scripts/sub/inner.sh"));
  // The same component and phase accept a plain name, which shows that the slash was the reason
  // for the refusals.
  EXPECT_EQ(component_add_script(c, PHASE_PRE_UNINSTALL, "plain", "true\n"), 0);
  EXPECT_TRUE(exists(root_ + "/.manifest/scripts/plain.sh"));
  EXPECT_EQ(registry_close_product(product), 0);
}

TEST_F(SharedItems, RegisteringOneWarnsAndStillRecordsIt) {
  RunResult created = run_quarvel({"create", "gamma", dir() + "/gamma"});
  ASSERT_EQ(created.status, 0) << created.err;
  ASSERT_EQ(run_quarvel({"component", "add", "gamma", "c", "1"}).status, 0);
  ASSERT_EQ(run_quarvel({"option", "add", "gamma", "c", "o"}).status, 0);
  file(dir() + "/gamma/own");
  RunResult r = run_quarvel({"register", "gamma", "c", "o", shared_, dir() + "/gamma/own"});
  EXPECT_EQ(r.status, 0);
  // The whole error output is compared: gamma/own, registered in the same call, draws no warning,
  // and the shared item draws one line naming alpha although beta records it as well.
  EXPECT_EQ(r.err, "quarvel: warning: " + shared_ +
                       " is recorded by product alpha too; it stays until both are removed\n");
  RunResult owners = run_quarvel({"owner", shared_});
  EXPECT_EQ(owners.out, shared_ + "\talpha\tc\to\n" + shared_ + "\tbeta\tc\to\n" + shared_ +
                            "\tgamma\tc\to\n");
}

// ---- The registry never records itself ---------------------------------------------------

TEST_F(Trust, FindOfTheRootFeedsRegisterAndTheRemovalIsClean) {
  // rmdir succeeds on an empty directory, so create starts without a root and the removal at the
  // end has to leave none.
  ASSERT_EQ(rmdir(root_.c_str()), 0);
  ASSERT_EQ(run_quarvel({"create", "game", root_, "--desc", "The Game"}).status, 0);
  ASSERT_EQ(run_quarvel({"component", "add", "game", "base", "1", "--default"}).status, 0);
  ASSERT_EQ(run_quarvel({"option", "add", "game", "base", "o"}).status, 0);
  ASSERT_EQ(run_quarvel({"deploy", "game", uninstaller_path()}).status, 0);
  // The dash takes the script's text from standard input, which is the third field of RunOptions.
  ASSERT_EQ(run_quarvel({"script", "add", "game", "base", "pre-uninstall", "pre", "-"},
                        RunOptions{{}, "", "true\n", {}})
                .status,
            0);
  file(root_ + "/bin/tool");
  file(root_ + "/share/doc/README");
  // Without a filter find prints the root, the directories and the files of .manifest too, so
  // register is handed the product's own registry.
  RunResult found = run("find", {root_});
  ASSERT_EQ(found.status, 0);
  RunOptions piped;
  piped.input = found.out;
  // No path is given as an argument, so the paths are read from the piped input.
  RunResult r = run_quarvel({"register", "game", "base", "o"}, piped);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string &own : {root_ + "/.manifest", root_ + "/.manifest/game.xml",
                                 root_ + "/.manifest/scripts",
                                 root_ + "/.manifest/scripts/pre.sh"})
    EXPECT_TRUE(contains(r.err, "quarvel: skipping " + own +
                                    ": it is the product's own registry, never one of its "
                                    "items\n"))
        << r.err;
  auto items = manifest_items(manifest_ = root_ + "/.manifest/game.xml");
  ASSERT_TRUE(items);
  // The root is kept as an absolute path and what lies below it relative to it. "uninstall" is
  // what deploy put there.
  EXPECT_EQ(*items, (std::vector<std::string>{root_, "bin", "bin/tool", "share", "share/doc",
                                              "share/doc/README", "uninstall"}));

  RunResult p = preview({"game"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_FALSE(contains(p.out, "refuse")) << p.out;
  RunResult removed = run_uninstaller({"game"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "");
  EXPECT_EQ(removed.out, header() + "The Game has been successfully uninstalled.\n");
  // The root can go only when .manifest is gone too, though no item names it.
  EXPECT_FALSE(exists(root_));
}

TEST_F(Trust, RegistrationRefusesDotDotAndTheProductsOwnFiles) {
  make_dirs(root_ + "/.manifest/scripts");
  file(root_ + "/real");
  file(outside_ + "/other");
  registry_product *product = registry_create_product("game", root_.c_str(), "The Game", "");
  ASSERT_NE(product, nullptr);
  registry_option *o = option_create(component_create(product, "c", "1"), "o");
  // Registered first, so that "a/../real" below has to be refused and not resolved to this entry.
  ASSERT_NE(option_register_path(o, (root_ + "/real").c_str(), nullptr), nullptr);
  // Absolute and relative spellings are both tried. The one with "//" and "/./" comes down to
  // .manifest/x, so a plain comparison of the text would let it through.
  for (const std::string &path :
       {root_ + "/.manifest", root_ + "/.manifest/game.xml", std::string(".manifest/scripts"),
        root_ + "//.manifest/./x", std::string("../outside/other"), root_ + "/../outside/other",
        std::string("a/../real")}) {
    SCOPED_TRACE(path);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(option_register_path(o, path.c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(entry_register(o, path.c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "Not registering " + path + ": ")) << err;
  }
  // Nothing changed, and the entry held before is still held.
  EXPECT_EQ(entry_next(option_first_entry(o)), nullptr);
  EXPECT_STREQ(entry_path(option_first_entry(o)), (root_ + "/real").c_str());
  EXPECT_EQ(registry_close_product(product), 0);

  // The working directory is the root, which gives the relative path its meaning. The refused path
  // makes the status 1 but does not stop the next one from being recorded.
  RunResult r = run_quarvel({"register", "game", "c", "o", "../outside/other", outside_ + "/other"},
                            RunOptions{{}, root_, "", {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel: cannot register ../outside/other: a path with a \"..\" part could "
                   "lead anywhere; give it without one\n");
  EXPECT_EQ(manifest_items(root_ + "/.manifest/game.xml"),
            (std::vector<std::string>{outside_ + "/other", "real"}));
}

}  // namespace
