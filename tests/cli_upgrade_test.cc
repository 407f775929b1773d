// A product through its upgrades, run for real in a temporary HOME: a
// component's new version, items that the user's earlier install left and
// the product takes over, and what a removal deletes that had changed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

class CliUpgrade : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app";
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    return options;
  }
  RunResult sh(const std::string &script) const { return run_shell_script(script, env()); }
  std::string root_;
};

// The default component's version is the one that list prints; show prints
// every component's. A component that does not exist is said to be missing
// and nothing is written.
TEST_F(CliUpgrade, SetVersionChangesWhatListAndShowPrint) {
  RunResult r = sh(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel component add demo docs 1.0
quarvel component set-version demo base 2.0.1
)sh");
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult list = run_quarvel({"list"});
  EXPECT_EQ(list.out, "PRODUCT  VERSION  ITEMS  ROOT\ndemo     2.0.1        0  " + root_ + "\n");
  json shown = json::parse(run_quarvel({"show", "demo", "--json"}).out);
  ASSERT_EQ(shown["components"].size(), 2u) << shown.dump();
  for (const json &c : shown["components"])
    EXPECT_EQ(c["version"], c["name"] == "base" ? "2.0.1" : "1.0") << c.dump();
  RunResult text = run_quarvel({"show", "demo"});
  EXPECT_NE(text.out.find("2.0.1"), std::string::npos) << text.out;

  std::string before = read_file(root_ + "/.manifest/demo.xml");
  RunResult missing = run_quarvel({"component", "set-version", "demo", "nothing", "3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nothing"), std::string::npos) << missing.err;
  EXPECT_EQ(read_file(root_ + "/.manifest/demo.xml"), before);
}

// Version 1 was unpacked by hand; version 2, tracked over it, finds its
// files there and records them as the user's, which the removal would put
// back as they were. Registering them again makes them the product's, each said once,
// and the removal then takes everything of the product; --preexisting
// still marks an item as the user's.
TEST_F(CliUpgrade, RegisterAdoptsWhatAnUntrackedInstallLeft) {
  RunResult r = sh(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
mkdir -p "$ROOT/share/doc"
echo v1 >"$ROOT/share/doc/a"
echo mine >"$ROOT/profile"
quarvel track demo base files -- sh -c 'echo v2 >"$ROOT/share/doc/a"; echo v2 >"$ROOT/share/doc/b"'
)sh");
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult files = run_quarvel({"files", "demo"});
  // Its original (version 1) is kept, as it was there before the run.
  ASSERT_NE(files.out.find(root_ + "/share/doc/a\tpreexisting,original\n"), std::string::npos)
      << files.out;

  RunOptions in_root = env();
  in_root.input = root_ + "/share\n" + root_ + "/share/doc\n" + root_ + "/share/doc/a\n" +
                  root_ + "/share/doc/b\n" + root_ + "/share/doc/a\n";
  RunResult adopt = run_quarvel({"register", "demo", "base", "files"}, in_root);
  EXPECT_EQ(adopt.status, 0) << adopt.err;
  // The directories that hold the user's file were recorded as the user's
  // with it, and are taken over with it.
  std::string taken;
  for (const char *path : {"/share", "/share/doc", "/share/doc/a"})
    taken += "quarvel: " + root_ + path +
             " was recorded as the user's: it is the product's now, and its removal deletes "
             "it\n";
  EXPECT_EQ(adopt.err, taken);
  RunResult mine = run_quarvel({"register", "--preexisting", "demo", "base", "files",
                                root_ + "/profile"});
  EXPECT_EQ(mine.status, 0) << mine.err;
  EXPECT_EQ(mine.err, "");
  files = run_quarvel({"files", "demo"});
  EXPECT_NE(files.out.find(root_ + "/share/doc/a\n"), std::string::npos) << files.out;
  EXPECT_NE(files.out.find(root_ + "/profile\tpreexisting\n"), std::string::npos) << files.out;

  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(list_tree(root_), std::vector<std::string>({"profile"}));
  EXPECT_EQ(read_file(root_ + "/profile"), "mine\n");
}

// Five of the product's files were edited after they were recorded, one
// is as installed, and two are configuration files (one edited, one not).
// The removal deletes the edited files all the same and ends by counting
// them and naming the first three; an edited configuration file is kept as
// before and not counted, an unchanged one goes silently. The preview
// marks each edited file. A component's removal says it in the singular.
TEST_F(CliUpgrade, ARemovalNamesTheChangedFilesItDeleted) {
  const char *build = R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel component add demo extra 1.0
quarvel option add demo base files
quarvel option add demo extra files
mkdir -p "$ROOT/a" "$ROOT/b"
for f in a/1 a/2 b/3 b/4 b/5 b/same; do echo installed >"$ROOT/$f"; done
echo installed >"$ROOT/edited.conf"
echo installed >"$ROOT/same.conf"
echo installed >"$ROOT/extra"
quarvel register demo base files "$ROOT/a" "$ROOT/b" "$ROOT"/a/* "$ROOT"/b/*
quarvel register --config demo base files "$ROOT/edited.conf" "$ROOT/same.conf"
quarvel register demo extra files "$ROOT/extra"
for f in a/1 a/2 b/3 b/4 b/5 edited.conf extra; do echo edited >>"$ROOT/$f"; done
)sh";
  ASSERT_EQ(sh(build).status, 0);

  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo", "extra"});
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("delete  " + root_ + "/extra (changed since it was recorded)\n"),
            std::string::npos)
      << preview.out;
  RunResult component = run_uninstaller({"demo", "extra"});
  EXPECT_EQ(component.status, 0) << component.err;
  EXPECT_EQ(component.out, "Product: \nInstalled in " + root_ +
                               "\nComponent extra has been successfully uninstalled.\n"
                               "Deleted 1 file that had changed since it was recorded: " +
                               root_ + "/extra\n");

  preview = run_quarvel({"uninstall", "--dry-run", "--json", "demo"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  std::vector<std::string> marked, plain;
  const json steps = json::parse(preview.out)["steps"];
  for (const json &step : steps)
    if (step["action"] == "delete")
      (step.contains("reason") ? marked : plain).push_back(step["path"]);
  std::sort(marked.begin(), marked.end());
  EXPECT_EQ(marked, std::vector<std::string>({root_ + "/a/1", root_ + "/a/2", root_ + "/b/3",
                                              root_ + "/b/4", root_ + "/b/5"}));
  EXPECT_EQ(plain.size(), 2u);  // b/same and same.conf

  RunResult removal = run_quarvel({"uninstall", "demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_NE(removal.out.find("Kept " + root_ + "/edited.conf: a configuration file"),
            std::string::npos)
      << removal.out;
  std::string last = "Deleted 5 files that had changed since they were recorded: " + root_ +
                     "/a/1, " + root_ + "/a/2, " + root_ + "/b/3 and 2 more\n";
  ASSERT_GE(removal.out.size(), last.size());
  EXPECT_EQ(removal.out.substr(removal.out.size() - last.size()), last) << removal.out;
  EXPECT_FALSE(exists(root_ + "/a/1"));
  EXPECT_TRUE(exists(root_ + "/edited.conf"));

  // The same from zubo_uninstall, in German, with the edited file of the
  // other component too this time.
  ASSERT_EQ(sh(build).status, 0);
  install_german_catalog(home());
  RunOptions german = env();
  german.env["LC_ALL"] = "C.UTF-8";
  german.env["LANGUAGE"] = "de";
  RunResult translated = run_uninstaller({"demo"}, german);
  EXPECT_EQ(translated.status, 0) << translated.err;
  EXPECT_NE(translated.out.find("6 Dateien gelöscht, die sich seit ihrer Aufzeichnung geändert "
                                "hatten: " + root_ + "/a/1, " + root_ + "/a/2, " + root_ +
                                "/b/3 und 3 weitere\n"),
            std::string::npos)
      << translated.out;
}

}  // namespace

// What a removal reads to find the changed files it deletes. A file keeps
// its stamp (size and time) when it is registered; one whose stamp is
// still the recorded one is not read again, so an edit that kept both
// (written back with its old time) goes unnamed, while a file without a
// stamp is read: one registered with a time not older than the moment it
// was read (a write in the same clock tick would keep its time), and every
// file of a manifest written before stamps.
struct StampCase {
  const char *name;
  const char *when;     // the file's time, for touch -d
  bool strip;           // the manifest's stamps taken out
  bool stamped;         // a stamp is recorded
  bool named;           // the removal names the file
};

class CliStamps : public CliUpgrade, public ::testing::WithParamInterface<StampCase> {};

TEST_P(CliStamps, TheRecordedStampDecidesWhatIsReadAgain) {
  const StampCase &c = GetParam();
  RunOptions options = env();
  options.env["WHEN"] = c.when;
  RunResult made = run_shell_script(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
printf 'v1\n' >"$ROOT/f"
touch -d "$WHEN" "$ROOT/f"
quarvel register demo base files "$ROOT/f"
)sh",
                                    options);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string manifest = root_ + "/.manifest/demo.xml";
  EXPECT_EQ(read_file(manifest).find(" stamp=\"") != std::string::npos, c.stamped)
      << read_file(manifest);
  RunResult edited = run_shell_script(R"sh(
printf 'v2\n' >"$ROOT/f"
touch -d "$WHEN" "$ROOT/f"
)sh",
                                      options);
  ASSERT_EQ(edited.status, 0) << edited.err;
  if (c.strip) write_file(manifest, without_stamps(read_file(manifest)));

  const std::string mark = "delete  " + root_ + "/f (changed since it was recorded)\n";
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"});
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.out.find(mark) != std::string::npos, c.named) << preview.out;
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  const std::string line =
      "Deleted 1 file that had changed since it was recorded: " + root_ + "/f\n";
  EXPECT_EQ(removal.out.find(line) != std::string::npos, c.named) << removal.out;
  EXPECT_EQ(removal.out.find("Deleted"), c.named ? removal.out.find(line) : std::string::npos)
      << removal.out;
  EXPECT_FALSE(exists(root_ + "/f"));
}

std::string in_an_hour() {
  time_t later = time(nullptr) + 3600;
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.5 UTC", gmtime(&later));
  return text;
}

const std::string kInAnHour = in_an_hour();

INSTANTIATE_TEST_SUITE_P(
    Ways, CliStamps,
    ::testing::Values(StampCase{"StampKept", "2020-01-01 00:00:00.5 UTC", false, true, false},
                      StampCase{"ManifestWithoutStamps", "2020-01-01 00:00:00.5 UTC", true, true,
                                true},
                      StampCase{"TimeNotOlderThanTheReading", kInAnHour.c_str(), false, false,
                                true}),
    [](const ::testing::TestParamInfo<StampCase> &row) { return std::string(row.param.name); });

// A product whose files are as they were recorded ends its removal
// without the line, whether the files have stamps or are read.
TEST_F(CliUpgrade, AnUnchangedProductPrintsNoChangedFileLine) {
  RunResult made = sh(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
mkdir -p "$ROOT/d"
for f in a b d/c; do echo installed >"$ROOT/$f"; done
touch -d '2020-01-01 00:00:00.5 UTC' "$ROOT/a" "$ROOT/b"
quarvel register demo base files "$ROOT/d" "$ROOT/a" "$ROOT/b" "$ROOT/d/c"
)sh");
  ASSERT_EQ(made.status, 0) << made.err;
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"});
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.out.find("changed since"), std::string::npos) << preview.out;
  RunResult removal = run_uninstaller({"demo"});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(removal.out, "Product: \nInstalled in " + root_ +
                             "\ndemo has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_ + "/d/c"));
}

// A tracked run's files keep the stamp that its workers took as they read
// them, as registered ones do.
TEST_F(CliUpgrade, ATrackedFileKeepsItsStamp) {
  RunResult r = sh(R"sh(
quarvel create demo "$ROOT"
quarvel component add demo base 1.0
quarvel option add demo base files
quarvel track demo base files -- sh -c 'printf v1 >"$ROOT/f"; touch -d "2020-01-01 00:00:00.5 UTC" "$ROOT/f"'
)sh");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string xml = read_file(root_ + "/.manifest/demo.xml");
  EXPECT_NE(xml.find(" stamp=\"2:1577836800.500000000\">f</file>"), std::string::npos) << xml;
}
