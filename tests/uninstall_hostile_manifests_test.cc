// Hostile manifests through the real zubo_uninstall: files that are no
// manifest at all, entity references (bombs, external entities and
// document types), missing attributes and unknown elements, paths and
// names beyond every fixed width, 100,000 entries, deep nesting, invalid
// UTF-8, a "name" that differs from the link's, ".." and absolute paths.
// None may crash the command, and nothing on disk may go that the manifest
// does not name: every test keeps bait files that no record names.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class Hostile : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/root";
    outside_ = dir() + "/outside";
    make_dirs(root_ + "/.manifest/scripts");
    make_dirs(outside_);
    bait(root_ + "/bait");
    bait(outside_ + "/bait");
  }

  static void bait(const std::string &path) { write_file(path, "bait"); }
  void file(const std::string &relative) {
    size_t slash = relative.rfind('/');
    if (slash != std::string::npos) make_dirs(root_ + "/" + relative.substr(0, slash));
    write_file(root_ + "/" + relative, "x");
  }
  std::string install(const std::string &xml) {
    manifest_ = install_manifest("game", root_, xml);
    return manifest_;
  }
  std::string product(const std::string &components) {
    return product_xml("game", root_, components, "The Game");
  }
  // The product with a document type declaration holding `subset`.
  std::string declaring(const std::string &subset, const std::string &components) {
    std::string xml = product(components);
    size_t body = xml.find('\n') + 1;
    return xml.substr(0, body) + "<!DOCTYPE product [\n" + subset + "]>\n" + xml.substr(body);
  }
  std::string header() const { return "Product: The Game\nInstalled in " + root_ + "\n"; }

  std::string root_, outside_, manifest_;
};

// ---- Files that do not read as a manifest ------------------------------------------------

struct Unreadable {
  const char *name;
  // Makes the thing at `path`, in the scratch directory `dir`.
  void (*make)(const std::string &path, const std::string &dir);
  const char *reason;  // in what the library prints
};

std::string nested(int depth) {
  std::string xml = "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/nowhere\">"
                    "<component name=\"c\"><option name=\"o\"><file>";
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml + "</file></option></component></product>\n";
}

const Unreadable kUnreadable[] = {
    {"Directory", [](const std::string &p, const std::string &) { make_dirs(p); },
     "the manifest is not a regular file"},
    {"DanglingLink",
     [](const std::string &p, const std::string &d) {
       ASSERT_EQ(symlink((d + "/gone.xml").c_str(), p.c_str()), 0);
     },
     "No such file or directory"},
    {"Empty", [](const std::string &p, const std::string &) { write_file(p, ""); },
     "Document is empty"},
    {"Truncated",
     [](const std::string &p, const std::string &) {
       write_file(p, "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/r\"><component");
     },
     "Couldn't find end of Start Tag"},
    {"InvalidUtf8",
     [](const std::string &p, const std::string &) {
       write_file(p, "<?xml version=\"1.0\"?>\n<product name=\"g\xff\xfe\" root=\"/r\"/>\n");
     },
     "Input is not proper UTF-8"},
    // Well-formed up to the last entry's text, far past the product element.
    {"InvalidUtf8LaterOn",
     [](const std::string &p, const std::string &) {
       write_file(p, "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/r\">\n"
                     "<component name=\"c\"><option name=\"o\"><file>a</file>"
                     "<file>b\xff\xfe</file></option></component></product>\n");
     },
     "Input is not proper UTF-8"},
    // Every element closed but the document's end missing.
    {"CutShortAfterTheProductElement",
     [](const std::string &p, const std::string &) {
       write_file(p, "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/r\">\n"
                     "<component name=\"c\"><option name=\"o\"><file>a</file></option>"
                     "</component>\n");
     },
     "Premature end of data"},
    {"DeepNesting",
     [](const std::string &p, const std::string &) { write_file(p, nested(100000)); },
     "Excessive depth in document"},
    {"EntityBomb",
     [](const std::string &p, const std::string &) {
       std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE product [\n<!ENTITY e0 \"" +
                         std::string(100, 'a') + "\">\n";
       for (int i = 1; i <= 9; ++i) {
         std::string refs;
         for (int k = 0; k < 10; ++k) refs += "&e" + std::to_string(i - 1) + ";";
         xml += "<!ENTITY e" + std::to_string(i) + " \"" + refs + "\">\n";
       }
       write_file(p, xml + "]>\n<product name=\"game\" root=\"/r\"><component name=\"&e9;\"/>"
                           "</product>\n");
     },
     "declares a document type"},
    // Below the XML library's own limit, and still a gigabyte when read.
    {"WideEntityExpansion",
     [](const std::string &p, const std::string &) {
       std::string refs;
       for (int i = 0; i < 10000; ++i) refs += "&e;";
       std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE product [\n<!ENTITY e \"" +
                         std::string(10000, 'a') + "\">\n]>\n"
                         "<product name=\"game\" root=\"/r\"><component name=\"c\">"
                         "<option name=\"o\">";
       for (int i = 0; i < 10; ++i) xml += "<file>" + refs + "</file>";
       write_file(p, xml + "</option></component></product>\n");
     },
     "declares a document type"},
    // An entity met first in a declared default has no parsed text in the
    // document; its text read as content does not parse ("]]>" may stand
    // in an attribute value, not in character data).
    {"EntityTextNotContent",
     [](const std::string &p, const std::string &) {
       write_file(p, "<?xml version=\"1.0\"?>\n<!DOCTYPE product [\n<!ENTITY e \"]]>\">\n"
                     "<!ATTLIST file note CDATA \"&e;\">\n]>\n<product name=\"game\" root=\"/r\">"
                     "<component name=\"c\"><option name=\"o\"><file>x&e;</file></option>"
                     "</component></product>\n");
     },
     "declares a document type"},
    // An external entity in element text is never loaded; read as nothing
    // it would turn "ba&x;it" into "bait", a file the manifest never named.
    {"ExternalEntityInText",
     [](const std::string &p, const std::string &d) {
       write_file(d + "/x.txt", "");
       write_file(p, "<?xml version=\"1.0\"?>\n<!DOCTYPE product [\n<!ENTITY x SYSTEM \"file://" +
                         d + "/x.txt\">\n]>\n<product name=\"game\" root=\"" + d +
                         "/root\"><component name=\"c\"><option name=\"o\"><file>ba&x;it</file>"
                         "</option></component></product>\n");
     },
     "declares a document type"},
    {"AttributesBeyondTheBound",
     [](const std::string &p, const std::string &) {
       std::string xml = "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/r\"";
       for (int i = 0; i < 1025; ++i) xml += " a" + std::to_string(i) + "=\"\"";
       write_file(p, xml + "/>\n");
     },
     "an element carries more than 1024 attributes"},
    {"Fifo",
     [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
     "the manifest is not a regular file"},
};

class UnreadableManifest : public Hostile, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableManifest, IsReportedAndNothingIsTouched) {
  std::string manifest = dir() + "/hostile.xml";
  bool dangling = std::string(GetParam().name) == "DanglingLink";
  GetParam().make(manifest, dir());
  make_dirs(registry_dir(), 0700);
  ASSERT_EQ(symlink(manifest.c_str(), (registry_dir() + "/game.xml").c_str()), 0);
  std::vector<std::string> before = list_tree(dir());

  for (const std::string &argument : {manifest, std::string("game")}) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{argument}, std::vector<std::string>{argument, "c"},
          std::vector<std::string>{argument, "-l"}}) {
      RunResult r = run_uninstaller(args);
      EXPECT_EQ(r.status, 1) << argument;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
      // By its registry name it is also said what is wrong and how to mend
      // it; a manifest named by its path has no registry link to forget.
      std::string last_lines = "Could not open product information for " + argument + "\n";
      if (argument == "game")
        last_lines += (dangling ? "Its registry link leads to " + manifest +
                                      ", which does not exist.\n"
                                : "Its manifest " + manifest + " cannot be read.\n") +
                      "\"quarvel forget game\" takes it out of the registry.\n";
      EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last_lines.size())),
                last_lines);
    }
  }
  // The listing opens it as a removal would: the product is the error line,
  // and standard error says why, what is wrong and how to mend it.
  RunResult listing = run_uninstaller({"-l"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "Installed products:\n\tgame:  Error while accessing product info\n");
  EXPECT_NE(listing.err.find(GetParam().reason), std::string::npos) << listing.err;
  std::string explained =
      dangling ? "game: its registry link leads to " + manifest + ", which does not exist; "
               : "game: its manifest " + manifest + " cannot be read; ";
  explained += "\"quarvel forget game\" takes it out of the registry.\n";
  EXPECT_EQ(listing.err.substr(listing.err.size() - std::min(listing.err.size(), explained.size())),
            explained);
  // quarvel list marks it the same way.
  RunResult list = run_quarvel({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "PRODUCT  VERSION  ITEMS  ROOT\ngame     (cannot be opened)\n");
  EXPECT_EQ(list_tree(dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableManifest, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<Unreadable> &param_info) {
                           return std::string(param_info.param.name);
                         });

// ---- Entities and document types --------------------------------------------------------

// An external entity, an external parameter entity and an external document
// type would each make "bait" a path of the product if they were loaded.
// None is: a manifest that declares a document type is refused.
TEST_F(Hostile, ExternalEntitiesAndDocumentTypesAreNeverLoaded) {
  write_file(outside_ + "/name.txt", "bait");
  write_file(outside_ + "/parameter.dtd", "<!ENTITY inner \"bait\">");
  write_file(outside_ + "/subset.dtd", "<!ATTLIST option name CDATA \"bait\">"
                                       "<!ENTITY fromsubset \"bait\">");
  file("real");
  install("<?xml version=\"1.0\"?>\n<!DOCTYPE product SYSTEM \"file://" + outside_ +
          "/subset.dtd\" [\n"
          "<!ENTITY external SYSTEM \"file://" + outside_ + "/name.txt\">\n"
          "<!ENTITY % parameter SYSTEM \"file://" + outside_ + "/parameter.dtd\">\n"
          "%parameter;\n]>\n"
          "<product name=\"game\" desc=\"The Game\" root=\"" + root_ + "\" update_url=\"\">"
          "<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
          "<file>real</file><file>&external;</file><file>&inner;</file>"
          "<file>&fromsubset;</file></option></component></product>\n");
  RunResult r = run_uninstaller({"game"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the manifest declares a document type"), std::string::npos) << r.err;
  EXPECT_TRUE(exists(root_ + "/real"));
  EXPECT_EQ(read_file(root_ + "/bait"), "bait");
  EXPECT_EQ(read_file(outside_ + "/bait"), "bait");
}

TEST_F(Hostile, ReferencesNameWhatTheyStandFor) {
  file("sub/f");
  file("a&b<c>'d\"");
  install(
      product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
              "<file>s&#117;b/f</file><file>a&amp;b&lt;c&gt;&apos;d&quot;</file>"
              "<directory>&#x73;ub</directory></option></component>"));
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(root_, {".manifest"}), std::vector<std::string>{"bait"});
}

// Declarations would make a path out of text that the file does not hold
// where it stands (entities, defaults met first in a declaration); a
// manifest with any is refused, and neither removing a component nor the
// whole product touches a file or the manifest.
TEST_F(Hostile, DeclarationsRefuseTheRemovalAndNothingIsTouched) {
  file("sub/f");
  file("asub");
  file("a");
  file("one");
  const std::string declared[] = {
      declaring("<!ENTITY dir \"sub\">\n",
                "<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                "<file>&dir;/f</file><directory>&dir;</directory></option></component>"),
      declaring("<!ATTLIST component update_url CDATA \"http://example.org/?a&lt;b&#10;c\">\n",
                "<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                "<file>one</file></option></component>"),
      declaring("<!ENTITY dir \"sub\">\n<!ATTLIST file note CDATA \"&dir;\">\n",
                "<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                "<file>a&dir;</file></option></component>"),
  };
  for (const std::string &xml : declared) {
    install(xml);
    std::vector<std::string> before = list_tree(dir());
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"game", "c"}, std::vector<std::string>{"game"}}) {
      RunResult r = run_uninstaller(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("game.xml: the manifest declares a document type"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ(list_tree(dir()), before);
    EXPECT_EQ(read_file(manifest_), xml);
  }
}

// ---- Missing attributes, unknown elements ------------------------------------------------

TEST_F(Hostile, WithoutARootNothingIsRemoved) {
  install("<?xml version=\"1.0\"?>\n<product name=\"game\"><component name=\"c\" default=\"yes\">"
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
  install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                  "<file>" + relative + "</file><file>" + absolute + "</file>"
                  "<directory>" + relative + "</directory></option>"
                  "<script type=\"pre-uninstall\">" + script + "</script></component>\n"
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
                                   "<option name=\"o\"><file>" + outside_ +
                                   "/bait</file></option></component>\n"));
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
  install(product("<component name=\"" + name + "\" version=\"" + version + "\">"
                  "<option name=\"" + name + "\"><file>f</file></option></component>\n"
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
                      OtherName{"CutToItsField",
                                "game-with-a-name-far-longer-than-the-sixty-four-bytes-of-its-field"}),
    [](const ::testing::TestParamInfo<OtherName> &param_info) {
      return std::string(param_info.param.test_name);
    });

// A link whose name differs from the product's only in letter case leads
// to the same manifest: the product is removed, and so is that link.
TEST_F(Hostile, ALinkNamedInAnotherCaseGoesWithItsProduct) {
  file("f");
  install(product("<component name=\"c\" version=\"1\" default=\"yes\">"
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

// ---- Size and depth ---------------------------------------------------------------------

TEST_F(Hostile, AHundredThousandEntries) {
  std::string entries;
  for (int i = 0; i < 100000; ++i) entries += "<file>gone/" + std::to_string(i) + "</file>";
  install(product("<component name=\"big\" version=\"1\"><option name=\"o\">" + entries +
                  "</option></component>\n"
                  "<component name=\"keep\" version=\"1\" default=\"yes\"><option name=\"k\">"
                  "<file>k</file></option></component>\n"));
  RunResult shown = run_uninstaller({"game", "-l"});
  EXPECT_EQ(shown.out, header() + "Components:\n\tkeep\n\tbig\n");
  RunResult r = run_uninstaller({"game", "big"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header() + "Component big has been successfully uninstalled.\n");
  // Every one was gone already, which counts as removed.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(manifest_items(manifest_), std::vector<std::string>{"k"});
}

// A tree deeper than a whole path may be long (750 levels of "level",
// 4500 bytes), every directory recorded, with at the bottom the
// product's file or the user's. Built and measured one directory at a time
// (mkdirat), as no path reaches its bottom.
struct DeepTree {
  const char *name;
  bool users_file;  // the file at the bottom is not recorded
  rlim_t descriptors;  // the uninstaller's limit; 0 leaves it as it is
  friend void PrintTo(const DeepTree &c, std::ostream *os) { *os << c.name; }
};

class DeepTrees : public Hostile, public ::testing::WithParamInterface<DeepTree> {
 protected:
  static constexpr int kDepth = 750;
  void TearDown() override {
    // Taken down from the bottom up with the working directory, which no
    // path length limits, in a child so that the test's own stays.
    remove_deep_chain(root_, "level", "f");
    Hostile::TearDown();
  }
  // Levels of "level" below the root that are there.
  int levels_left() const {
    quarvel_test::RunResult r = run_in_child([&] {
      if (chdir(root_.c_str()) != 0) return 0;
      int depth = 0;
      while (chdir("level") == 0) ++depth;
      printf("%d", depth);
      return 0;
    });
    return atoi(r.out.c_str());
  }
};

TEST_P(DeepTrees, AreRemovedWholeOrKeptWholeOrFailLoudly) {
  const DeepTree &c = GetParam();
  int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string entries, path;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "level", 0755), 0);
    int next = openat(fd, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(fd = next, 0);
    path += path.empty() ? "level" : "/level";
    entries += "<directory>" + path + "</directory>";
  }
  int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  close(fd);
  ASSERT_GE(file, 0);
  close(file);
  if (!c.users_file) entries += "<file>" + path + "/f</file>";
  install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">" +
                  entries + "</option></component>\n"));

  std::string home = this->home();
  rlim_t limit = c.descriptors;
  RunResult r = run_in_child([&] {
    struct rlimit few = {limit, limit};
    if (limit != 0 && setrlimit(RLIMIT_NOFILE, &few) != 0) return 99;
    setenv("HOME", home.c_str(), 1);
    execl(uninstaller_path(), uninstaller_path(), "game", static_cast<char *>(nullptr));
    return 98;
  });
  if (c.descriptors != 0) {
    // Too few descriptors for the walk: said, with the paths that stay,
    // and never called a success.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(" : ") + strerror(EMFILE) + "\n"), std::string::npos)
        << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("The Game was not completely uninstalled"), std::string::npos);
    EXPECT_EQ(r.out.find("successfully"), std::string::npos);
    EXPECT_EQ(levels_left(), kDepth);
  } else if (c.users_file) {
    // The user's file keeps every level, each said once, and that is no
    // failure.
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    size_t kept = 0;
    for (size_t at = 0; (at = r.out.find(": 1 item in it is not the product's to remove.\n", at)) !=
                        std::string::npos;
         ++at)
      ++kept;
    EXPECT_EQ(kept, static_cast<size_t>(kDepth));  // the root holds the bait too
    EXPECT_EQ(levels_left(), kDepth);
  } else {
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("The Game has been successfully uninstalled.\n"), std::string::npos);
    EXPECT_EQ(list_dir(root_), std::vector<std::string>{"bait"});
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, DeepTrees,
                         ::testing::Values(DeepTree{"TheProducts", false, 0},
                                           DeepTree{"WithTheUsersFile", true, 0},
                                           DeepTree{"WithFewDescriptors", false, 24}),
                         PrintedName());

TEST_F(Hostile, NestingInsideAnEntryIsNotPartOfItsPath) {
  file("f");
  std::string inner;
  for (int i = 0; i < 200; ++i) inner += "<a>bait";
  for (int i = 0; i < 200; ++i) inner += "</a>";
  install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                  "<file>f" + inner + "</file></option></component>\n"));
  RunResult r = run_uninstaller({"game", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(root_ + "/f"));
  EXPECT_TRUE(exists(root_ + "/bait"));
}

// ---- ".." and absolute paths ---------------------------------------------------------------

// A path that leads out of the root absolutely is the product's own record
// and goes; one with a ".." part could lead anywhere and is never acted on.
// Nothing next to either goes.
TEST_F(Hostile, PathsOutOfTheRootGoAbsolutelyAndNeverByDotDot) {
  write_file(outside_ + "/recorded", "x");
  write_file(outside_ + "/recorded-absolute", "x");
  install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                  "<file>../outside/recorded</file><file>" + outside_ +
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

// ---- What is not a regular file, and what takes long -------------------------------------

// Every run here has a time limit in the harness: a command that waits on
// a FIFO is killed (137) instead of hanging the suite.
RunOptions limited() {
  RunOptions options;
  options.time_limit = 60;
  return options;
}

TEST_F(Hostile, ARegistryLinkToAFifoIsReportedAndNothingWaits) {
  file("f");
  install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                  "<file>f</file></option></component>\n"));
  std::string fifo = dir() + "/silent.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink(fifo.c_str(), (registry_dir() + "/silent.xml").c_str()), 0);

  RunResult listing = run_uninstaller({"-l"}, limited());
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "Installed products:\n\tgame: installed in " + root_ +
                             "\n\tsilent:  Error while accessing product info\n");
  EXPECT_NE(listing.err.find("silent: its manifest " + fifo + " cannot be read; "),
            std::string::npos)
      << listing.err;
  EXPECT_NE(listing.err.find(registry_dir() + "/silent.xml: the manifest is not a regular file"),
            std::string::npos)
      << listing.err;
  RunResult list = run_quarvel({"list"}, limited());
  EXPECT_NE(list.status, 137);
  EXPECT_NE(list.out.find("game"), std::string::npos) << list.out;
  RunResult owner = run_quarvel({"owner", root_ + "/f"}, limited());
  EXPECT_NE(owner.status, 137) << owner.err;
  EXPECT_NE(owner.out.find("game"), std::string::npos) << owner.out;
  RunResult removal = run_uninstaller({"silent"}, limited());
  EXPECT_EQ(removal.status, 1);
  EXPECT_TRUE(exists(root_ + "/f"));
}

TEST_F(Hostile, AFifoAtTheLockPathIsNamedWithWhatToDo) {
  file("f");
  std::string manifest =
      install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                      "<file>f</file></option></component>\n"));
  std::string lock = root_ + "/.manifest/.game.xml.lock";
  ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
  std::string before = read_file(manifest);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"game", "c"}, std::vector<std::string>{"game"}}) {
    RunResult r = run_uninstaller(args, limited());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The lock file is not a regular file: remove the stale lock file " + lock +
                         "\n");
  }
  RunResult edit = run_quarvel({"component", "add", "game", "more", "1.0"}, limited());
  EXPECT_EQ(edit.status, 1);
  EXPECT_NE(edit.err.find("remove the stale lock file " + lock), std::string::npos) << edit.err;
  EXPECT_TRUE(exists(root_ + "/f"));
  EXPECT_EQ(read_file(manifest), before);
}

// Whether process `pid` has `path` open.
bool has_open(pid_t pid, const std::string &path) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(fds.c_str()), closedir);
  if (!dir) return false;
  while (const struct dirent *d = readdir(dir.get())) {
    char target[PATH_MAX];
    ssize_t n = readlink((fds + "/" + d->d_name).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
  }
  return false;
}

// Whether process `pid` has ended (and waits to be reaped).
bool ended(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// libxml2 checks each attribute of an element against all the earlier
// ones: 200,000 of them once took over a minute, deaf to signals.
TEST_F(Hostile, TwoHundredThousandAttributesEndPromptlyOnAnInterrupt) {
  file("f");
  std::string attributes;
  for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "=\"x\"";
  std::string manifest =
      install(product("<component name=\"c\" version=\"1\" default=\"yes\"" + attributes +
                      "><option name=\"o\"><file>f</file></option></component>\n"));
  std::string before = read_file(manifest);
  std::unique_ptr<Child> child = spawn(uninstaller_path(), {"game"}, limited());
  ASSERT_TRUE(child);
  // The interrupt goes while the manifest is being read, or once the run
  // has ended by itself; a fixed pause would guess at either.
  ASSERT_TRUE(wait_until([&] { return has_open(child->pid(), manifest) || ended(child->pid()); }));
  kill(child->pid(), SIGINT);
  RunResult r = child->finish();
  // Refused before the interrupt, or ended by it: either way at once, and
  // the removal never started.
  EXPECT_TRUE(r.status == 1 || r.status == 128 + SIGINT) << r.status << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(exists(root_ + "/f"));
  EXPECT_EQ(read_file(manifest), before);
}

}  // namespace
