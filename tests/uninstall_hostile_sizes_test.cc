// Manifests of hostile size and depth, through the real zubo_uninstall:
// 100,000 entries, a recorded tree deeper than a whole path may be long,
// with the product's file, the user's or too few descriptors at its
// bottom, and nesting inside an entry.
// None may crash the command, and nothing on disk may go that the manifest
// does not name: every test keeps bait files that no record names.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

TEST_F(Hostile, AHundredThousandEntries) {
  std::string entries;
  for (int i = 0; i < 100000; ++i) entries += "<file>gone/" + std::to_string(i) + "</file>";
  install(product("<component name=\"big\" version=\"1\"><option name=\"o\">" + entries +
                  "</option></component>\n"
                  "<component name=\"keep\" version=\"1\" default=\"yes\"><option name=\"k\">"
                  "<file>k</file></option></component>\n"));
  RunResult shown = run_uninstaller({"game", "-l"});
  EXPECT_EQ(shown.out, header() + "Components:\n\tkeep\n\tbig\n");
  RunResult r = run_uninstaller({"game", "big"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header() + "Component big has been successfully uninstalled.\n");
  // Every one was gone already, which counts as removed.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(manifest_items(manifest_), std::vector<std::string>{"k"});
}

// A tree deeper than a whole path may be long (750 levels of "level",
// 4500 bytes), every directory recorded, with at the bottom the
// product's file or the user's. Built and measured one directory at a time
// (mkdirat), as no path reaches its bottom.
struct DeepTree {
  const char *name;
  bool users_file;     // the file at the bottom is not recorded
  rlim_t descriptors;  // the uninstaller's limit; 0 leaves it as it is
  friend void PrintTo(const DeepTree &c, std::ostream *os) { *os << c.name; }
};

class DeepTrees : public Hostile, public ::testing::WithParamInterface<DeepTree> {
 protected:
  static constexpr int kDepth = 750;
  void TearDown() override {
    // Taken down from the bottom up with the working directory, which no
    // path length limits, in a child so that the test's own stays.
    remove_deep_chain(root_, "level", "f");
    Hostile::TearDown();
  }
  // Levels of "level" below the root that are there.
  int levels_left() const {
    quarvel_test::RunResult r = run_in_child([&] {
      if (chdir(root_.c_str()) != 0) return 0;
      int depth = 0;
      while (chdir("level") == 0) ++depth;
      printf("%d", depth);
      return 0;
    });
    return atoi(r.out.c_str());
  }
};

TEST_P(DeepTrees, AreRemovedWholeOrKeptWholeOrFailLoudly) {
  const DeepTree &c = GetParam();
  int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string entries, path;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "level", 0755), 0);
    int next = openat(fd, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(fd = next, 0);
    path += path.empty() ? "level" : "/level";
    entries += "<directory>" + path + "</directory>";
  }
  int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  close(fd);
  ASSERT_GE(file, 0);
  close(file);
  if (!c.users_file) entries += "<file>" + path + "/f</file>";
  install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">" +
                  entries + "</option></component>\n"));

  std::string home = this->home();
  rlim_t limit = c.descriptors;
  RunResult r = run_in_child([&] {
    struct rlimit few = {limit, limit};
    if (limit != 0 && setrlimit(RLIMIT_NOFILE, &few) != 0) return 99;
    setenv("HOME", home.c_str(), 1);
    execl(uninstaller_path(), uninstaller_path(), "game", static_cast<char *>(nullptr));
    return 98;
  });
  if (c.descriptors != 0) {
    // Too few descriptors for the walk: said, with the paths that stay,
    // and never called a success.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(" : ") + strerror(EMFILE) + "\n"), std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("The Game was not completely uninstalled"), std::string::npos);
    EXPECT_EQ(r.out.find("successfully"), std::string::npos);
    EXPECT_EQ(levels_left(), kDepth);
  } else if (c.users_file) {
    // The user's file keeps every level, each said once, and that is no
    // failure.
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    size_t kept = 0;
    for (size_t at = 0; (at = r.out.find(": 1 item in it is not the product's to remove.\n", at)) !=
                        std::string::npos;
         ++at)
      ++kept;
    EXPECT_EQ(kept, static_cast<size_t>(kDepth));  // the root holds the bait too
    EXPECT_EQ(levels_left(), kDepth);
  } else {
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("The Game has been successfully uninstalled.\n"), std::string::npos);
    EXPECT_EQ(list_dir(root_), std::vector<std::string>{"bait"});
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, DeepTrees,
                         ::testing::Values(DeepTree{"TheProducts", false, 0},
                                           DeepTree{"WithTheUsersFile", true, 0},
                                           DeepTree{"WithFewDescriptors", false, 24}),
                         PrintedName());

TEST_F(Hostile, NestingInsideAnEntryIsNotPartOfItsPath) {
  file("f");
  std::string inner;
  for (int i = 0; i < 200; ++i) inner += "<a>bait";
  for (int i = 0; i < 200; ++i) inner += "</a>";
  install(
      product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
              "<file>f" +
              inner + "</file></option></component>\n"));
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(root_ + "/f"));
  EXPECT_TRUE(exists(root_ + "/bait"));
}

}  // namespace
