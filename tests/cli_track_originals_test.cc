// What quarvel track keeps of the user's items that the installer changes,
// through the real binaries: each way an installer changes a user's file,
// followed by the real removal, which puts the user's original back; a
// file the user edited after the install; a watched directory on another
// file system; a file too large to keep; and
// the caches, logs and lock files that a program keeps while it runs.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_track_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class TrackOriginals : public CliTrack {
 protected:
  RunOptions env() const {
    RunOptions options = CliTrack::env();
    options.env["HOME"] = home();
    // The cache and state directories are the home's defaults here.
    options.env["XDG_CACHE_HOME"] = std::nullopt;
    options.env["XDG_STATE_HOME"] = std::nullopt;
    return options;
  }
  RunResult track(const std::vector<std::string> &args) const {
    return run_quarvel(track_args(args), env());
  }
  // `text` with $ROOT, $APPS, $SRC and $HOME as the fixture has them.
  std::string expand(std::string text) const {
    const std::pair<const char *, std::string> names[] = {
        {"$ROOT", root_}, {"$APPS", watched_}, {"$SRC", src_}, {"$HOME", home()}};
    for (const auto &[name, value] : names)
      for (size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, strlen(name), value);
    return text;
  }
};

struct RestoreCase {
  const char *label;
  const char *watch;    // the directory watched, as the shell names it
  const char *before;   // the user's, before the run
  const char *command;  // the installer
  const char *item;     // the user's item that the command changes
  const char *after;    // true once the product is removed
  // How the removal names the item, when not "Restored ITEM: ".
  const char *said = nullptr;
  friend void PrintTo(const RestoreCase &c, std::ostream *os) { *os << c.label; }
};

class TrackRestores : public TrackOriginals,
                      public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(TrackRestores, TheRemovalPutsTheUsersOriginalBack) {
  const RestoreCase &c = GetParam();
  RunResult before = run_shell_script(std::string("mkdir -p \"$APPS\"\n") + c.before, env());
  ASSERT_EQ(before.status, 0) << before.err;
  RunResult tracked =
      track({"--watch", expand(c.watch), "--", "sh", "-ec",
             std::string(c.command) + "mkdir -p \"$ROOT/bin\"\necho tool >\"$ROOT/bin/demo\"\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  std::string item = expand(c.item);
  // Named under the line that says it is kept as it was (deleted or not).
  size_t kept = tracked.err.find("it is kept as it was, and the uninstaller puts it back:\n");
  EXPECT_NE(kept, std::string::npos) << tracked.err;
  EXPECT_EQ(tracked.err.find("  " + item + "\n"), tracked.err.find('\n', kept) + 1)
      << tracked.err;
  // Nothing of the staging is left beside what the registry keeps.
  for (const std::string &name : list_dir(root_ + "/.manifest/originals"))
    EXPECT_EQ(name.find("staged"), std::string::npos) << name;
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  std::string said = c.said != nullptr ? expand(c.said) : "Restored " + item + ": ";
  EXPECT_NE(removed.out.find(said), std::string::npos) << removed.out;
  EXPECT_FALSE(exists(root_ + "/bin/demo"));
  RunResult after = run_shell_script(c.after, env());
  EXPECT_EQ(after.status, 0) << c.after << "\n" << after.err;
}

const char kChanged[] =
    "quarvel: 1 item was there before and the command changed it; it is kept as it was, and the "
    "uninstaller puts it back:\n  ";
const char kDeleted[] =
    "quarvel: the command deleted 1 item that was there before; it is kept as it was, and the "
    "uninstaller puts it back:\n  ";

INSTANTIATE_TEST_SUITE_P(
    Ways, TrackRestores,
    ::testing::Values(
        // An installer that puts its tool on the PATH.
        RestoreCase{"AppendedTo", "$HOME", "printf 'PATH=/usr/bin\\n' >\"$HOME/.profile\"\n",
                    "echo 'PATH=$PATH:/opt/demo/bin' >>\"$HOME/.profile\"\n",
                    "$HOME/.profile",
                    "test \"$(cat \"$HOME/.profile\")\" = PATH=/usr/bin\n"},
        // Its defaults written aside and renamed over the user's settings,
        // as install(1) does.
        RestoreCase{"ReplacedByRename", "$APPS",
                    "mkdir \"$APPS/app\"\necho mine >\"$APPS/app/settings.ini\"\n"
                    "chmod 640 \"$APPS/app/settings.ini\"\n",
                    "echo defaults >\"$APPS/app/.new\"\n"
                    "mv \"$APPS/app/.new\" \"$APPS/app/settings.ini\"\n",
                    "$APPS/app/settings.ini",
                    "test \"$(cat \"$APPS/app/settings.ini\")\" = mine\n"
                    "test \"$(stat -c %a \"$APPS/app/settings.ini\")\" = 640\n"},
        RestoreCase{"Chmodded", "$APPS", "echo mine >\"$APPS/notes\"\nchmod 644 \"$APPS/notes\"\n",
                    "chmod 600 \"$APPS/notes\"\n", "$APPS/notes",
                    "test \"$(stat -c %a \"$APPS/notes\")\" = 644\n"
                    "test \"$(cat \"$APPS/notes\")\" = mine\n"},
        RestoreCase{"Deleted", "$APPS", "echo mine >\"$APPS/old.desktop\"\n",
                    "rm \"$APPS/old.desktop\"\n", "$APPS/old.desktop",
                    "test \"$(cat \"$APPS/old.desktop\")\" = mine\n"},
        // Moved aside as a backup, nothing in its place: the user's item,
        // unchanged, goes back under its name, and no second copy stays.
        RestoreCase{"MovedAside", "$APPS",
                    "echo mine >\"$APPS/settings.ini\"\nchmod 640 \"$APPS/settings.ini\"\n",
                    "mv \"$APPS/settings.ini\" \"$APPS/settings.ini.old\"\n",
                    "$APPS/settings.ini",
                    "test \"$(cat \"$APPS/settings.ini\")\" = mine\n"
                    "test \"$(stat -c %a \"$APPS/settings.ini\")\" = 640\n"
                    "test ! -e \"$APPS/settings.ini.old\"\n"
                    "test -z \"$(ls \"$APPS\" | grep -v '^settings.ini$')\"\n",
                    "Moved back $APPS/settings.ini: the installer had moved it to "
                    "$APPS/settings.ini.old; it is as it was before the product was installed.\n"},
        // A link turned elsewhere gets its target back, an empty directory
        // removed comes back with its mode.
        RestoreCase{"LinkTurned", "$APPS", "ln -s mine \"$APPS/current\"\n",
                    "ln -sfn theirs \"$APPS/current\"\n", "$APPS/current",
                    "test \"$(readlink \"$APPS/current\")\" = mine\n"},
        RestoreCase{"DirectoryRemoved", "$APPS", "mkdir -m 750 \"$APPS/plugins\"\n",
                    "rmdir \"$APPS/plugins\"\n", "$APPS/plugins",
                    "test \"$(stat -c %a \"$APPS/plugins\")\" = 750\n"},
        // Changed again and again, by several processes: what comes back
        // is what the user had before the first change.
        RestoreCase{"ChangedOverAndOver", "$APPS", "echo mine >\"$APPS/rc\"\n",
                    "echo one >>\"$APPS/rc\"\nsh -c 'echo two >\"$APPS/rc\"'\n"
                    "chmod 600 \"$APPS/rc\"\nmv \"$APPS/rc\" \"$APPS/rc.x\"\n"
                    "echo three >\"$APPS/rc\"\n",
                    "$APPS/rc",
                    "test \"$(cat \"$APPS/rc\")\" = mine\n"
                    "test \"$(stat -c %a \"$APPS/rc\")\" = 644\n"}),
    PrintedName());

// A watched directory on another file system than the root: its items are
// copied into the root's bookkeeping all the same, and put back.
TEST_F(TrackOriginals, AWatchedDirectoryOnAnotherFileSystemIsKeptInTheRoot) {
  OtherFileSystemDir other_dir(dir());
  if (other_dir.path().empty()) GTEST_SKIP() << other_dir.why_not();
  const std::string &other = other_dir.path();
  write_file(other + "/settings", "mine\n", 0640);
  RunResult tracked = track({"--watch", other, "--", "sh", "-ec",
                             "echo theirs >\"$0/settings\"\nchmod 600 \"$0/settings\"\n",
                             other});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  EXPECT_NE(tracked.err.find(kChanged + other + "/settings\n"), std::string::npos)
      << tracked.err;
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(read_file(other + "/settings"), "mine\n");
  struct stat st;
  ASSERT_EQ(stat((other + "/settings").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The header line of each case, checked apart so that a case's own
// fragment above stays short.
TEST_F(TrackOriginals, TheSummarySaysWhatIsPutBack) {
  make_dirs(watched_);
  write_file(watched_ + "/changed", "mine\n");
  write_file(watched_ + "/deleted", "mine\n");
  RunResult r = track({"--watch", watched_, "--json", "--", "sh", "-ec",
                       "echo more >>\"$APPS/changed\"\nrm \"$APPS/deleted\"\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kChanged + watched_ + "/changed\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kDeleted + watched_ + "/deleted\n"), std::string::npos) << r.err;
  nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["recorded"],
            nlohmann::json::parse("[{\"path\":\"" + watched_ +
                                  "/changed\",\"kind\":\"file\",\"preexisting\":true,"
                                  "\"original\":true},{\"path\":\"" +
                                  watched_ +
                                  "/deleted\",\"kind\":\"gone\",\"preexisting\":true,"
                                  "\"original\":true}]"))
      << r.out;
}

// The user edits the file after the install: the user's version stays,
// and the original goes beside it under a name that says what it is.
TEST_F(TrackOriginals, AFileTheUserEditedAfterTheInstallKeepsTheEditAndGetsItsOriginalBeside) {
  make_dirs(watched_);
  write_file(watched_ + "/app.conf", "mine\n");
  RunResult tracked = track({"--watch", watched_, "--", "sh", "-ec",
                             "echo 'plugin=demo' >>\"$APPS/app.conf\"\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  write_file(watched_ + "/app.conf", "mine\nplugin=demo\nedited=yes\n");
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(read_file(watched_ + "/app.conf"), "mine\nplugin=demo\nedited=yes\n");
  EXPECT_EQ(read_file(watched_ + "/app.conf.quarvel-orig"), "mine\n");
  // Both named: the user's file, and its original beside it.
  std::string said = removed.out + removed.err, conf = watched_ + "/app.conf";
  bool names_conf = false;
  for (size_t at = said.find(conf); at != std::string::npos; at = said.find(conf, at + 1))
    names_conf = names_conf || said.compare(at + conf.size(), 1, ".") != 0;
  EXPECT_TRUE(names_conf) << said;
  EXPECT_NE(said.find(conf + ".quarvel-orig"), std::string::npos) << said;
}

// A backup the installer moved aside, which the user then edited: the
// edit stays under the new name, the original comes back from its copy
// under the old one, and the preview and the removal name both.
TEST_F(TrackOriginals, AMovedAsideFileTheUserEditedStaysAndItsOriginalComesBack) {
  make_dirs(watched_);
  std::string conf = watched_ + "/app.conf", moved = conf + ".orig";
  write_file(conf, "mine\n");
  RunResult tracked =
      track({"--watch", watched_, "--", "sh", "-ec", "mv \"$APPS/app.conf\" \"$APPS/app.conf.orig\"\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  EXPECT_NE(read_file(manifest()).find("moved-from=\"" + conf + "\""),
            std::string::npos);
  write_file(moved, "mine\nedited=yes\n");
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"}, env());
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("restore " + conf + "\n"), std::string::npos) << preview.out;
  EXPECT_NE(preview.out.find("keep    " + moved + " (moved there from " + conf +
                             " by its installer, no longer as it was before the install)\n"),
            std::string::npos)
      << preview.out;
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(read_file(conf), "mine\n");
  EXPECT_EQ(read_file(moved), "mine\nedited=yes\n");
  EXPECT_NE(removed.out.find("Restored " + conf + ": "), std::string::npos) << removed.out;
  EXPECT_NE(removed.out.find("Kept " + moved + ": its installer moved it there from " + conf +
                             ", and it is no longer as it was before the install; review it.\n"),
            std::string::npos)
      << removed.out;
  EXPECT_EQ(removed.out.find("it was there before the product was installed"), std::string::npos)
      << removed.out;
}

// Unchanged, the moved item is previewed as going back under its name.
TEST_F(TrackOriginals, ThePreviewSaysAMovedAsideFileGoesBack) {
  make_dirs(watched_);
  std::string conf = watched_ + "/app.conf";
  write_file(conf, "mine\n");
  RunResult tracked =
      track({"--watch", watched_, "--", "sh", "-ec", "mv \"$APPS/app.conf\" \"$APPS/app.conf.orig\"\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  RunResult preview = run_quarvel({"uninstall", "--dry-run", "demo"}, env());
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_NE(preview.out.find("restore " + conf + " (moved back from " + conf + ".orig)\n"),
            std::string::npos)
      << preview.out;
  EXPECT_EQ(preview.out.find("keep"), std::string::npos) << preview.out;
}

// A file past the bound is named, and recorded as the user's as before:
// the removal keeps it as the command left it.
TEST_F(TrackOriginals, AFileTooLargeToKeepIsNamedAndKeptAsTheCommandLeftIt) {
  make_dirs(watched_);
  std::string big = watched_ + "/big.img";
  write_file(big, "");
  ASSERT_EQ(truncate(big.c_str(), (off_t{64} << 20) + 1), 0);
  write_file(watched_ + "/small", "mine\n");
  RunResult tracked = track({"--watch", watched_, "--", "sh", "-ec",
                             "echo tail >>\"$APPS/big.img\"\necho more >>\"$APPS/small\"\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  EXPECT_NE(tracked.err.find("quarvel: " + big +
                             " is larger than 64 MiB, too large to keep as it was: it is recorded "
                             "as preexisting, and the uninstaller keeps it as the command left "
                             "it\n"),
            std::string::npos)
      << tracked.err;
  EXPECT_NE(tracked.err.find("recorded as preexisting, and the uninstaller keeps it:\n  " + big +
                             "\n"),
            std::string::npos)
      << tracked.err;
  // Nothing of it was copied.
  for (const std::string &name : list_dir(root_ + "/.manifest/originals")) {
    struct stat st;
    ASSERT_EQ(lstat((root_ + "/.manifest/originals/" + name).c_str(), &st), 0);
    EXPECT_LT(st.st_size, 1 << 20) << name;
  }
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  struct stat st;
  ASSERT_EQ(stat(big.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, (off_t{64} << 20) + 1 + 5);
  EXPECT_EQ(read_file(watched_ + "/small"), "mine\n");
}

// What a program keeps while it runs (npm's cache and logs, a cache in
// ~/.cache, a lock file and a log) is neither the product's nor kept as
// the user's: it is listed, and the removal leaves it as the program left
// it. A project's dependency lock is the user's all the same.
TEST_F(TrackOriginals, AProgramsCachesLogsAndLocksAreListedNotRecordedNorPutBack) {
  RunResult before = run_shell_script(
      "mkdir -p \"$HOME/.npm/_cacache/index-v5\" \"$HOME/project\"\n"
      "echo old >\"$HOME/.npm/_cacache/index-v5/ab\"\n"
      "echo 1234 >\"$HOME/project/.install.lock\"\n"
      "echo 'first run' >\"$HOME/project/install.log\"\n"
      "printf '# yarn lockfile v1\\n\\nleft-pad@^1.3.0:\\n  version \"1.3.0\"\\n' "
      ">\"$HOME/project/yarn.lock\"\n",
      env());
  ASSERT_EQ(before.status, 0) << before.err;
  RunResult tracked = track(
      {"--watch", home(), "--json", "--", "sh", "-ec",
       "cd \"$HOME/project\"\n"
       "echo more >>\"$HOME/.npm/_cacache/index-v5/ab\"\n"
       "mkdir -p \"$HOME/.npm/_logs\" \"$HOME/.cache/tool\"\n"
       "echo log >\"$HOME/.npm/_logs/debug-0.log\"\necho blob >\"$HOME/.cache/tool/blob\"\n"
       "echo 5678 >.install.lock\necho 'second run' >>install.log\n"
       "echo 'is-number@^7.0.0:' >>yarn.lock\nmkdir node_modules\necho js >node_modules/x.js\n"});
  ASSERT_EQ(tracked.status, 0) << tracked.err;
  nlohmann::json report = nlohmann::json::parse(tracked.out);
  std::vector<std::string> state = report["state"].get<std::vector<std::string>>();
  std::string h = home();
  EXPECT_EQ(state, (std::vector<std::string>{
                       h + "/.cache", h + "/.cache/tool", h + "/.cache/tool/blob",
                       h + "/.npm/_cacache/index-v5/ab", h + "/.npm/_logs",
                       h + "/.npm/_logs/debug-0.log", h + "/project/.install.lock",
                       h + "/project/install.log"}));
  EXPECT_NE(tracked.err.find("quarvel: 8 paths are programs' own state (caches, logs, lock "
                             "files); they are not recorded, and the uninstaller neither removes "
                             "nor puts them back:\n"),
            std::string::npos)
      << tracked.err;
  EXPECT_EQ(sorted_entries(),
            (std::vector<std::string>{"directory " + h + "/project/node_modules",
                                      "file " + h + "/project/node_modules/x.js",
                                      "file " + h + "/project/yarn.lock preexisting"}));
  RunResult removed = run_uninstaller({"demo"});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(removed.out.find("review it"), std::string::npos) << removed.out;
  EXPECT_EQ(read_file(h + "/.npm/_cacache/index-v5/ab"), "old\nmore\n");
  EXPECT_EQ(read_file(h + "/.npm/_logs/debug-0.log"), "log\n");
  EXPECT_EQ(read_file(h + "/.cache/tool/blob"), "blob\n");
  EXPECT_EQ(read_file(h + "/project/.install.lock"), "5678\n");
  EXPECT_EQ(read_file(h + "/project/install.log"), "first run\nsecond run\n");
  EXPECT_EQ(read_file(h + "/project/yarn.lock").find("is-number"), std::string::npos);
  EXPECT_FALSE(exists(h + "/project/node_modules"));
}

}  // namespace
