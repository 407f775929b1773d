// Replacing an option's items from C: what is registered (or marked) after
// option_begin_replace stays, option_finish_replace drops the rest from
// disk and from the records, and says what became of each.
#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Builds a small installed product in a temporary home and checks what replacing its option's
// items leaves on disk, in the records and in what the callback is told. SetUp registers seven
// paths and then edits one file, so a test starts with content that no longer matches its record.
// A test begins the replacement, registers or marks what is to stay, and finishes; path, recorded
// and heard give it values to compare. ReplaceRecorded starts from a hand-written manifest
// instead, because the path it needs is written straight into the XML.
class Replace : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    make_dirs(root_ + "/lib/old");
    for (const char *name : {"bin", "lib/a", "lib/b", "lib/old/c", "lib/changed"})
      write_file(path(name), std::string(name) + "\n");
    product_ = registry_create_product("game", root_.c_str(), nullptr, "");
    ASSERT_NE(product_, nullptr);
    component_ = component_create(product_, "main", "1.0");
    core_ = option_create(component_, "core");
    ASSERT_NE(core_, nullptr);
    for (const char *name : {"bin", "lib", "lib/a", "lib/b", "lib/old", "lib/old/c", "lib/changed"})
      ASSERT_NE(option_register_path(core_, path(name).c_str(), nullptr), nullptr) << name;
    // This has to follow the registrations: the record then describes the first content while the
    // disk holds other bytes, which is what makes the finish report REPLACE_CHANGED.
    write_file(path("lib/changed"), "the user's\n");
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so product_ can still be
    // null here.
    if (product_ != nullptr) registry_close_product(product_);
    TempHome::TearDown();
  }
  std::string path(const std::string &relative) const { return root_ + "/" + relative; }
  bool recorded(const std::string &relative) {
    return product_find_entry(path(relative).c_str(), product_) != nullptr;
  }
  // Static, so that it can be passed as a plain callback; the vector to fill arrives through
  // context. A call adds "<path> <kind> <outcome>" and drops the unnamed text argument.
  static void heard(const char *path, int kind, int outcome, const char *, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(
        std::string(path) + " " + std::to_string(kind) + " " + std::to_string(outcome));
  }

  std::string root_;
  registry_product *product_ = nullptr;
  registry_component *component_ = nullptr;
  registry_option *core_ = nullptr;
};

TEST_F(Replace, DropsWhatTheNewVersionDoesNotHave) {
  ASSERT_EQ(option_begin_replace(core_), 0);
  // The new version writes bin anew and keeps lib/a as it is.
  write_file(path("bin"), "bin 2\n");
  // bin is already recorded; registering it again after the begin is enough to keep it, without a
  // mark.
  ASSERT_NE(option_register_path(core_, path("bin").c_str(), nullptr), nullptr);
  ASSERT_EQ(entry_mark_current(product_find_entry(path("lib/a").c_str(), product_)), 0);
  std::vector<std::string> told;
  // The 3 counts lib/b, lib/old/c and lib/old. lib/changed is told but not counted. lib is neither
  // told nor dropped although nothing marked it: it still holds lib/a and lib/changed. lib/old
  // comes after the files, since a directory can be deleted only once it is empty.
  EXPECT_EQ(option_finish_replace(core_, heard, &told), 3);
  EXPECT_EQ(told, (std::vector<std::string>{
                      path("lib/b") + " " + std::to_string(ENTRY_FILE) + " " +
                          std::to_string(REPLACE_REMOVED),
                      path("lib/old/c") + " " + std::to_string(ENTRY_FILE) + " " +
                          std::to_string(REPLACE_REMOVED),
                      path("lib/changed") + " " + std::to_string(ENTRY_FILE) + " " +
                          std::to_string(REPLACE_CHANGED),
                      path("lib/old") + " " + std::to_string(ENTRY_DIRECTORY) + " " +
                          std::to_string(REPLACE_REMOVED),
                  }));
  EXPECT_EQ(list_tree(root_),
            (std::vector<std::string>{".manifest", ".manifest/game.xml", ".manifest/scripts", "bin",
                                      "lib", "lib/a", "lib/changed"}));
  for (const char *kept : {"bin", "lib", "lib/a", "lib/changed"}) EXPECT_TRUE(recorded(kept));
  for (const char *gone : {"lib/b", "lib/old", "lib/old/c"}) EXPECT_FALSE(recorded(gone));
  // Finished: a second finish has nothing begun.
  errno = 0;
  EXPECT_EQ(option_finish_replace(core_, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Enough dropped files that they are read on several threads: each
// changed one stays, every other goes, and what is told comes in the
// option's order.
TEST_F(Replace, ManyFilesEachJudgedByItsOwnContent) {
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    names.push_back("many/f" + std::to_string(i));
    if (i == 0) make_dirs(path("many"));
    // Bodies differ by their number, so a file judged by another file's digest would come out as
    // changed.
    write_file(path(names.back()), "v1 " + std::to_string(i) + "\n");
    ASSERT_NE(option_register_path(core_, path(names.back()).c_str(), nullptr), nullptr);
  }
  for (int i = 0; i < 1500; i += 7) write_file(path(names[i]), "edited\n");
  ASSERT_EQ(option_begin_replace(core_), 0);
  // Marking the seven paths from SetUp leaves just the many files to be judged; lib/changed would
  // otherwise add a line of its own to what is told.
  for (const char *kept : {"bin", "lib", "lib/a", "lib/b", "lib/old", "lib/old/c", "lib/changed"})
    ASSERT_EQ(entry_mark_current(product_find_entry(path(kept).c_str(), product_)), 0) << kept;
  std::vector<std::string> told;
  // Edited were 0, 7, 14 and so on up to 1498, that is 1498 / 7 + 1 = 215 files, which leaves 1285
  // removals.
  EXPECT_EQ(option_finish_replace(core_, heard, &told), 1500 - 215);
  std::vector<std::string> expected;
  for (int i = 0; i < 1500; ++i)
    expected.push_back(path(names[i]) + " " + std::to_string(ENTRY_FILE) + " " +
                       std::to_string(i % 7 == 0 ? REPLACE_CHANGED : REPLACE_REMOVED));
  EXPECT_EQ(told, expected);
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(exists(path(names[i])), i % 7 == 0) << names[i];
    ASSERT_EQ(recorded(names[i]), i % 7 == 0) << names[i];
  }
}

// Without a start nothing is marked, and nothing is removed either; a mark
// outside a replacement is refused.
TEST_F(Replace, NothingGoesUnlessBegun) {
  errno = 0;
  EXPECT_EQ(entry_mark_current(product_find_entry(path("bin").c_str(), product_)), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(option_finish_replace(core_, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_NE(quarvel_last_error(), nullptr);
  EXPECT_TRUE(exists(path("lib/b")));
  EXPECT_TRUE(recorded("lib/b"));
  EXPECT_EQ(option_begin_replace(nullptr), -1);
  EXPECT_EQ(option_finish_replace(nullptr, nullptr, nullptr), -1);
}

class ReplaceRecorded : public TempHome {};

// A recorded path with a ".." part is never acted on: it stays on disk and
// recorded, is told as refused, and the call fails with EINVAL; the rest
// is dealt with all the same.
TEST_F(ReplaceRecorded, APathWithDotDotIsNeverActedOn) {
  std::string root = dir() + "/game";
  make_dirs(root + "/lib");
  write_file(dir() + "/outside", "the user's\n");
  write_file(root + "/lib/old", "old\n");
  char digest[33];
  ASSERT_EQ(digest_file((root + "/lib/old").c_str(), digest, 1), 0);
  // From game/lib the first path climbs two levels, to the file beside the root. lib/old carries
  // the digest of its present content, so it counts as unchanged and can go.
  install_manifest(
      "game", root,
      product_xml("game", root,
                  "  <component name=\"main\" version=\"1\">\n"
                  "    <option name=\"core\"><file>lib/../../outside</file><file md5=\"" +
                      std::string(digest) + "\">lib/old</file></option>\n"
                  "  </component>\n"));
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  registry_option *core = component_find_option(product_first_component(product), "core");
  ASSERT_NE(core, nullptr);
  ASSERT_EQ(option_begin_replace(core), 0);
  std::vector<std::string> told;
  errno = 0;
  // The -1 takes the place of the count even though lib/old is removed in the same call; the
  // callback tells what became of each path.
  EXPECT_EQ(option_finish_replace(
                core,
                [](const char *path, int, int outcome, const char *, void *context) {
                  static_cast<std::vector<std::string> *>(context)->push_back(
                      std::string(path) + " " + std::to_string(outcome));
                },
                &told),
            -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(told, (std::vector<std::string>{root + "/lib/../../outside " +
                                                std::to_string(REPLACE_REFUSED),
                                            root + "/lib/old " + std::to_string(REPLACE_REMOVED)}));
  EXPECT_EQ(read_file(dir() + "/outside"), "the user's\n");
  EXPECT_FALSE(exists(root + "/lib/old"));
  EXPECT_NE(option_first_entry(core), nullptr);
  EXPECT_EQ(entry_next(option_first_entry(core)), nullptr);
  registry_close_product(product);
}

}  // namespace
