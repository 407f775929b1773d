// quarvel verify through the real binary: a product registered with quarvel
// itself, then changed on disk in each way that verify must see.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

// Registers a small tree on disk as a product, alters it, and compares the exit status and output
// of the verify command with what the alteration must give. SetUp builds and registers the tree
// before each test body, so the expected counts start from 11 items, 9 of them in component base.
// The tests then change files below root_ and verify the whole product or one component. Some
// tests register a product of their own, the last one large enough to check the order of many
// lines.
class CliVerify : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/root";
    make_dirs(root_ + "/bin");
    make_dirs(root_ + "/share/data");
    write_file(root_ + "/bin/content", "original\n", 0755);
    write_file(root_ + "/bin/moded", "same\n", 0755);
    write_file(root_ + "/bin/deleted", "gone soon\n");
    write_file(root_ + "/bin/replaced", "a file\n");
    ASSERT_EQ(symlink("content", (root_ + "/bin/link").c_str()), 0);
    write_gzip(root_ + "/share/notes.gz", "notes\n");
    // A plain open of a FIFO for reading waits for a writer, and none comes here, so a check that
    // tried to read it would hang.
    ASSERT_EQ(mkfifo((root_ + "/share/pipe").c_str(), 0640), 0);
    RunOptions options;
    options.env["ROOT"] = root_;
    // base gets the eight paths that find prints (bin, its five entries, notes.gz and pipe) and
    // the script, nine items; extra gets share and share/data, which makes 11. The order of the
    // two components matters to the tests that compare whole listings.
    RunResult r = run_shell_script(R"(
quarvel create prod "$ROOT"
quarvel component add prod base 1
quarvel component add prod extra 1
quarvel option add prod base files
quarvel option add prod extra data
cd "$ROOT" && find bin share/notes.gz share/pipe | sort | quarvel register --mode prod base files
quarvel register --mode prod extra data "$ROOT/share" "$ROOT/share/data"
echo 'echo bye' | quarvel script add prod base post-uninstall bye -
)",
                                   options);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string root_;
};

TEST_F(CliVerify, AnUnchangedProductPrintsOnlyTheSummary) {
  RunResult r = run_quarvel({"verify", "prod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "11 items checked, 0 changed, 0 missing\n");
  EXPECT_EQ(r.err, "");
  // A compressed file compares by its content: packed again differently,
  // it still matches.
  ASSERT_EQ(system(("printf 'notes\\n' | gzip -1 -n > '" + root_ + "/share/notes.gz'").c_str()),
            0);
  r = run_quarvel({"verify", "prod"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// The summary counts in the plural forms of the user's language, each
// part by its own number: one item, many items.
struct SummaryCase {
  const char *language;  // LANGUAGE, with that catalog installed; "" for none
  bool one;              // the product of one changed file, else "prod" with one missing
  const char *summary;
};

void PrintTo(const SummaryCase &c, std::ostream *os) {
  *os << (c.language[0] != '\0' ? c.language : "en") << (c.one ? " one" : " many");
}

// CliVerify already is a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class CliVerifySummary : public CliVerify, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(CliVerifySummary, CountsInThePluralFormsOfTheLanguage) {
  const SummaryCase &c = GetParam();
  RunOptions options;
  options.env["ROOT"] = dir() + "/one";
  // gettext ignores LANGUAGE under the plain C locale; C.UTF-8 lets it count and can carry the
  // accented letters.
  options.env["LC_ALL"] = "C.UTF-8";
  if (c.language[0] != '\0') {
    std::string catalogs = home() + "/.zubo/installed/locale/" + c.language + "/LC_MESSAGES";
    make_dirs(catalogs);
    write_file(catalogs + "/zubo-uninstall.mo",
               read_file(std::string(QUARVEL_LOCALE_DIR) + "/" + c.language +
                         "/LC_MESSAGES/zubo-uninstall.mo"));
    options.env["LANGUAGE"] = c.language;
  }
  std::string product = "prod";
  if (c.one) {
    product = "one";
    RunResult made = run_shell_script(R"(
mkdir "$ROOT" && echo one >"$ROOT/file"
quarvel create one "$ROOT"
quarvel component add one base 1
quarvel option add one base files
quarvel register one base files "$ROOT/file"
echo changed >"$ROOT/file"
)",
                                      options);
    ASSERT_EQ(made.status, 0) << made.err;
  } else {
    // This also alters the directory bin, but a directory's list of names is not compared: 0
    // changed, 1 missing.
    ASSERT_EQ(unlink((root_ + "/bin/deleted").c_str()), 0);
  }
  RunResult r = run_quarvel({"verify", product}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  // The leading line break demands that the summary start a line of its own, after at least one
  // line of differences.
  EXPECT_NE(r.out.find(std::string("\n") + c.summary + "\n"), std::string::npos) << r.out;
}

// French uses the singular for 0 as well as 1 (0 manquant, 1 manquant), while German takes the
// plural for 0 (0 fehlen) and the singular for 1 (1 fehlt), so one shared rule for both would fail
// here.
INSTANTIATE_TEST_SUITE_P(
    Languages, CliVerifySummary,
    ::testing::Values(SummaryCase{"", true, "1 item checked, 1 changed, 0 missing"},
                      SummaryCase{"", false, "11 items checked, 0 changed, 1 missing"},
                      SummaryCase{"de", true, "1 Element geprüft, 1 geändert, 0 fehlen"},
                      SummaryCase{"de", false, "11 Elemente geprüft, 0 geändert, 1 fehlt"},
                      SummaryCase{"fr", true, "1 élément vérifié, 1 modifié, 0 manquant"},
                      SummaryCase{"fr", false, "11 éléments vérifiés, 0 modifié, 1 manquant"}));

TEST_F(CliVerify, EachKindOfChangeHasItsFlag) {
  write_file(root_ + "/bin/content", "changed\n", 0755);
  ASSERT_EQ(chmod((root_ + "/bin/moded").c_str(), 0700), 0);
  ASSERT_EQ(unlink((root_ + "/bin/link").c_str()), 0);
  ASSERT_EQ(symlink("moded", (root_ + "/bin/link").c_str()), 0);
  ASSERT_EQ(unlink((root_ + "/bin/deleted").c_str()), 0);
  // The same name comes back as a directory; a changed type shows as F alone, without mode or
  // digest flags.
  ASSERT_EQ(unlink((root_ + "/bin/replaced").c_str()), 0);
  make_dirs(root_ + "/bin/replaced");
  ASSERT_EQ(chmod((root_ + "/share/data").c_str(), 0700), 0);
  write_gzip(root_ + "/share/notes.gz", "other notes\n");
  ASSERT_EQ(unlink((root_ + "/.manifest/scripts/bye.sh").c_str()), 0);

  RunResult r = run_quarvel({"verify", "prod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // Walk order: extra (created last, so first), then base's own script and
  // its option's entries in the order registered.
  EXPECT_EQ(r.out, ".M...    " + root_ + "/share/data\n" +
                       "missing  " + root_ + "/.manifest/scripts/bye.sh\n" +
                       "..5..    " + root_ + "/bin/content\n" +
                       "missing  " + root_ + "/bin/deleted\n" +
                       "....L    " + root_ + "/bin/link\n" +
                       ".M...    " + root_ + "/bin/moded\n" +
                       "F....    " + root_ + "/bin/replaced\n" +
                       "..5..    " + root_ + "/share/notes.gz\n" +
                       "11 items checked, 6 changed, 2 missing\n");

  // Naming the component leaves out extra's two items, and share/data's mode change with them: 11
  // - 2 = 9 checked, 6 - 1 = 5 changed. Both missing items belong to base.
  RunResult j = run_quarvel({"verify", "prod", "base", "--json"});
  EXPECT_EQ(j.status, 1);
  json report = json::parse(j.out);
  EXPECT_EQ(report["product"], "prod");
  EXPECT_EQ(report["checked"], 9);
  EXPECT_EQ(report["changed"], 5);
  EXPECT_EQ(report["missing"], 2);
  ASSERT_EQ(report["differences"].size(), 7u);
  // The script belongs to the component itself, so its option is null.
  EXPECT_EQ(report["differences"][0], json({{"path", root_ + "/.manifest/scripts/bye.sh"},
                                            {"flags", "missing"},
                                            {"component", "base"},
                                            {"option", nullptr}}));
  EXPECT_EQ(report["differences"][1], json({{"path", root_ + "/bin/content"},
                                            {"flags", "..5.."},
                                            {"component", "base"},
                                            {"option", "files"}}));
}

TEST_F(CliVerify, ContentAndModeTogetherShowBothFlags) {
  write_file(root_ + "/bin/content", "changed\n", 0600);
  RunResult r = run_quarvel({"verify", "prod", "base"});
  EXPECT_EQ(r.status, 1);
  // bin/link points to content yet is not listed: a link is compared by the target it names, not
  // by what that file holds.
  EXPECT_EQ(r.out, ".M5..    " + root_ + "/bin/content\n" +
                       "9 items checked, 1 changed, 0 missing\n");
}

// The data holds a zero byte, so the string needs an explicit length: 12 takes in the four escaped
// bytes, the seven letters and the literal's closing zero. The file counts as changed, and the
// reason goes to standard error.
TEST_F(CliVerify, ADigestThatCannotBeComputedShowsAQuestionMark) {
  // The gzip signature followed by damaged data: no digest can be had, as
  // registration would have found too.
  write_file(root_ + "/bin/content", std::string("\x1f\x8b\x08\x00garbage", 12), 0755);
  RunResult r = run_quarvel({"verify", "prod", "base"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "..?..    " + root_ + "/bin/content\n" +
                       "9 items checked, 1 changed, 0 missing\n");
  EXPECT_NE(r.err.find(root_ + "/bin/content"), std::string::npos) << r.err;
}

TEST_F(CliVerify, DevicesCompareTheirTypeAndNumbers) {
  std::string device = root_ + "/dev-null";
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
  ASSERT_EQ(run_quarvel({"register", "prod", "base", "files", device}).status, 0);
  EXPECT_EQ(run_quarvel({"verify", "prod", "base"}).status, 0);
  // mknod fails on an existing name, so the old node goes first. The new one differs only in its
  // minor number, 5 instead of 3, which must give D alone.
  ASSERT_EQ(unlink(device.c_str()), 0);
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
  RunResult r = run_quarvel({"verify", "prod", "base"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "...D.    " + device + "\n" + "10 items checked, 1 changed, 0 missing\n");
}

// An error exits with 1 just as a found difference does; the empty standard output and the message
// tell them apart.
TEST_F(CliVerify, AnUnknownComponentOrProductIsAnError) {
  RunResult r = run_quarvel({"verify", "prod", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarvel: product prod has no component nope\n");
  EXPECT_EQ(run_quarvel({"verify", "other"}).status, 1);
}

}  // namespace

namespace {

// Many files, checked on several threads: the lines still come in walk
// order, and what the library says about a file that cannot be read comes
// just before that file's line, as it would from one thread.
TEST_F(CliVerify, ManyItemsAreReportedInWalkOrderWithTheirMessages) {
  const std::string many = dir() + "/many";
  make_dirs(many);
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i) {
    char name[32];
    // The padding makes the order of sort the order of the numbers; without it f10 would come
    // before f2.
    snprintf(name, sizeof name, "/f%03d", i);
    paths.push_back(many + name);
    write_file(paths.back(), "content " + std::to_string(i) + "\n");
  }
  RunOptions options;
  options.env["MANY"] = many;
  RunResult r = run_shell_script(R"(
quarvel create many "$MANY"
quarvel component add many base 1
quarvel option add many base files
find "$MANY" -name 'f*' | sort | quarvel register many base files
)",
                                 options);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string expected;
  size_t changed = 0;
  // The first rule picks 57 files (3, 10, ... 395) and the second 8 (11, 61, ... 361). File 311
  // meets both and is handled by the first, so 57 + 8 - 1 = 64 files count as changed, 7 of them
  // unreadable.
  for (int i = 0; i < 400; ++i) {
    if (i % 7 == 3 || i % 50 == 11) ++changed;
    if (i % 7 == 3) {
      write_file(paths[i], "changed\n");
      expected += "..5..    " + paths[i] + "\n";
    } else if (i % 50 == 11) {
      write_file(paths[i], std::string("\x1f\x8b\x08\x00garbage", 12));
      expected += "quarvel: gzread: " + paths[i] + ": ";
      // Appended as a char, since an empty C string would add nothing. The zero byte marks where
      // the comparison of this line stops.
      expected += '\0';  // the reason, whatever zlib words it
      expected += '\n';
      expected += "..?..    " + paths[i] + "\n";
    }
  }
  // Joining the streams in the shell keeps messages and report lines in the order written, which
  // two separate captures would lose.
  r = run_shell_script("quarvel verify many 2>&1", options);
  EXPECT_EQ(r.status, 1);
  // Compare line by line, taking zlib's reason as it comes.
  std::vector<std::string> got_lines, want_lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    got_lines.push_back(r.out.substr(at, end - at));
  for (size_t at = 0, end; (end = expected.find('\n', at)) != std::string::npos; at = end + 1)
    want_lines.push_back(expected.substr(at, end - at));
  // 57 single lines and 7 pairs make 71, and the summary is the 72nd. Stopping on a mismatch keeps
  // the indexing below in range.
  ASSERT_EQ(got_lines.size(), want_lines.size() + 1) << r.out;
  for (size_t i = 0; i < want_lines.size(); ++i) {
    size_t any = want_lines[i].find('\0');
    if (any == std::string::npos)
      EXPECT_EQ(got_lines[i], want_lines[i]) << "line " << i;
    else
      EXPECT_EQ(got_lines[i].substr(0, any), want_lines[i].substr(0, any)) << "line " << i;
  }
  EXPECT_EQ(got_lines.back(),
            "400 items checked, " + std::to_string(changed) + " changed, 0 missing");
}

}  // namespace
