// The uninstall engine's decisions in-process: a recording UninstallActions
// walks small products opened from real manifests in a temporary HOME, and
// every step it is handed is compared in order, with its arguments. This
// sees what no run of a binary shows: when the registry forgets each entry,
// where the safe points fall, when a component is finished, and that a
// skipped component is not touched at all. What a removal leaves on disk is
// tested through the binary (uninstall_removal_test.cc, cli_preview_test.cc);
// the decisions that follow what the disk says, in
// uninstall_disk_answers_test.cc.
#include <string>
#include <vector>

#include "test_support.h"
#include "uninstall_decisions_fixture.h"

using namespace quarvel_test;

namespace {

const std::string kDotDot =
    "Not removed: the recorded path has a \"..\" part, which could lead anywhere";
const std::string kScriptWithSlash = "Not run and not deleted: a script name must not hold \"/\"";

// ---- Walks of one small product, as a table -----------------------------------------

struct WalkCase {
  const char *name;
  std::string children;           // of "game"
  const char *component;          // null: the whole product
  std::vector<std::string> steps; // safe points left out
  std::string other_children = "";
};
void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

class DecisionWalk : public Decisions, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(DecisionWalk, HandsOnEveryStepInOrder) {
  open(GetParam().children, GetParam().other_children);
  EXPECT_EQ(walk(GetParam().component), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    SmallProducts, DecisionWalk,
    ::testing::Values(
        // The component's own scripts and its options' scripts of a phase
        // run together: every pre-uninstall one before the first item,
        // every post-uninstall one after the last directory. A script
        // entry is not an item: it is neither deleted nor forgotten in
        // place, and its file goes with the component.
        WalkCase{"ScriptsAroundTheItems",
                 R"(<component name="c" version="1">
                      <option name="o">
                        <script type="post-uninstall">opost</script>
                        <file>f</file>
                        <script type="pre-uninstall">opre</script>
                        <directory>d</directory>
                      </option>
                      <script type="pre-uninstall">cpre</script>
                      <script type="post-uninstall">cpost</script>
                    </component>
                    <component name="keep" version="1" default="yes"/>)",
                 "c",
                 {"enter game", "run pre cpre", "run pre opre", "delete game/f", "forget game/f",
                  "rmdir game/d", "forget game/d", "run post cpost", "run post opost",
                  "finish c"}},
        // Items are forgotten as they are handled; directories wait and go
        // deepest first, equal depths in the order they were met, each
        // forgotten right after its removal.
        WalkCase{"DirectoriesDeepestFirstEqualDepthsInTheOrderMet",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <directory>a</directory>
                        <directory>x/y</directory>
                        <file>a/b/c/f</file>
                        <directory>a/b/c</directory>
                        <directory>b</directory>
                        <directory>a/b</directory>
                        <rpm>libfoo</rpm>
                        <directory>z/w</directory>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "delete game/a/b/c/f", "forget game/a/b/c/f", "package libfoo",
                  "forget libfoo", "rmdir game/a/b/c", "forget game/a/b/c", "rmdir game/x/y",
                  "forget game/x/y", "rmdir game/a/b", "forget game/a/b", "rmdir game/z/w",
                  "forget game/z/w", "rmdir game/a", "forget game/a", "rmdir game/b",
                  "forget game/b", "finish c"}},
        // A kept original comes back after the component's items and
        // directories (a directory the product made in place of the user's
        // file is gone by then), shallowest first (the user's directory
        // before what it held), beside the item when the user changed it
        // since; a gone entry without one has nothing to remove, and a
        // record of an original that cannot be read leaves the user's item
        // as any other of the user's.
        WalkCase{"OriginalsComeBackLastShallowestFirst",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <gone original="1" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000">{dir}/u/d/f</gone>
                        <file>f</file>
                        <file original="2" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000"
                              changed="yes">{dir}/u/rc</file>
                        <gone original="3" original-type="directory"
                              original-mode="0755">{dir}/u/d</gone>
                        <gone>{dir}/u/was</gone>
                        <directory>d</directory>
                        <file original="4" original-type="file" original-mode="0644"
                              original-md5="0" preexisting="yes">{dir}/u/bad</file>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "delete game/f", "forget game/f", "forget u/was",
                  "keep u/bad preexisting", "forget u/bad", "rmdir game/d", "forget game/d",
                  "restore u/rc beside", "forget u/rc", "restore u/d", "forget u/d",
                  "restore u/d/f", "forget u/d/f", "finish c"}},
        // An item of the user's moved away waits for the entry of its old
        // name, wherever it stands: it goes back there when it may, both
        // leaving the registry; else the original comes back and the moved
        // item stays, named with its old name. One whose old name keeps no
        // original is kept as any other of the user's.
        WalkCase{"MovedAsideItemsGoBackOrStayNamed",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file preexisting="yes" moved-from="{dir}/u/a">{dir}/u/a.bak</file>
                        <file preexisting="yes" moved-from="{dir}/u/b">{dir}/u/b.old</file>
                        <file preexisting="yes" moved-from="{dir}/elsewhere">{dir}/u/c</file>
                        <file>f</file>
                        <gone original="1" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000"
                              back="yes">{dir}/u/a</gone>
                        <gone original="2" original-type="file" original-mode="0644"
                              original-md5="00000000000000000000000000000000">{dir}/u/b</gone>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "delete game/f", "forget game/f", "move back u/a from u/a.bak",
                  "forget u/a.bak", "forget u/a", "restore u/b", "forget u/b",
                  "keep u/b.old moved from u/b", "forget u/b.old", "keep u/c preexisting",
                  "forget u/c", "finish c"}},
        // The root and every directory that the root lies in, compared as
        // text ("{dir}/ga" begins "{dir}/game"), are left and forgotten in
        // place, never removed.
        WalkCase{"TheRootAndDirectoriesAboveItAreLeft",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <directory>{root}</directory>
                        <directory>{dir}</directory>
                        <directory>{dir}/ga</directory>
                        <directory>/</directory>
                        <directory>{dir}/gamer</directory>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "leave game", "forget game", "leave {dir}", "forget {dir}",
                  "leave ga", "forget ga", "leave /", "forget /", "rmdir gamer", "forget gamer",
                  "finish c"}},
        // A recorded path with a ".." part is refused, whatever its kind,
        // and forgotten; a script name with a '/' is refused where it
        // would have run.
        WalkCase{"DotDotPathsAndScriptsWithASlashAreRefused",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file>../escape</file>
                        <directory>a/../../b</directory>
                        <symlink>{dir}/x/../y</symlink>
                        <file>a..b</file>
                      </option>
                      <script type="pre-uninstall">../pre</script>
                    </component>)",
                 "c",
                 {"enter game", "refuse game/.manifest/scripts/../pre.sh: " + kScriptWithSlash,
                  "refuse game/../escape: " + kDotDot, "forget game/../escape",
                  "refuse game/a/../../b: " + kDotDot, "forget game/a/../../b",
                  "refuse x/../y: " + kDotDot, "forget x/../y", "delete game/a..b",
                  "forget game/a..b", "finish c"}},
        // An item that another installed product records too stays for it,
        // and leaves this product's registry all the same.
        WalkCase{"SharedItemsAreKeptAndForgotten",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o"><file>lib/common.so</file><file>own</file></option>
                    </component>)",
                 "c",
                 {"enter game", "keep game/lib/common.so for other", "forget game/lib/common.so",
                  "delete game/own", "forget game/own", "finish c"},
                 R"(<component name="o" version="1" default="yes">
                      <option name="o"><file>{root}/lib/common.so</file></option>
                    </component>)"},
        // The user's items that the installer changed are kept whatever
        // their kind (a directory is not queued either) and leave the
        // registry; the mark "no" and a missing mark change nothing.
        WalkCase{"PreexistingItemsAreKeptAndForgotten",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file preexisting="yes">etc/profile</file>
                        <directory preexisting="yes">etc</directory>
                        <symlink preexisting="yes">bin/tool</symlink>
                        <file preexisting="no">own</file>
                        <directory>bin</directory>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "keep game/etc/profile preexisting", "forget game/etc/profile",
                  "keep game/etc preexisting", "forget game/etc",
                  "keep game/bin/tool preexisting", "forget game/bin/tool", "delete game/own",
                  "forget game/own", "rmdir game/bin", "forget game/bin", "finish c"}},
        // A configuration file whose content changed is kept; one that did
        // not change, or that is not marked, goes as any file does.
        WalkCase{"ChangedConfigurationFilesAreKept",
                 R"(<component name="c" version="1" default="yes">
                      <option name="o">
                        <file config="yes" md5="cc000000000000000000000000000000">etc/edited</file>
                        <file config="yes" md5="00000000000000000000000000000001">etc/same</file>
                        <file md5="cc000000000000000000000000000000">etc/plain</file>
                      </option>
                    </component>)",
                 "c",
                 {"enter game", "keep game/etc/edited changed config", "forget game/etc/edited",
                  "delete game/etc/same", "forget game/etc/same", "delete game/etc/plain",
                  "forget game/etc/plain", "finish c"}},
        // Every component in list order (the file's last first), the
        // product's default one (the last flagged in the file) after all
        // the others, even when it comes first; another component flagged
        // default goes with the others. Then the registry removal, last of
        // all.
        WalkCase{"WholeProductTheDefaultComponentLastThenTheRegistry",
                 R"(<component name="R" version="1"><option name="o"><file>r</file></option>
                    </component>
                    <component name="P" version="1" default="yes">
                      <option name="o"><file>p</file></option>
                    </component>
                    <component name="Q" version="1" default="yes">
                      <option name="o"><file>q</file></option>
                    </component>)",
                 nullptr,
                 {"enter game", "delete game/p", "forget game/p", "finish P", "enter game",
                  "delete game/r", "forget game/r", "finish R", "enter game", "delete game/q",
                  "forget game/q", "finish Q", "remove product game"}}),
    [](const ::testing::TestParamInfo<WalkCase> &param_info) { return std::string(param_info.param.name); });

// ---- Safe points --------------------------------------------------------------------

// Before every entry and every directory, after the last directory, and
// once more after the last component of a whole product; never between an
// item's removal and its entry's, so the registry written back on a signal
// names exactly what is left.
TEST_F(Decisions, SafePointsFallBetweenHandledEntriesOnly) {
  open(R"(<component name="c" version="1" default="yes">
            <option name="o"><directory>d</directory><file>d/f</file><rpm>pkg</rpm></option>
          </component>)");
  Recorder recorder(dir());
  recorder.record_safe_points = true;
  EXPECT_EQ(walk(nullptr, recorder),
            (std::vector<std::string>{"enter game", "safe", "safe", "delete game/d/f",
                                      "forget game/d/f", "safe", "package pkg", "forget pkg",
                                      "safe", "rmdir game/d", "forget game/d", "safe",
                                      "finish c", "safe", "remove product game"}));
}

// ---- A root that cannot be entered ----------------------------------------------------

TEST_F(Decisions, AComponentWhoseRootCannotBeEnteredIsNotTouched) {
  open(R"(<component name="second" version="1" default="yes">
            <option name="o"><file>s</file></option>
          </component>
          <component name="first" version="1">
            <option name="o"><file>f</file><directory>d</directory></option>
            <script type="pre-uninstall">pre</script>
            <script type="post-uninstall">post</script>
          </component>)");
  Recorder recorder(dir());
  recorder.refused_entries = {1};
  EXPECT_EQ(walk(nullptr, recorder),
            (std::vector<std::string>{"enter game refused", "enter game", "delete game/s",
                                      "forget game/s", "finish second", "remove product game"}));

  Recorder one(dir());
  one.refused_entries = {1};
  EXPECT_EQ(walk("first", one), (std::vector<std::string>{"enter game refused"}));
}

}  // namespace
