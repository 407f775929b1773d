// Hostile records in a manifest, through the real zubo_uninstall: missing
// attributes and unknown elements, paths and names beyond every fixed
// width, a "name" that differs from the link's, ".." and absolute paths.
// None may crash the command, and nothing on disk may go that the manifest
// does not name: every test keeps bait files that no record names.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// ---- Missing attributes, unknown elements ------------------------------------------------

TEST_F(Hostile, WithoutARootNothingIsRemoved) {
  install(
      "<?xml version=\"1.0\"?>\n<product name=\"game\"><component name=\"c\" default=\"yes\">"
      "<option name=\"o\"><file>quarvel-test-not-there</file>"
      "<directory>quarvel-test-not-there-either</directory></option></component></product>\n");
  std::vector<std::string> before = list_tree(dir());
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"game"}, std::vector<std::string>{"game", "c"}}) {
    RunResult r = run_uninstaller(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Product: \nInstalled in \n");
    EXPECT_EQ(r.err, "No write access to the installation directory.\nAborting.\n");
  }
  EXPECT_EQ(list_tree(dir()), before);
}

TEST_F(Hostile, MissingNamesAndUnknownElementsRemoveOnlyWhatIsRecorded) {
  file("f");
  file("s");
  file("g");
  install("<?xml version=\"1.0\"?>\n<product name=\"game\" desc=\"The Game\" root=\"" + root_ +
          "\"><junk><file>bait</file></junk><component default=\"yes\">"
          "<junk><option><file>bait</file></option></junk>"
          "<option><file>f</file><file/><socket>s</socket><file>g<junk>bait</junk></file>"
          "<directory/></option><script/></component></product>\n");
  RunResult r = run_uninstaller({"game"});
  // The empty path is the root with a slash: no file to delete there, and
  // the root keeps its contents. A recorded file stayed: no success.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, header() + "Kept " + root_ + ": 1 item in it is not the product's to remove.\n");
  EXPECT_NE(r.err.find(root_ + "/ : Is a directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(list_tree(root_, {".manifest"}), (std::vector<std::string>{"bait", "uninstall.log"}));
}

// ---- Paths and names beyond every fixed width ----------------------------------------------

// A path below `base` whose joined form is longer than the system allows,
// made of directories of 200 characters, with a bait where the joined form,
// cut to `cut` bytes, ends: a script that creates `marker` when run. Returns
// the path below `base`; `*bait_path` gets the bait's.
std::string overlong(const std::string &base, size_t cut, const std::string &marker,
                     std::string *bait_path) {
  for (size_t first = 200;; ++first) {
    std::string relative = std::string(first, 'x');
    while (base.size() + 1 + relative.size() < 4300) relative += "/" + std::string(200, 'x');
    relative += "/end";
    std::string prefix = (base + "/" + relative).substr(0, cut);
    size_t slash = prefix.rfind('/');
    if (slash == prefix.size() - 1) continue;  // the cut must end inside a name
    std::string parent = prefix.substr(0, slash);
    for (size_t at = base.size() + 1; at <= parent.size(); ++at)
      if (at == parent.size() || parent[at] == '/') mkdir(parent.substr(0, at).c_str(), 0755);
    write_file(prefix, "#! /bin/sh\ntouch '" + marker + "'\n", 0755);
    *bait_path = prefix;
    return relative;
  }
}

TEST_F(Hostile, OverlongPathsNeverNameAShorterOne) {
  // Cut to their widths, a relative path would be cut to 4094 bytes with
  // the root, an absolute one to 4095, a script's path to 4094.
  std::string marker = dir() + "/ran";
  std::string relative_bait, absolute_bait, script_bait;
  std::string relative = overlong(root_, 4094, marker, &relative_bait);
  make_dirs(outside_ + "/abs");
  std::string absolute =
      outside_ + "/abs/" + overlong(outside_ + "/abs", 4095, marker, &absolute_bait);
  // The script's file is its name and ".sh"; this name ends in "/", so its
  // file is ".../.sh", as long as the ".../end" that was measured.
  std::string script = overlong(root_ + "/.manifest/scripts", 4094, marker, &script_bait);
  script = script.substr(0, script.size() - 3);
  install(
      product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
              "<file>" +
              relative + "</file><file>" + absolute +
              "</file>"
              "<directory>" +
              relative +
              "</directory></option>"
              "<script type=\"pre-uninstall\">" +
              script +
              "</script></component>\n"
              "<component name=\"keep\" version=\"1\"/>\n"));
  RunResult r = run_uninstaller({"game", "c"});
  // Below the root, and from "/" to an absolute item, a path is walked
  // one directory at a time, so its length never matters: neither is
  // there, which counts as removed. The script's name holds a '/'.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find(root_ + "/" + relative + " : "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(absolute + " : "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(root_ + "/.manifest/scripts/" + script +
                       ".sh : Not run and not deleted: a script name must not hold \"/\"\n"),
            std::string::npos);
  for (const std::string &b : {relative_bait, absolute_bait, script_bait}) EXPECT_TRUE(exists(b));
  EXPECT_FALSE(exists(marker)) << "a bait script ran";
  EXPECT_EQ(manifest_items(manifest_), std::vector<std::string>{});
}

TEST_F(Hostile, ARootBeyondItsFieldIsNotChanged) {
  std::string cut_root;
  std::string root = dir() + "/" + overlong(dir(), 4094, dir() + "/ran", &cut_root);
  unlink(cut_root.c_str());
  mkdir(cut_root.c_str(), 0755);  // the directory that the cut root would name
  std::string manifest = outside_ + "/long.xml";
  write_file(manifest, product_xml("long", root,
                                   "<component name=\"c\" version=\"1\" default=\"yes\">"
                                   "<option name=\"o\"><file>" +
                                       outside_ + "/bait</file></option></component>\n"));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{manifest}, std::vector<std::string>{manifest, "c"}}) {
    RunResult r = run_uninstaller(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not lock the registry file " + manifest + ": " +
                         strerror(ENAMETOOLONG) + "\n");
  }
  EXPECT_TRUE(exists(cut_root));
  EXPECT_TRUE(exists(outside_ + "/bait"));
  // Shown, cut.
  RunResult shown = run_uninstaller({manifest, "-l"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, "Product: \nInstalled in " + cut_root + "\nComponents:\n\tc\n");
}

TEST_F(Hostile, LongNamesAreShownCutAndRemovedWhole) {
  std::string name(10000, 'n'), version(10000, 'v');
  file("f");
  install(product("<component name=\"" + name + "\" version=\"" + version +
                  "\">"
                  "<option name=\"" +
                  name +
                  "\"><file>f</file></option></component>\n"
                  "<component name=\"keep\" version=\"1\" default=\"yes\"/>\n"));
  RunResult shown = run_uninstaller({"game", "-l"});
  EXPECT_EQ(shown.out, header() + "Components:\n\tkeep\n\t" + name + "\n");
  RunResult r = run_uninstaller({"game", name});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header() + "Component " + name + " has been successfully uninstalled.\n");
  EXPECT_FALSE(exists(root_ + "/f"));
  EXPECT_TRUE(exists(root_ + "/bait"));
}

// ---- A "name" that is not the link's -------------------------------------------------------

struct OtherName {
  const char *test_name;
  const char *manifest_name;  // the "name" attribute of the manifest behind game.xml
};

class NameNotTheLinks : public Hostile, public ::testing::WithParamInterface<OtherName> {};

// The manifest behind the link game.xml names itself otherwise, so closing
// it would write root/.manifest/<that name>.xml: when that file is another
// product's manifest, it must not be overwritten, nor that product's link
// deleted; when there is no such file, the write-access check stops.
TEST_P(NameNotTheLinks, NothingOfTheOtherProductIsTouched) {
  std::string other_name = std::string(GetParam().manifest_name).substr(0, 63);
  file("f");
  install(product_xml(GetParam().manifest_name, root_,
                      "<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                      "<file>f</file></option></component>\n",
                      "The Game"));
  std::string other = root_ + "/.manifest/" + other_name + ".xml";
  std::string before = read_file(manifest_);
  for (bool other_exists : {false, true}) {
    if (other_exists) install_manifest(other_name, root_, product_xml(other_name, root_, ""));
    std::string other_before = other_exists ? read_file(other) : "";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"game"}, std::vector<std::string>{"game", "c"}}) {
      RunResult r = run_uninstaller(args);
      EXPECT_EQ(r.status, 1);
      if (other_exists) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "The registry file " + other +
                             " is not the manifest that was read for game.\nAborting.\n");
        EXPECT_EQ(read_file(other), other_before);
        EXPECT_TRUE(exists(registry_dir() + "/" + other_name + ".xml"));
      } else {
        EXPECT_EQ(r.out, header());
        EXPECT_EQ(r.err, "No write access to the registry file: " + other + ".\nAborting.\n");
        EXPECT_FALSE(exists(other));
      }
      EXPECT_TRUE(exists(root_ + "/f"));
      EXPECT_EQ(read_file(manifest_), before);
      EXPECT_TRUE(exists(registry_dir() + "/game.xml"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameNotTheLinks,
    ::testing::Values(OtherName{"Different", "other"},
                      OtherName{
                          "CutToItsField",
                          "game-with-a-name-far-longer-than-the-sixty-four-bytes-of-its-field"}),
    [](const ::testing::TestParamInfo<OtherName> &param_info) {
      return std::string(param_info.param.test_name);
    });

// A link whose name differs from the product's only in letter case leads
// to the same manifest: the product is removed, and so is that link.
TEST_F(Hostile, ALinkNamedInAnotherCaseGoesWithItsProduct) {
  file("f");
  install(
      product("<component name=\"c\" version=\"1\" default=\"yes\">"
              "<option name=\"o\"><file>f</file></option></component>\n"));
  ASSERT_EQ(rename((registry_dir() + "/game.xml").c_str(), (registry_dir() + "/Game.xml").c_str()),
            0);
  file("uninstall");
  RunResult r = run_uninstaller({"GAME"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Kept " + root_ + ": 2 items in it are not the product's to remove.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(list_dir(registry_dir()), std::vector<std::string>{});
  EXPECT_TRUE(exists(root_ + "/bait"));
}

// ---- ".." and absolute paths ---------------------------------------------------------------

// A path that leads out of the root absolutely is the product's own record
// and goes; one with a ".." part could lead anywhere and is never acted on.
// Nothing next to either goes.
TEST_F(Hostile, PathsOutOfTheRootGoAbsolutelyAndNeverByDotDot) {
  write_file(outside_ + "/recorded", "x");
  write_file(outside_ + "/recorded-absolute", "x");
  install(
      product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
              "<file>../outside/recorded</file><file>" +
              outside_ +
              "/recorded-absolute</file><directory>../outside</directory>"
              "<directory>..</directory></option></component>\n"
              "<component name=\"keep\" version=\"1\"/>\n"));
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(list_dir(outside_), (std::vector<std::string>{"bait", "recorded"}));
  const std::string refused =
      " : Not removed: the recorded path has a \"..\" part, which could lead anywhere\n";
  for (const char *path : {"/../outside/recorded", "/../outside", "/.."})
    EXPECT_NE(r.err.find(root_ + path + refused), std::string::npos) << r.err;
  EXPECT_TRUE(exists(root_ + "/bait"));
  EXPECT_EQ(manifest_items(manifest_), std::vector<std::string>{});
}

}  // namespace
