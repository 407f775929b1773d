// Entity and character references and document type declarations in a
// manifest, through the real zubo_uninstall: references name what they
// stand for; external entities and document types are never loaded, and a
// manifest that declares a document type is refused without touching
// anything.
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// An external entity, an external parameter entity and an external document
// type would each make "bait" a path of the product if they were loaded.
// None is: a manifest that declares a document type is refused.
TEST_F(Hostile, ExternalEntitiesAndDocumentTypesAreNeverLoaded) {
  write_file(outside_ + "/name.txt", "bait");
  write_file(outside_ + "/parameter.dtd", "<!ENTITY inner \"bait\">");
  write_file(outside_ + "/subset.dtd",
             "<!ATTLIST option name CDATA \"bait\">"
             "<!ENTITY fromsubset \"bait\">");
  file("real");
  install("<?xml version=\"1.0\"?>\n<!DOCTYPE product SYSTEM \"file://" + outside_ +
          "/subset.dtd\" [\n"
          "<!ENTITY external SYSTEM \"file://" +
          outside_ +
          "/name.txt\">\n"
          "<!ENTITY % parameter SYSTEM \"file://" +
          outside_ +
          "/parameter.dtd\">\n"
          "%parameter;\n]>\n"
          "<product name=\"game\" desc=\"The Game\" root=\"" +
          root_ +
          "\" update_url=\"\">"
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

}  // namespace
