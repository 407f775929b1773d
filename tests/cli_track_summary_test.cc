// What quarvel track says at the end of a run, through the real binary:
// the summary counts what was recorded by kind, in words of its own, and a
// run that records nothing says where the command wrote instead.
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// The summary counts what was recorded by kind, each in words of its own.
struct KindRow {
  const char *name;
  const char *command;  // run by sh -c, with ROOT set
  const char *summary;
  bool needs_root;  // only root may make a device
};

void PrintTo(const KindRow &row, std::ostream *os) { *os << row.name; }

class CliTrackKinds : public CliTrack, public ::testing::WithParamInterface<KindRow> {};

TEST_P(CliTrackKinds, TheSummaryNamesEachKind) {
  const KindRow &row = GetParam();
  if (row.needs_root && geteuid() != 0) GTEST_SKIP() << "only root may make a device";
  RunResult r = track({"--", "sh", "-c", row.command});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, std::string("quarvel: ") + row.summary + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliTrackKinds,
    ::testing::Values(
        KindRow{"OneFifo", "mkfifo \"$ROOT/pipe\"", "recorded 1 item: 1 FIFO", false},
        KindRow{"FifosBesideAFile", "mkfifo \"$ROOT/a\" \"$ROOT/b\" && touch \"$ROOT/c\"",
                "recorded 3 items: 1 file, 2 FIFOs", false},
        KindRow{"EveryKind",
                "cd \"$ROOT\" && mkdir d && touch f && ln -s f l && mkfifo p && mknod n c 1 3",
                "recorded 5 items: 1 file, 1 directory, 1 symbolic link, 1 FIFO, 1 device", true}),
    PrintedName());

// A run that records nothing while the command wrote elsewhere (an
// installer that installs into a prefix of its own) says where it wrote:
// each directory that the command made there, or else that holds what it
// wrote, with its count, the largest first; a few, then how many more.
struct ElsewhereRow {
  const char *name;
  const char *command;  // run by sh -c, with ELSE set to an existing directory
  const char *where;    // with "ELSE" for that directory
};

void PrintTo(const ElsewhereRow &row, std::ostream *os) { *os << row.name; }

class CliTrackElsewhere : public CliTrack, public ::testing::WithParamInterface<ElsewhereRow> {};

TEST_P(CliTrackElsewhere, ARunThatRecordsNothingSaysWhereTheCommandWrote) {
  const ElsewhereRow &row = GetParam();
  std::string elsewhere = dir() + "/prefix";
  for (const char *sub : {"/d1", "/d2", "/d3", "/d4", "/d5"}) make_dirs(elsewhere + sub);
  RunOptions options = env();
  options.env["ELSE"] = elsewhere;
  RunResult r = run_quarvel(track_args({"--", "sh", "-c", row.command}), options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quarvel: the command made nothing in the root or the watched "
                       "directories: nothing was recorded\n"
                       "quarvel: " +
                       replace_all(row.where, "ELSE", elsewhere) +
                       "\n"
                       "quarvel: to record what an installer with a prefix of its own installs, "
                       "give it the root, " +
                       root_ +
                       ", as that prefix (./configure --prefix, "
                       "CMAKE_INSTALL_PREFIX, PREFIX=) or as DESTDIR, or --watch where it "
                       "installs\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliTrackElsewhere,
    ::testing::Values(
        ElsewhereRow{"APrefixOfItsOwn",
                     "mkdir -p \"$ELSE/bin\" \"$ELSE/share/x\" && touch \"$ELSE/bin/x\" "
                     "\"$ELSE/share/x/a\" \"$ELSE/share/x/b\"",
                     "it wrote 6 paths elsewhere, in ELSE/share (4), ELSE/bin (2)"},
        ElsewhereRow{"OnePath", "touch \"$ELSE/d1/only\"",
                     "it wrote 1 path elsewhere, in ELSE/d1 (1)"},
        ElsewhereRow{"ManyDirectories",
                     "cd \"$ELSE\" && touch d1/a d1/b d1/c d1/d d2/a d2/b d2/c d3/a d3/b d4/a d5/a",
                     "it wrote 11 paths elsewhere, in ELSE/d1 (4), ELSE/d2 (3), ELSE/d3 (2) and 2 "
                     "more directories"}),
    PrintedName());

}  // namespace
