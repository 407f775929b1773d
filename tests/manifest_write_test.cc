// Writing a product back: the layout and the attributes this version does
// not read are kept, an unchanged product leaves its manifest alone, a link
// stays a link, a failed write keeps the old manifest whole and names the
// file, and the escaping of text for the written file.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/registry.h"
#include "registry_files_fixture.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// ---- Escaping -------------------------------------------------------------

TEST(XmlEscape, ReplacesTheFiveSpecialCharacters) {
  EXPECT_STREQ(xml_escape("a<b&c"), "a&lt;b&amp;c");
  EXPECT_STREQ(xml_escape("'x' > \"y\""), "&apos;x&apos; &gt; &quot;y&quot;");
  EXPECT_STREQ(xml_escape(""), "");
}

TEST(XmlEscape, StopsExactlyAtTheLimit) {
  std::string text(8188, 'p');
  EXPECT_EQ(std::string(xml_escape((text + "&tail").c_str())), text + "&a");
  std::string full(8190, 'q');
  EXPECT_EQ(std::string(xml_escape((full + "more").c_str())), full);
  std::string entities(3000, '"');
  std::string escaped = xml_escape(entities.c_str());
  EXPECT_EQ(escaped.size(), 8190u);
  EXPECT_EQ(escaped.substr(8184), "&quot;");  // 1365 whole entities fit
}

// ---- Writing back -------------------------------------------------------------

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

TEST_F(RegistryFiles, UnchangedProductLeavesTheManifestAlone) {
  std::string root = dir() + "/game";
  std::string manifest = install_manifest(
      "game", root, "<product name='game' root='" + root + "'>   <component name='c'/></product>");
  struct stat before;
  ASSERT_EQ(stat(manifest.c_str(), &before), 0);
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(registry_close_product(product), 0);
  struct stat after;
  ASSERT_EQ(stat(manifest.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(manifest),
            "<product name='game' root='" + root + "'>   <component name='c'/></product>");
}

TEST_F(RegistryFiles, WriteBackThroughALinkKeepsTheLink) {
  std::string root = dir() + "/game";
  std::string real = install_manifest("real", root, with_root(kGame, root));
  std::string manifest = root + "/.manifest/game.xml";
  ASSERT_EQ(symlink("real.xml", manifest.c_str()), 0);
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  component_set_version(product_first_component(product), "3");
  EXPECT_EQ(registry_close_product(product), 0);
  struct stat st;
  ASSERT_EQ(lstat(manifest.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(read_file(real).find("<component name=\"second\" version=\"3\""), std::string::npos);
}

// In a child: changes the product "game" and closes it under a file-size
// limit of `bytes`, so that writing it back fails with EFBIG (the signal
// that would kill the process is ignored). Status 0 when closing failed.
RunResult change_under_size_limit(rlim_t bytes) {
  return run_in_child([bytes] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    registry_product *product = registry_open_product("game");
    if (product == nullptr) return 11;
    component_set_version(product_first_component(product), "2.0");
    return registry_close_product(product) == -1 ? 0 : 12;
  });
}

TEST_F(RegistryFiles, FailedWriteBackIsReportedAndKeepsTheOldManifest) {
  std::string root = dir() + "/game";
  std::string manifest = install_manifest("game", root, with_root(kGame, root));
  std::string before = read_file(manifest);
  RunResult child = change_under_size_limit(100);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err,
            "Could not write the registry file " + manifest + ": " + strerror(EFBIG) + "\n");
  EXPECT_EQ(read_file(manifest), before);
  // No temporary file is left beside it.
  EXPECT_EQ(list_dir(root + "/.manifest"), (std::vector<std::string>{"game.xml", "scripts"}));
}

// A manifest of some megabytes goes to its temporary file in pieces as its
// text is made: a write that fails after the first of them still fails
// the whole, and leaves the manifest as it was.
TEST_F(RegistryFiles, WriteBackThatFailsPartWayKeepsTheOldManifest) {
  std::string root = dir() + "/game";
  std::string xml = with_root(kGame, root);
  std::string many;
  for (int i = 0; i < 40000; ++i)
    many += "      <file md5=\"0123456789abcdef0123456789abcdef\">share/f" + std::to_string(i) +
            "</file>\n";
  xml.insert(xml.find("      <directory>share</directory>"), many);
  std::string manifest = install_manifest("game", root, xml);
  std::string before = read_file(manifest);
  ASSERT_GT(before.size(), 2u << 20);
  RunResult child = change_under_size_limit(3u << 19);  // one and a half megabytes
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.err,
            "Could not write the registry file " + manifest + ": " + strerror(EFBIG) + "\n");
  EXPECT_EQ(read_file(manifest), before);
  EXPECT_EQ(list_dir(root + "/.manifest"), (std::vector<std::string>{"game.xml", "scripts"}));
}

TEST_F(RegistryFiles, WriteBackIntoAMissingDirectoryFails) {
  std::string manifest = dir() + "/m.xml";
  write_file(manifest, "<product name='m' root='/r'><component name='c'/></product>");
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  // The product moved away from under us.
  remove_tree(dir() + "/gone");
  strcpy(const_cast<product_details *>(product_get_details(product))->manifest_file,
         (dir() + "/gone/m.xml").c_str());
  component_set_version(product_first_component(product), "2");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(registry_close_product(product), -1);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Could not write the registry file " + dir() + "/gone/m.xml: " + strerror(ENOENT) + "\n");
}

}  // namespace
