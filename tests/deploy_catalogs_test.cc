// Deploying the uninstaller's message catalogs: every catalog, under the
// language of LANG too when it has one, no empty directory, an overlong
// LANG, and an older catalog replaced whole.
#include <stdlib.h>

#include <string>
#include <vector>

#include "deploy_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

struct CatalogCase {
  const char *lang;  // null: unset
  std::vector<std::string> available;
  bool give_locale_dir;
  // "language=source": each catalog deployed, under its language directory,
  // with the language whose catalog it is a copy of; sorted.
  std::vector<std::string> deployed;
};

void PrintTo(const CatalogCase &c, std::ostream *os) {
  *os << "LANG " << (c.lang ? c.lang : "(unset)") << (c.give_locale_dir ? "" : ", no locale dir");
}

class DeployCatalogs : public Deploy, public ::testing::WithParamInterface<CatalogCase> {};

TEST_P(DeployCatalogs, DeploysEveryCatalogAndNoEmptyDirectory) {
  const CatalogCase &c = GetParam();
  if (c.lang != nullptr) setenv("LANG", c.lang, 1);
  for (const std::string &lang : c.available) put_catalog(lang);
  put_new("1.5.8");

  testing::internal::CaptureStderr();
  EXPECT_EQ(deploy(c.give_locale_dir ? locale_.c_str() : nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(read_file(deployed()), read_file(new_));
  EXPECT_TRUE(exists(catalog_root()));
  std::vector<std::string> got;
  for (const std::string &lang : list_dir(catalog_root())) {
    EXPECT_EQ(list_dir(catalog_root() + "/" + lang + "/LC_MESSAGES"),
              std::vector<std::string>{"zubo-uninstall.mo"})
        << lang;
    std::string content = read_file(catalog(lang));
    got.push_back(lang + "=" + content.substr(content.find(' ') + 1));
  }
  EXPECT_EQ(got, c.deployed);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogs, DeployCatalogs,
    ::testing::Values(
        CatalogCase{"de_AT.UTF-8", {"de"}, true, {"de=de", "de_AT.UTF-8=de"}},
        CatalogCase{
            "de_AT.UTF-8", {"de", "de_AT.UTF-8"}, true, {"de=de", "de_AT.UTF-8=de_AT.UTF-8"}},
        CatalogCase{"pt_BR", {"pt", "pt_BR", "fr"}, true, {"fr=fr", "pt=pt", "pt_BR=pt_BR"}},
        CatalogCase{"xx_YY", {"de"}, true, {"de=de"}},
        CatalogCase{nullptr, {"de", "fr"}, true, {"de=de", "fr=fr"}},
        // Once the only case with nothing deployed and an empty C.UTF-8
        // directory left behind.
        CatalogCase{"C.UTF-8", {"de", "fr"}, true, {"de=de", "fr=fr"}},
        CatalogCase{"de_AT", {"de"}, false, {}},
        // An empty LANG names no language.
        CatalogCase{"", {"de"}, true, {"de=de"}}),
    PrintedName());

TEST_F(Deploy, OverlongLangGetsNoCopyOfItsOwn) {
  setenv("LANG", ("de_" + std::string(5000, 'x')).c_str(), 1);
  put_catalog("de");
  put_new("1.5.8");
  testing::internal::CaptureStderr();
  deploy(locale_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(deployed()), read_file(new_));
  EXPECT_EQ(list_dir(catalog_root()), std::vector<std::string>{"de"});
}

TEST_F(Deploy, ReplacesAnOlderCatalogWhole) {
  setenv("LANG", "de", 1);
  put_catalog("de");
  make_dirs(catalog_root() + "/de/LC_MESSAGES");
  write_file(catalog("de"), std::string(100000, 'o'));
  put_new("1.5.8");
  deploy(locale_.c_str());
  EXPECT_EQ(read_file(catalog("de")), "catalog de");
  EXPECT_EQ(list_dir(catalog_root() + "/de/LC_MESSAGES"),
            std::vector<std::string>{"zubo-uninstall.mo"});
}

}  // namespace
