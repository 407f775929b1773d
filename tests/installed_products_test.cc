// Finding installed products by their registry links: enumeration in
// sorted order, opening by name whatever its case, links added or gone
// since the last opening, names cut from the links, the registry's base,
// and what a product's link leads to.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/registry.h"
#include "registry_files_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

TEST_F(RegistryFiles, EnumeratesLinksSortedAndCutsTheirNames) {
  make_dirs(registry_dir());
  for (const char *name : {"b.xml", "a.xml.xml", "C.xml"})
    ASSERT_EQ(symlink("/nowhere", (registry_dir() + "/" + name).c_str()), 0);
  std::vector<std::string> names;
  for (const char *n = registry_first_product(); n; n = registry_next_product()) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a.xml", "b"}));
}

// ---- Opening by name ----------------------------------------------------------

TEST_F(RegistryFiles, OpensByNameIgnoringCaseTheFirstSortedLink) {
  for (const char *name : {"Alpha", "alpha"}) {
    std::string root = dir() + "/" + name;
    install_manifest(name, root, product_with(root, "", std::string("desc=\"") + name + "\""));
  }
  for (const char *asked : {"alpha", "ALPHA", "Alpha"}) {
    registry_product *product = registry_open_product(asked);
    ASSERT_NE(product, nullptr) << asked;
    // glob sorts Alpha.xml before alpha.xml in the C locale.
    EXPECT_STREQ(product_get_details(product)->desc, "Alpha") << asked;
    // Written back by its own root and name, not by the link.
    EXPECT_EQ(std::string(product_get_details(product)->manifest_file),
              dir() + "/Alpha/.manifest/p.xml");
    registry_close_product(product);
  }
  EXPECT_EQ(registry_open_product("alph"), nullptr);
  EXPECT_EQ(registry_open_product("Alpha/p"), nullptr);
  EXPECT_EQ(registry_open_product(""), nullptr);
}

TEST_F(RegistryFiles, OpeningSeesLinksAddedSinceTheLastOpening) {
  std::string lower = dir() + "/lower", upper = dir() + "/upper";
  install_manifest("alpha", lower, product_with(lower, "", "desc=\"lower\""));
  // A registry directory that has been quiet for a while, so that a match
  // of its links may be kept between openings.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, registry_dir().c_str(), old_times, 0), 0);
  for (int round = 0; round < 2; ++round) {
    registry_product *product = registry_open_product("ALPHA");
    ASSERT_NE(product, nullptr);
    EXPECT_STREQ(product_get_details(product)->desc, "lower");
    registry_close_product(product);
  }
  // A link that sorts first is found at once.
  install_manifest("Alpha", upper, product_with(upper, "", "desc=\"upper\""));
  registry_product *product = registry_open_product("alpha");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "upper");
  registry_close_product(product);
  // And so is one that goes, even with the directory's times put back.
  ASSERT_EQ(utimensat(AT_FDCWD, registry_dir().c_str(), old_times, 0), 0);
  product = registry_open_product("alpha");
  registry_close_product(product);
  ASSERT_EQ(unlink((registry_dir() + "/Alpha.xml").c_str()), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, registry_dir().c_str(), old_times, 0), 0);
  product = registry_open_product("alpha");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "lower");
  registry_close_product(product);
}

TEST_F(RegistryFiles, NameIsTheLinksNameWithoutItsSuffix) {
  // The link a.xml.xml is listed and opened as a.xml; it never stands for
  // a product a, which only a link a.xml names.
  std::string root = dir() + "/a";
  install_manifest("a.xml", root, product_with(root, ""));
  EXPECT_STREQ(registry_first_product(), "a.xml");
  EXPECT_EQ(registry_open_product("a"), nullptr);
  registry_product *product = registry_open_product("A.XML");
  EXPECT_NE(product, nullptr);
  registry_close_product(product);
}

TEST_F(RegistryFiles, AnotherProductsNameNeverHidesAProduct) {
  // An older release let a product be called Editor.xml-kit; its link
  // sorts before editor.xml and once read as "Editor".
  std::string kit = dir() + "/kit", editor = dir() + "/editor";
  install_manifest("Editor.xml-kit", kit, product_with(kit, "", "desc=\"kit\""));
  install_manifest("editor", editor, product_with(editor, "", "desc=\"editor\""));
  registry_product *product = registry_open_product("editor");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "editor");
  registry_close_product(product);
  product = registry_open_product("editor.xml-kit");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "kit");
  registry_close_product(product);
}

TEST_F(RegistryFiles, OpeningInsideAnEnumerationKeepsItsPlace) {
  for (const char *name : {"one", "three", "two"}) {
    std::string root = dir() + "/" + name;
    install_manifest(name, root, product_with(root, ""));
  }
  std::vector<std::string> names;
  for (const char *n = registry_first_product(); n; n = registry_next_product()) {
    names.push_back(n);
    registry_product *product = registry_open_product(n);
    EXPECT_NE(product, nullptr) << n;
    registry_close_product(product);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(registry_next_product(), nullptr);
}

TEST_F(RegistryFiles, RegistryBaseComesFromTheEnvironment) {
  EXPECT_STREQ(registry_base(), ".");
  setenv("QUARVEL_XML_BASE", "", 1);
  EXPECT_STREQ(registry_base(), "");
  setenv("QUARVEL_XML_BASE", "beta", 1);
  EXPECT_STREQ(registry_base(), "beta");
  EXPECT_EQ(registry_first_product(), nullptr);
}

TEST_F(RegistryFiles, HomeWithPatternCharactersIsTakenLiterally) {
  // A home directory whose name holds glob characters still finds its own
  // registry, and only its own.
  std::string home = dir() + "/we[i]rd*";
  make_dirs(home);
  setenv("HOME", home.c_str(), 1);
  std::string root = dir() + "/w";
  make_dirs(root + "/.manifest");
  write_file(root + "/.manifest/w.xml", product_with(root, ""));
  make_dirs(home + "/.zubo/installed/.");
  ASSERT_EQ(
      symlink((root + "/.manifest/w.xml").c_str(), (home + "/.zubo/installed/./w.xml").c_str()), 0);
  EXPECT_STREQ(registry_first_product(), "w");
  registry_product *product = registry_open_product("W");
  EXPECT_NE(product, nullptr);
  registry_close_product(product);
}

// What a product's link leads to tells why opening it failed, without
// reading the manifest: a link whose manifest is gone, or whose target
// passes through a file or loops, leads nowhere.
TEST_F(RegistryFiles, ProductLinkTellsADanglingLinkFromAManifest) {
  std::string root = dir() + "/game";
  std::string manifest = install_manifest("game", root, "<product");  // does not load
  make_dirs(registry_dir(), 0700);
  write_file(dir() + "/plain", "x");
  struct Case {
    const char *name;
    std::string target;  // what the link holds; empty: no link
    int state;
  };
  const Case cases[] = {
      {"gone", dir() + "/gone/.manifest/gone.xml", PRODUCT_LINK_DANGLING},
      {"through-a-file", dir() + "/plain/x.xml", PRODUCT_LINK_DANGLING},
      {"loop", registry_dir() + "/loop.xml", PRODUCT_LINK_DANGLING},
      {"relative", "../../gone.xml", PRODUCT_LINK_DANGLING},
  };
  for (const Case &c : cases)
    ASSERT_EQ(symlink(c.target.c_str(), (registry_dir() + "/" + c.name + ".xml").c_str()), 0);

  const char *target = "unchanged";
  EXPECT_EQ(registry_product_link("GAME", &target), PRODUCT_LINK_MANIFEST);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(std::string(target), manifest);
  EXPECT_EQ(registry_product_link(manifest.c_str(), &target), PRODUCT_LINK_MANIFEST);
  EXPECT_EQ(std::string(target), manifest);
  for (const Case &c : cases) {
    EXPECT_EQ(registry_product_link(c.name, &target), c.state) << c.name;
    std::string expected = c.target[0] == '/' ? c.target : registry_dir() + "/" + c.target;
    EXPECT_EQ(target != nullptr ? std::string(target) : "(none)", expected) << c.name;
  }
  EXPECT_EQ(registry_product_link("nothing", &target), PRODUCT_LINK_NONE);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(registry_product_link((dir() + "/none.xml").c_str(), nullptr), PRODUCT_LINK_NONE);
  errno = 0;
  EXPECT_EQ(registry_product_link("", &target), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(ProductNameFromPath, CutsAfterTheLastSlashAtTheLastSuffix) {
  char a[] = "/h/.zubo/installed/./Foo.xml";
  EXPECT_STREQ(product_name_from_path(a), "Foo");
  char b[] = "/x.xml/dir/a.xml.xml";
  EXPECT_STREQ(product_name_from_path(b), "a.xml");
  EXPECT_STREQ(b, "/x.xml/dir/a.xml");  // cut in place
  char k[] = "/r/Editor.xml-kit.xml";
  EXPECT_STREQ(product_name_from_path(k), "Editor.xml-kit");
  char c[] = "plain";
  EXPECT_STREQ(product_name_from_path(c), "plain");
}

}  // namespace
