// quarvel track of a command that makes a symbolic link and then creates a
// file through it (tests/track_through_link.c, or the shell's `echo x
// >link`): at the call that makes the file only the link is named, and the
// link is the command's own, so it was not there at the first call that
// named it. The file it leads to is the command's too and goes with the
// removal, traced (with or without a thread beside) and compared; a file it
// leads to outside the root and the watched directories is never recorded,
// and a file of the user's written through it is put back.
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// The fixture, with the probe built and named by $PROBE.
class CliTrackLinks : public CliTrack {
 protected:
  void SetUp() override {
    CliTrack::SetUp();
    if (HasFatalFailure()) return;
    probe_ = dir() + "/track_through_link";
    RunResult built = run("cc", {"-O1", "-pthread", "-o", probe_,
                                 std::string(QUARVEL_SOURCE_DIR) + "/tests/track_through_link.c"});
    if (built.status != 0) GTEST_SKIP() << "this toolchain cannot build the probe: " << built.err;
    make_dirs(watched_);
    elsewhere_ = dir() + "/elsewhere";
    make_dirs(elsewhere_);
  }
  RunResult track_script(const std::string &script, bool watch = false) const {
    RunOptions options = env();
    options.env["PROBE"] = probe_;
    options.env["ELSEWHERE"] = elsewhere_;
    std::vector<std::string> args;
    if (watch) args = {"--watch", watched_};
    args.insert(args.end(), {"--", "sh", "-c", "cd \"$ROOT\" && " + script});
    return run_quarvel(track_args(args), options);
  }

  std::string probe_, elsewhere_;
};

struct LinkCase {
  const char *way;
  const char *script;  // run by sh in the root
  // What is recorded, "kind ROOT/..." or "kind APPS/..." (the watched
  // directory), sorted.
  std::vector<std::string> recorded;
  bool watch = false;
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.way; }

class CliTrackThroughLink : public CliTrackLinks,
                            public ::testing::WithParamInterface<std::tuple<LinkCase, bool>> {
 protected:
  bool snapshot() const override { return std::get<1>(GetParam()); }
};

TEST_P(CliTrackThroughLink, TheFileMadeThroughTheCommandsOwnLinkIsRecordedAndRemoved) {
  const LinkCase &c = std::get<0>(GetParam());
  RunResult r = track_script(c.script, c.watch);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  for (std::string entry : c.recorded) {
    entry = replace_all(entry, " ROOT/", " " + root_ + "/");
    expected.push_back(replace_all(entry, " APPS/", " " + watched_ + "/"));
  }
  EXPECT_EQ(sorted_entries(), expected) << r.err;
  EXPECT_EQ(r.err.find("outside the root"), std::string::npos) << r.err;

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  EXPECT_EQ(list_tree(root_), std::vector<std::string>{}) << removal.out;
  EXPECT_EQ(list_tree(watched_), std::vector<std::string>{}) << removal.out;
}

const LinkCase kLinkCases[] = {
    {"shell", "ln -s target link && echo x >link", {"file ROOT/target", "symlink ROOT/link"}},
    {"relative", "\"$PROBE\" target link", {"file ROOT/target", "symlink ROOT/link"}},
    {"relative beside a thread", "\"$PROBE\" target link thread",
     {"file ROOT/target", "symlink ROOT/link"}},
    {"absolute", "\"$PROBE\" \"$ROOT/target\" \"$ROOT/link\"",
     {"file ROOT/target", "symlink ROOT/link"}},
    {"into a new directory", "mkdir sub && \"$PROBE\" sub/target link",
     {"directory ROOT/sub", "file ROOT/sub/target", "symlink ROOT/link"}},
    {"to a link", "ln -s target hop && \"$PROBE\" hop link",
     {"file ROOT/target", "symlink ROOT/hop", "symlink ROOT/link"}},
    {"to a link beside a thread", "ln -s target hop && \"$PROBE\" hop link thread",
     {"file ROOT/target", "symlink ROOT/hop", "symlink ROOT/link"}},
    {"to an absolute link", "ln -s \"$ROOT/target\" hop && \"$PROBE\" hop link",
     {"file ROOT/target", "symlink ROOT/hop", "symlink ROOT/link"}},
    {"into the watched directory", "\"$PROBE\" \"$APPS/app.desktop\" link",
     {"file APPS/app.desktop", "symlink ROOT/link"},
     true},
};

INSTANTIATE_TEST_SUITE_P(Ways, CliTrackThroughLink,
                         ::testing::Combine(::testing::ValuesIn(kLinkCases), ::testing::Bool()),
                         PrintedName());

// A link out of the root makes the file elsewhere: the link is recorded,
// the file is not (its removal is no business of this product's), and a
// traced run names it as written elsewhere; the comparison walks only the
// root and the watched directories, and never sees it.
class CliTrackLinkOut : public CliTrackLinks, public ::testing::WithParamInterface<bool> {
 protected:
  bool snapshot() const override { return GetParam(); }
};

TEST_P(CliTrackLinkOut, AFileMadeOutsideThroughALinkIsNotRecorded) {
  RunResult r = track_script("\"$PROBE\" \"$ELSEWHERE/target\" link");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_entries(), std::vector<std::string>{"symlink " + root_ + "/link"});
  bool named = r.err.find("it is not recorded:\n  " + elsewhere_ + "/target\n") !=
               std::string::npos;
  EXPECT_EQ(named, !snapshot()) << r.err;

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  EXPECT_EQ(list_tree(root_), std::vector<std::string>{});
  EXPECT_EQ(read_file(elsewhere_ + "/target"), "made\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, CliTrackLinkOut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "Snapshot" : "Traced");
                         });

// The user's file written through the command's own link is the user's,
// kept before the write and put back by the removal.
TEST_F(CliTrackLinks, TheUsersFileWrittenThroughTheCommandsOwnLinkIsPutBack) {
  write_file(root_ + "/notes", "the user's notes\n");
  RunResult r = track_script("\"$PROBE\" notes link");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(root_ + "/notes"), "made\nser's notes\n");
  EXPECT_EQ(sorted_entries(), (std::vector<std::string>{"file " + root_ + "/notes preexisting",
                                                        "symlink " + root_ + "/link"}));

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  EXPECT_NE(removal.out.find("Restored " + root_ +
                             "/notes: it is as it was before the product was installed.\n"),
            std::string::npos)
      << removal.out;
  EXPECT_EQ(list_tree(root_), std::vector<std::string>{"notes"});
  EXPECT_EQ(read_file(root_ + "/notes"), "the user's notes\n");
}

}  // namespace
