// Files that do not read as a manifest, through the real zubo_uninstall
// and quarvel list: a directory, a dangling link, an empty, truncated or
// cut-short file, invalid UTF-8, deep nesting, entity bombs and external
// entities, too many attributes, a FIFO. Each is reported with what to do,
// and nothing is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

struct Unreadable {
  const char *name;
  // Makes the thing at `path`, in the scratch directory `dir`.
  void (*make)(const std::string &path, const std::string &dir);
  const char *reason;  // in what the library prints
};

std::string nested(int depth) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/nowhere\">"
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
       write_file(p,
                  "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/r\">\n"
                  "<component name=\"c\"><option name=\"o\"><file>a</file>"
                  "<file>b\xff\xfe</file></option></component></product>\n");
     },
     "Input is not proper UTF-8"},
    // Every element closed but the document's end missing.
    {"CutShortAfterTheProductElement",
     [](const std::string &p, const std::string &) {
       write_file(p,
                  "<?xml version=\"1.0\"?>\n<product name=\"game\" root=\"/r\">\n"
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
       write_file(p, xml +
                         "]>\n<product name=\"game\" root=\"/r\"><component name=\"&e9;\"/>"
                         "</product>\n");
     },
     "declares a document type"},
    // Below the XML library's own limit, and still a gigabyte when read.
    {"WideEntityExpansion",
     [](const std::string &p, const std::string &) {
       std::string refs;
       for (int i = 0; i < 10000; ++i) refs += "&e;";
       std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE product [\n<!ENTITY e \"" +
                         std::string(10000, 'a') +
                         "\">\n]>\n"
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
       write_file(p,
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE product [\n<!ENTITY e \"]]>\">\n"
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
        last_lines +=
            (dangling ? "Its registry link leads to " + manifest + ", which does not exist.\n"
                      : "Its manifest " + manifest + " cannot be read.\n") +
            "\"quarvel forget game\" takes it out of the registry.\n";
      EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last_lines.size())), last_lines);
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

}  // namespace
