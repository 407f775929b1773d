// The directories that creating a product made above its root, once
// another product's root lies in them too, through the real binaries: a
// later create finds them there and does not record them, so the record
// passes to it when the product that made them goes, and nothing that no
// user made is left once both are removed, whichever goes first.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

struct SharedCase {
  const char *label;
  const char *a_root;  // below the home; A is created first
  const char *b_root;  // below the home; B is created next
  // Below the home: a directory of the user's made between the two
  // creations ("dir"), or a link of the user's to the directory "elsewhere"
  // ("link -> elsewhere"); none for "".
  const char *users;
  const char *added;  // below the home: a file the user puts there once both exist
  bool a_first;       // A is removed first, else B
  // What B's manifest names as its outermost made directory once A went
  // first (below the home; "" for none).
  const char *b_made;
  std::vector<std::string> left;  // what stays below the home, ".zubo" aside
  friend void PrintTo(const SharedCase &c, std::ostream *os) { *os << c.label; }
};

class SharedParents : public TempHome, public ::testing::WithParamInterface<SharedCase> {
 protected:
  std::string at(const char *below) const { return home() + "/" + below; }
  // The value of the product element's "made_parents" in the manifest of
  // `name` in `root`, or "" when it has none.
  static std::string made_parents(const std::string &root, const std::string &name) {
    std::string text = read_file(root + "/.manifest/" + name + ".xml");
    const std::string key = " made_parents=\"";
    size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    return text.substr(at, text.find('"', at) - at);
  }
  void create(const std::string &name, const std::string &root) {
    RunResult r = run_quarvel({"create", name, root});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_quarvel({"component", "add", name, "base", "1.0"}).status, 0);
  }
  void remove(const std::string &name) {
    RunResult r = run_uninstaller({name});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(name + " has been successfully uninstalled.\n"), std::string::npos)
        << r.out;
  }
};

TEST_P(SharedParents, NoneIsLeftThatNoUserMade) {
  const SharedCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(create("A", at(c.a_root)));
  std::string users = c.users;
  size_t arrow = users.find(" -> ");
  if (arrow != std::string::npos) {
    make_dirs(at(users.substr(arrow + 4).c_str()));
    ASSERT_EQ(symlink(at(users.substr(arrow + 4).c_str()).c_str(),
                      at(users.substr(0, arrow).c_str()).c_str()),
              0);
  } else if (!users.empty()) {
    make_dirs(at(c.users));
  }
  ASSERT_NO_FATAL_FAILURE(create("B", at(c.b_root)));
  std::string b_made_before = made_parents(at(c.b_root), "B");
  if (c.added != nullptr) write_file(at(c.added), "the user's\n");

  if (c.a_first) {
    ASSERT_NO_FATAL_FAILURE(remove("A"));
    EXPECT_EQ(made_parents(at(c.b_root), "B"), c.b_made[0] ? at(c.b_made) : std::string())
        << "before: " << b_made_before;
    ASSERT_NO_FATAL_FAILURE(remove("B"));
  } else {
    ASSERT_NO_FATAL_FAILURE(remove("B"));
    ASSERT_NO_FATAL_FAILURE(remove("A"));
  }
  EXPECT_EQ(list_tree(home(), {".zubo"}), c.left);
}

// A record that a product took is its own: when it has to keep the
// directory in turn, the record passes on to the next product in it.
TEST_F(SharedParents, PassesOnToTheLastProductInIt) {
  ASSERT_NO_FATAL_FAILURE(create("A", at("apps/a")));
  ASSERT_NO_FATAL_FAILURE(create("B", at("apps/b")));
  ASSERT_NO_FATAL_FAILURE(create("C", at("apps/c")));
  ASSERT_NO_FATAL_FAILURE(remove("A"));
  ASSERT_NO_FATAL_FAILURE(remove("B"));
  EXPECT_EQ(made_parents(at("apps/c"), "C"), at("apps"));
  ASSERT_NO_FATAL_FAILURE(remove("C"));
  EXPECT_EQ(list_tree(home(), {".zubo"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SharedParents,
    ::testing::Values(
        SharedCase{"A then B", "apps/a", "apps/b", "", nullptr, true, "apps", {}},
        SharedCase{"B then A", "apps/a", "apps/b", "", nullptr, false, "", {}},
        // B's own made directory stays its own; the user's "apps" is not.
        SharedCase{"B's root elsewhere",
                   "apps/a",
                   "other/b",
                   "",
                   "apps/notes.txt",
                   true,
                   "other",
                   {"apps", "apps/notes.txt"}},
        SharedCase{"the user's file, A then B",
                   "apps/a",
                   "apps/b",
                   "",
                   "apps/notes.txt",
                   true,
                   "apps",
                   {"apps", "apps/notes.txt"}},
        SharedCase{"the user's file, B then A",
                   "apps/a",
                   "apps/b",
                   "",
                   "apps/notes.txt",
                   false,
                   "",
                   {"apps", "apps/notes.txt"}},
        // A made "apps" and "apps/x", B made "apps/y": "apps" joins B's.
        SharedCase{"two levels up", "apps/x/a", "apps/y/b", "", nullptr, true, "apps", {}},
        SharedCase{"two levels, B in the middle one", "apps/x/a", "apps/x/b", "", nullptr, true,
                   "apps", {}},
        // Between "apps" and B's root lies a directory that neither made.
        SharedCase{"B in a directory of the user's",
                   "apps/a",
                   "apps/mine/b",
                   "apps/mine",
                   nullptr,
                   true,
                   "",
                   {"apps", "apps/mine"}},
        SharedCase{"B behind a link of the user's",
                   "apps/a",
                   "apps/link/b",
                   "apps/link -> elsewhere",
                   nullptr,
                   true,
                   "",
                   {"apps", "apps/link", "elsewhere"}}),
    PrintedName());

}  // namespace
