// quarvel track of a command that changes a file of the user's in a
// directory of the user's and adds its own beside it: the directory holds
// only what the run records, so it is recorded as the user's, for the
// items it holds (which an earlier install may have left). The command did
// not change the directory itself, and neither track nor the removal may
// say that it did; a directory whose own mode the command changed is
// still named for review (compared) or put back (traced), and so is the
// user's file it changed.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

struct HolderCase {
  const char *where;
  const char *user_file;  // below dir(), holding "mine\n" before the run
  const char *script;     // sh, with $ROOT and $APPS
  // The user's directories recorded for what they hold, below dir().
  std::vector<std::string> holders;
};

void PrintTo(const HolderCase &c, std::ostream *os) { *os << c.where; }

class CliTrackHolders : public CliTrack,
                        public ::testing::WithParamInterface<std::tuple<HolderCase, bool>> {
 protected:
  bool snapshot() const override { return std::get<1>(GetParam()); }
  std::string review_line(const std::string &path) const {
    return "Kept " + path +
           ": it was there before the product was installed; its installer changed it, so "
           "review it.\n";
  }
};

TEST_P(CliTrackHolders, AUsersDirectoryThatOnlyGainedEntriesStaysWithoutAWord) {
  const HolderCase &c = std::get<0>(GetParam());
  std::string user_file = dir() + "/" + c.user_file;
  make_dirs(user_file.substr(0, user_file.rfind('/')));
  write_file(user_file, "mine\n");
  make_dirs(watched_);
  RunResult r = track({"--watch", watched_, "--", "sh", "-c", c.script});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = entries();
  std::string xml = read_file(manifest());
  for (const std::string &holder : c.holders) {
    std::string path = dir() + "/" + holder;
    EXPECT_EQ(std::count(got.begin(), got.end(), "directory " + path + " preexisting"), 1)
        << holder;
    EXPECT_EQ(r.err.find("  " + path + "\n"), std::string::npos) << r.err;
  }
  // Only the user's file is named as changed.
  EXPECT_NE(r.err.find("  " + user_file + "\n"), std::string::npos) << r.err;
  size_t marked = 0;
  for (size_t at = 0; (at = xml.find("untouched=\"yes\"", at)) != std::string::npos; ++at) ++marked;
  EXPECT_EQ(marked, c.holders.size()) << xml;

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"});
  for (const std::string &holder : c.holders)
    EXPECT_NE(preview.out.find("leave   " + dir() + "/" + holder + "\n"), std::string::npos)
        << preview.out;

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  for (const std::string &holder : c.holders)
    EXPECT_EQ(removal.out.find("Kept " + dir() + "/" + holder + ":"), std::string::npos)
        << removal.out;
  // The user's file itself was changed: put back when traced, named for
  // review when compared.
  if (snapshot())
    EXPECT_NE(removal.out.find(review_line(user_file)), std::string::npos) << removal.out;
  else
    EXPECT_NE(removal.out.find("Restored " + user_file + ":"), std::string::npos) << removal.out;
  EXPECT_EQ(read_file(user_file), snapshot() ? "changed\n" : "mine\n");
  for (const std::string &holder : c.holders) {
    struct stat st;
    EXPECT_EQ(lstat((dir() + "/" + holder).c_str(), &st), 0) << holder;
  }
}

const HolderCase kHolderCases[] = {
    {"a watched directory",
     "applications/app/settings.ini",
     "echo changed >\"$APPS/app/settings.ini\" && echo x >\"$APPS/app/x.conf\" && "
     "mkdir \"$APPS/app/plugins\" && echo p >\"$APPS/app/plugins/p\"",
     {"applications/app"}},
    {"directories of the root",
     "app root/share/doc/a",
     "echo changed >\"$ROOT/share/doc/a\" && echo b >\"$ROOT/share/doc/b\"",
     {"app root/share", "app root/share/doc"}},
};

INSTANTIATE_TEST_SUITE_P(Ways, CliTrackHolders,
                         ::testing::Combine(::testing::ValuesIn(kHolderCases), ::testing::Bool()),
                         PrintedName());

// A directory of the user's whose own mode the command changed is no
// holder: traced, its original comes back; compared, nothing was kept of
// it, and the removal names it for review.
class CliTrackChangedDirectory : public CliTrack, public ::testing::WithParamInterface<bool> {
 protected:
  bool snapshot() const override { return GetParam(); }
};

TEST_P(CliTrackChangedDirectory, KeepsItsReviewLineOrComesBack) {
  std::string app = watched_ + "/app";
  make_dirs(app);
  write_file(app + "/settings.ini", "mine\n");
  RunResult r = track({"--watch", watched_, "--", "sh", "-c",
                       "chmod 700 \"$APPS/app\" && echo x >\"$APPS/app/x.conf\""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("  " + app + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(manifest()).find("untouched="), std::string::npos);

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  EXPECT_NE(removal.out.find(snapshot() ? "Kept " + app +
                                              ": it was there before the product was installed; "
                                              "its installer changed it, so review it.\n"
                                        : "Restored " + app + ":"),
            std::string::npos)
      << removal.out;
  struct stat st;
  ASSERT_EQ(lstat(app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, snapshot() ? 0700u : 0755u);
  EXPECT_EQ(list_tree(watched_), (std::vector<std::string>{"app", "app/settings.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, CliTrackChangedDirectory, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param_info) {
                           return std::string(param_info.param ? "Snapshot" : "Traced");
                         });

}  // namespace
