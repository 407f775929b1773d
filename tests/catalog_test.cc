// The message catalogs under po/ against the messages that the
// uninstaller's sources mark for translation. The build extracts those
// messages into QUARVEL_POT at every build, so a message added to the
// sources and forgotten in a catalog fails here.
#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

const std::string kSource = QUARVEL_SOURCE_DIR;

std::vector<std::string> catalog_languages() {
  std::vector<std::string> langs;
  for (const std::string &name : list_dir(kSource + "/po"))
    if (name.size() > 3 && name.ends_with(".po")) langs.push_back(name.substr(0, name.size() - 3));
  return langs;
}

TEST(Catalogs, TemplateIsExtractedFromTheSources) {
  std::string pot = read_file(QUARVEL_POT);
  // A few messages of the command that every template must hold.
  for (const char *msgid : {"msgid \"Installed products:\\n\"",
                            "msgid \"Signal %d caught. Aborting.\\n\"",
                            "msgid \"Component %s has been successfully uninstalled.\\n\""})
    EXPECT_NE(pot.find(msgid), std::string::npos) << msgid;
}

TEST(Catalogs, CommittedTemplateHoldsEveryMarkedMessage) {
  RunResult r = run("msgcmp", {"--use-untranslated", kSource + "/po/zubo-uninstall.pot",
                               QUARVEL_POT});
  EXPECT_EQ(r.status, 0) << "po/zubo-uninstall.pot is out of date; regenerate it with "
                            "`cmake --build build --target pot`:\n"
                         << r.err;
}

TEST(Catalogs, ThereAreGermanAndFrench) {
  std::vector<std::string> langs = catalog_languages();
  EXPECT_NE(std::find(langs.begin(), langs.end(), "de"), langs.end());
  EXPECT_NE(std::find(langs.begin(), langs.end(), "fr"), langs.end());
}

class Catalog : public ::testing::TestWithParam<std::string> {
 protected:
  std::string po() const { return kSource + "/po/" + GetParam() + ".po"; }
};

TEST_P(Catalog, TranslatesEveryMarkedMessage) {
  // Untranslated and fuzzy entries count as missing.
  RunResult r = run("msgcmp", {po(), QUARVEL_POT});
  EXPECT_EQ(r.status, 0) << "po/" << GetParam()
                         << ".po lacks translations (`cmake --build build --target update-po` "
                            "merges the new messages in):\n"
                         << r.err;
}

TEST_P(Catalog, PassesMsgfmtCheck) {
  // Format directives, header and plural forms.
  RunResult r = run("msgfmt", {"--check", "--output-file=/dev/null", po()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_P(Catalog, HoldsNoMessageTheSourcesDropped) {
  // A stale entry ships the translation of a text the command no longer
  // prints, typically one whose English was reworded.
  RunResult r = run("msgcmp", {"--use-untranslated", QUARVEL_POT, po()});
  EXPECT_EQ(r.status, 0) << "po/" << GetParam() << ".po holds messages the sources dropped:\n"
                         << r.err;
}

INSTANTIATE_TEST_SUITE_P(Languages, Catalog, ::testing::ValuesIn(catalog_languages()),
                         [](const ::testing::TestParamInfo<std::string> &param_info) {
                           return param_info.param;
                         });

}  // namespace
