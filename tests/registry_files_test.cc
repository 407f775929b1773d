// Reading manifests into records, enumeration, and writing them back.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class RegistryFiles : public TempHome {};

const char *kGame = R"(<?xml version="1.0"?>
<product name="game" desc="A Game" xmlversion="1.0" root="ROOT" update_url="http://u">
  <component name="first" version="1" default="yes">
    <option name="o1">
      <file md5="0123456789ABCDEF0123456789abcdef" mode="755" patched="yes">bin/game</file>
      <directory>share</directory>
      <symlink dest="game">bin/link</symlink>
      <socket>odd</socket>
    </option>
    <script type="post-uninstall">cleanup</script>
  </component>
  <component name="second" version="2" update_url="">
    <option name="a"/>
    <option name="b"/>
  </component>
</product>
)";

std::string with_root(std::string xml, const std::string &root) {
  size_t pos = xml.find("ROOT");
  xml.replace(pos, 4, root);
  return xml;
}

TEST_F(RegistryFiles, LoadsRecordsInTheirListOrders) {
  std::string root = dir() + "/game";
  install_manifest("Game", root, with_root(kGame, root));
  registry_product *product = registry_open_product("gAmE");
  ASSERT_NE(product, nullptr);
  const product_details *d = product_get_details(product);
  EXPECT_STREQ(d->name, "game");
  EXPECT_STREQ(d->desc, "A Game");
  EXPECT_EQ(std::string(d->manifest_file), root + "/.manifest/game.xml");

  registry_component *c = product_first_component(product);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(component_name(c), "second");  // reverse document order
  EXPECT_STREQ(component_update_url(c), "");
  EXPECT_STREQ(option_name(component_first_option(c)), "b");
  registry_component *first = component_next(c);
  EXPECT_EQ(product_default_component(product), first);
  EXPECT_STREQ(component_update_url(first), "http://u");

  registry_entry *e = option_first_entry(component_first_option(first));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_get_kind(e), ENTRY_FILE);
  EXPECT_EQ(entry_get_mode(e), 0755u);
  EXPECT_EQ(entry_is_patched(e), 1);
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(std::string(entry_path(e)), root + "/bin/game");
  e = entry_next(e);
  EXPECT_EQ(entry_get_kind(e), ENTRY_DIRECTORY);
  EXPECT_EQ(entry_digest(e), nullptr);
  e = entry_next(e);
  EXPECT_EQ(entry_get_kind(e), ENTRY_SYMLINK);
  e = entry_next(e);
  EXPECT_EQ(entry_get_kind(e), ENTRY_NONE);
  EXPECT_EQ(entry_next(e), nullptr);
  EXPECT_EQ(registry_close_product(product), 0);
}

TEST_F(RegistryFiles, WriteBackKeepsLayoutAndUnreadAttributes) {
  std::string root = dir() + "/game";
  std::string manifest = install_manifest("game", root, with_root(kGame, root));
  chmod(manifest.c_str(), 0640);
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  registry_component *first = product_default_component(product);
  registry_entry *dir_entry = entry_next(option_first_entry(component_first_option(first)));
  ASSERT_EQ(entry_remove(dir_entry), 0);
  EXPECT_EQ(registry_close_product(product), 0);

  std::string expected = with_root(kGame, root);
  expected.erase(expected.find("      <directory>share</directory>\n"),
                 strlen("      <directory>share</directory>\n"));
  EXPECT_EQ(read_file(manifest), expected);
  struct stat st;
  ASSERT_EQ(stat(manifest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(RegistryFiles, EnumeratesLinksSortedAndCutsTheirNames) {
  make_dirs(registry_dir());
  for (const char *name : {"b.xml", "a.xml.xml", "C.xml"})
    ASSERT_EQ(symlink("/nowhere", (registry_dir() + "/" + name).c_str()), 0);
  std::vector<std::string> names;
  for (const char *n = registry_first_product(); n; n = registry_next_product())
    names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "b"}));
}

}  // namespace
