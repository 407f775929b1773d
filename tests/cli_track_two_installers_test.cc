// A file of the user's that two tracked installers changed in turn, through
// the real binaries: "demo" appends its line to the user's profile, then
// "other" appends its own, so that demo keeps the user's file as its
// original and other keeps the user's with demo's line. Once both are
// removed, in either order, the profile holds exactly what the user had and
// nothing is left beside it, where one order left both lines and two
// .quarvel-orig copies and the other left demo's line and one copy. The
// user's edit keeps the user's version, with the original beside it.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

enum class Edit {
  kNone,
  kAfterInstalls,    // before the first removal
  kBetweenRemovals,  // after the first removal
};

struct TwoInstallers {
  const char *name;
  bool demo_first;  // the first installed is removed first
  Edit edit;
  // What the first removal says and its preview shows of the profile,
  // from just after the profile's path.
  const char *first_says;
  const char *first_preview;
  std::string profile;  // its bytes once both are gone
  // What is beside it then: each name after "profile", with its bytes.
  std::vector<std::pair<std::string, std::string>> beside;
};

void PrintTo(const TwoInstallers &c, std::ostream *out) { *out << c.name; }

class TrackTwoInstallers : public CliTrack, public ::testing::WithParamInterface<TwoInstallers> {
 protected:
  RunResult remove(const char *product) {
    RunResult removed = run_uninstaller({product});
    EXPECT_EQ(removed.status, 0) << product << removed.out << removed.err;
    EXPECT_EQ(removed.err, "") << product;
    return removed;
  }
};

TEST_P(TrackTwoInstallers, TheUsersFileComesBackOnceBothAreGone) {
  const TwoInstallers &c = GetParam();
  make_dirs(watched_);
  const std::string profile = watched_ + "/profile";
  write_file(profile, "mine\n");
  ASSERT_NO_FATAL_FAILURE(two_installers_append(profile));
  ASSERT_EQ(read_file(profile), "mine\ndemo\nother\n");
  auto edit = [&] { write_file(profile, read_file(profile) + "edit\n"); };
  if (c.edit == Edit::kAfterInstalls) edit();

  const char *order[] = {c.demo_first ? "demo" : "other", c.demo_first ? "other" : "demo"};
  RunResult preview = run_quarvel({"uninstall", "--dry-run", order[0]}, env());
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find(" " + profile + c.first_preview), std::string::npos)
      << preview.out;
  RunResult removed = remove(order[0]);
  EXPECT_NE(removed.out.find(profile + c.first_says), std::string::npos) << removed.out;
  if (c.edit == Edit::kBetweenRemovals) edit();
  remove(order[1]);

  EXPECT_EQ(read_file(profile), c.profile);
  std::vector<std::string> names{"profile"};
  for (const auto &[suffix, bytes] : c.beside) {
    names.push_back("profile" + suffix);
    EXPECT_EQ(read_file(profile + suffix), bytes) << suffix;
  }
  EXPECT_EQ(list_dir(watched_), names);
}

const char kHandedOver[] =
    ": product other changed it since, and puts its original back when it is removed.\n";
const char kPassPreview[] = " (product other changed it since, and takes its original)\n";
const char kRestorePreview[] = "\n";
const char kRestored[] = ": it is as it was before the product was installed.\n";

INSTANTIATE_TEST_SUITE_P(
    BothOrders, TrackTwoInstallers,
    ::testing::Values(
        TwoInstallers{"FirstInstalledGoesFirst", true, Edit::kNone, kHandedOver, kPassPreview,
                      "mine\n", {}},
        TwoInstallers{"LastInstalledGoesFirst", false, Edit::kNone, kRestored, kRestorePreview, "mine\n",
                      {}},
        // The user's edit stays; what the user had before either install
        // is beside it.
        TwoInstallers{"FirstGoesFirstUserEditsBetween", true, Edit::kBetweenRemovals,
                      kHandedOver, kPassPreview, "mine\ndemo\nother\nedit\n",
                      {{".quarvel-orig", "mine\n"}}},
        TwoInstallers{"LastGoesFirstUserEditsBetween", false, Edit::kBetweenRemovals, kRestored,
                      kRestorePreview, "mine\ndemo\nedit\n", {{".quarvel-orig", "mine\n"}}},
        TwoInstallers{"FirstGoesFirstUserEditedBefore", true, Edit::kAfterInstalls, kHandedOver,
                      kPassPreview, "mine\ndemo\nother\nedit\n", {{".quarvel-orig", "mine\n"}}},
        // Each removal finds the user's edit and puts its own original
        // beside: the later's (the user's with demo's line), then the user's.
        TwoInstallers{"LastGoesFirstUserEditedBefore", false, Edit::kAfterInstalls,
                      ": changed since the product was installed; its original is beside it as ",
                      " (changed since it was installed: the original goes beside it as ",
                      "mine\ndemo\nother\nedit\n",
                      {{".quarvel-orig", "mine\ndemo\n"}, {".quarvel-orig.2", "mine\n"}}}),
    [](const ::testing::TestParamInfo<TwoInstallers> &param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
