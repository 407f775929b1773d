// quarvel register through the real binary: thousands of paths from
// standard input, what it cannot record, the marks for the user's items
// and for configuration files through to the removal, and many files'
// digests, hashed on every core, in the order given.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_build_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

TEST_F(CliBuild, RegisterTakesThousandsOfPathsFromStandardInputInOneCall) {
  make_demo();
  make_dirs(root_ + "/data");
  std::string input, expected_last;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "data/f" + std::to_string(i);
    write_file(root_ + "/" + name, std::to_string(i));
    // Absolute and relative to the current directory, with a blank line
    // between that means nothing.
    input += (i % 2 == 0 ? root_ + "/" + name : name) + "\n";
    if (i == 1500) input += "\n";
  }
  RunOptions options;
  options.cwd = root_;
  options.input = input;
  RunResult r = run_quarvel({"register", "demo", "base", "program"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  json files = files_json("demo");
  ASSERT_EQ(files["entries"].size(), 3000u);
  for (int i : {0, 1, 1499, 1500, 2999})
    EXPECT_EQ(files["entries"][i]["path"], root_ + "/data/f" + std::to_string(i));
  // Stored relative to the root, as registration stores paths below it.
  EXPECT_NE(read_file(manifest()).find(">data/f2999</file>"), std::string::npos);
}

TEST_F(CliBuild, RegisterReportsWhatItCannotRecordAndSavesTheRest) {
  make_demo();
  write_file(root_ + "/kept", "x");
  ASSERT_TRUE(make_socket(dir() + "/sock"));
  RunResult r = run_quarvel(
      {"register", "demo", "base", "program", root_ + "/kept", root_ + "/gone", dir() + "/sock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel: cannot register " + root_ +
                       "/gone: No such file or directory\n"
                       "quarvel: cannot register " +
                       dir() + "/sock: a socket is not an item that can be recorded\n");
  EXPECT_EQ(entry_lines(files_json("demo")),
            (std::vector<std::string>{"base program file " + root_ + "/kept"}));
}

// An installer that changed a file the user had (and did not make it)
// says so: the mark is recorded, shown, and the removal keeps the file.
TEST_F(CliBuild, RegisterMarksTheUsersItemsAndTheRemovalKeepsThem) {
  RunResult r = run_shell_script(R"sh(
mkdir -p "$ROOT/etc"
echo mine >"$ROOT/etc/profile"
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
echo 'PATH=$PATH:/opt/demo' >>"$ROOT/etc/profile"
echo tool >"$ROOT/tool"
quarvel register --preexisting demo base files "$ROOT/etc/profile"
quarvel register demo base files "$ROOT/tool"
)sh",
                                 env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(manifest()).find("preexisting=\"yes\">etc/profile</file>"),
            std::string::npos);
  RunResult files = run_quarvel({"files", "demo"});
  EXPECT_EQ(files.out, "base\tfiles\tfile\t" + root_ + "/etc/profile\tpreexisting\n" +
                           "base\tfiles\tfile\t" + root_ + "/tool\n");
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(read_file(root_ + "/etc/profile"), "mine\nPATH=$PATH:/opt/demo\n");
  EXPECT_FALSE(exists(root_ + "/tool"));
}

// Configuration files: one the user edited stays on removal and is said
// to, one left as installed goes; verify lists the edited one apart and
// does not fail for it; the preview says what the removal will do.
TEST_F(CliBuild, AChangedConfigurationFileIsKeptAndAnUnchangedOneGoes) {
  RunResult r = run_shell_script(R"sh(
mkdir -p "$ROOT/etc"
echo 'colour=blue' >"$ROOT/etc/edited.conf"
echo 'size=1' >"$ROOT/etc/same.conf"
echo 'plain' >"$ROOT/etc/plain"
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
quarvel register --config demo base files "$ROOT/etc/edited.conf" "$ROOT/etc/same.conf"
quarvel register demo base files "$ROOT/etc/plain" "$ROOT/etc"
echo 'colour=red' >"$ROOT/etc/edited.conf"
echo 'changed' >"$ROOT/etc/plain"
)sh",
                                 env());
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult files = run_quarvel({"files", "demo"});
  EXPECT_NE(files.out.find("file\t" + root_ + "/etc/same.conf\tconfig\n"), std::string::npos)
      << files.out;

  RunResult verify = run_quarvel({"verify", "demo"});
  EXPECT_EQ(verify.out,
            "..5..    " + root_ + "/etc/plain\n" + "..5..   c " + root_ + "/etc/edited.conf\n" +
                "4 items checked, 1 changed, 0 missing, 1 configuration file changed\n");
  EXPECT_EQ(verify.status, 1) << "the plain file's change counts";

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"});
  EXPECT_NE(preview.out.find("keep    " + root_ +
                             "/etc/edited.conf (a configuration file, "
                             "changed since it was installed)\n"),
            std::string::npos)
      << preview.out;
  EXPECT_NE(preview.out.find("delete  " + root_ + "/etc/same.conf\n"), std::string::npos);

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_NE(removal.out.find("Kept " + root_ +
                             "/etc/edited.conf: a configuration file, changed since it was "
                             "installed.\n"),
            std::string::npos)
      << removal.out;
  EXPECT_EQ(read_file(root_ + "/etc/edited.conf"), "colour=red\n");
  EXPECT_FALSE(exists(root_ + "/etc/same.conf"));
  EXPECT_FALSE(exists(root_ + "/etc/plain")) << "not configuration: it goes, changed or not";
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Registering many files hashes them on every core; what lands in the
// manifest is still each file's own digest, in the order the paths came.
TEST_F(CliBuild, ManyFilesGetTheirOwnDigestsInTheOrderGiven) {
  make_demo();
  RunResult made = run_shell_script(R"sh(
mkdir -p "$ROOT/data"
i=0
while [ $i -lt 300 ]; do
  # Sizes from empty to a few hundred KiB, so that the threads finish out
  # of order. Each begins with its name: random bytes begin with gzip's
  # two magic bytes in one file of 65,536 (one run in 220 here), and such
  # a file is read as a compressed one, never as md5sum reads it.
  size=$(( (i % 7) * 40000 + i ))
  { printf 'f%d ' $i; head -c $size /dev/urandom; } | head -c $size >"$ROOT/data/f$i"
  i=$((i + 1))
done
mkdir "$ROOT/data/sub"
ln -s f1 "$ROOT/data/link"
printf '\037\213not gzip\n' >"$ROOT/data/magic"
# Odd numbers downwards, then even ones upwards: not the order in which
# they were made, nor a listing's.
{ seq 299 -2 1; seq 0 2 298; } | sed "s|^|$ROOT/data/f|" >"$ROOT/../order"
tr '\n' '\0' <"$ROOT/../order" | xargs -0 md5sum >"$ROOT/../sums"
)sh",
                                    env());
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> order = lines(read_file(dir() + "/order"));
  ASSERT_EQ(order.size(), 300u);
  // A file that begins as gzip's do but is none has no digest to give: it
  // is recorded all the same, in its place, without one, and the reader's
  // complaint names it once.
  const std::string magic = root_ + "/data/magic";
  std::string input;
  for (size_t i = 0; i < order.size(); ++i) {
    input += order[i] + "\n";
    if (i == 150) input += root_ + "/data/sub\n" + magic + "\n" + root_ + "/data/link\n";
  }
  order.insert(order.begin() + 151, magic);
  RunOptions options = env();
  options.input = input;
  RunResult r = run_quarvel({"register", "demo", "base", "program"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("quarvel: gzread: " + magic + ": ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  std::map<std::string, std::string> expected;
  for (const std::string &line : lines(read_file(dir() + "/sums")))
    expected[line.substr(34)] = line.substr(0, 32);
  ASSERT_EQ(expected.size(), 300u);
  expected[magic] = "";
  // Every file element of the manifest, in its order: its digest and path.
  std::string xml = read_file(manifest());
  std::regex file_element("<file( md5=\"([0-9a-f]{32})\")?[^>]*>([^<]*)</file>");
  std::vector<std::string> files;
  for (std::sregex_iterator m(xml.begin(), xml.end(), file_element), end; m != end; ++m) {
    std::string path = root_ + "/" + (*m)[3].str();
    files.push_back(path);
    EXPECT_EQ((*m)[2].str(), expected[path]) << path << " in " << (*m)[0].str();
  }
  ASSERT_EQ(files.size(), order.size()) << r.err;
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], order[i]) << "at " << i;
}

}  // namespace
