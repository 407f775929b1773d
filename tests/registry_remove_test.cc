// Removing components and options from an opened product, and a whole
// product's bookkeeping from the disk.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Follows component_next from the head, so the names come back in list order, newest first. A
// product without components gives an empty vector.
std::vector<std::string> component_names(const registry_product *product) {
  std::vector<std::string> out;
  for (registry_component *c = product_first_component(product); c; c = component_next(c))
    out.push_back(component_name(c));
  return out;
}

// The same walk over one component's options: a1 to a4 in the manifest come back as a4, a3, a2,
// a1.
std::vector<std::string> option_names(const registry_component *component) {
  std::vector<std::string> out;
  for (registry_option *o = component_first_option(component); o; o = option_next(o))
    out.push_back(option_name(o));
  return out;
}

registry_component *find(registry_product *product, const char *name) {
  return product_find_component(product, name);
}

// Components a, b (default), c, d in the file: listed d, c, b, a.
const char *kFour = R"(  <component name="a" version="1">
    <option name="a1"><file>a/1</file></option>
    <option name="a2"><file>a/2</file></option>
    <option name="a3"><file>a/3</file></option>
    <option name="a4"><file>a/4</file></option>
  </component>
  <component name="b" version="1" default="yes">
    <option name="b1"><file>shared</file></option>
  </component>
  <component name="c" version="1">
    <option name="c1"><file>shared</file><script type="post-uninstall">c-opt</script></option>
    <script type="pre-uninstall">c-own</script>
  </component>
  <component name="d" version="1"/>
)";

// Holds one call of a bookkeeping visitor in strings of its own, so a list of visits can still be
// compared after the component or product it came from has been removed.
struct Visited {
  std::string path;
  int kind;
  std::string component;  // empty for none
  // Compares path, kind and component together, which lets a test check a whole vector of visits,
  // order included, in one EXPECT_EQ.
  bool operator==(const Visited &) const = default;
};

// The context must point to a std::vector<Visited>, since it is cast without a check. A null
// component, as passed for items of the product itself such as its manifest, is stored as an empty
// name.
void record_visit(const char *path, int kind, registry_component *component, void *context) {
  static_cast<std::vector<Visited> *>(context)->push_back(
      {path, kind, component != nullptr ? component_name(component) : ""});
}

// Each test opens its product in root_, removes something, and then checks three places that must
// agree: the lists in memory, the files on disk, and the manifest text after it is written back.
class RegistryRemove : public OpenedProduct {
 protected:
  void SetUp() override {
    OpenedProduct::SetUp();
    // This composes the path without creating the directory, so a test that does not go through
    // open() makes the directories it needs itself.
    root_ = dir() + "/root";
  }
  // Installs the manifest under the name "game" and opens it by name.
  registry_product *open(const std::string &children) { return open_installed(children, root_); }
  // Builds the path a script record of this name stands for. It does not touch the disk, so it
  // serves both for files that must exist and for files that must be gone.
  std::string script(const std::string &name) const {
    return root_ + "/.manifest/scripts/" + name + ".sh";
  }

  std::string root_;
};

// The removal works from the records and not from what the scripts directory holds: c-opt belongs
// to c's option and c-own to c itself, while "other" has no record and must survive.
TEST_F(RegistryRemove, ComponentGoesWithItsScriptFilesAndElement) {
  ASSERT_NE(open(kFour), nullptr);
  for (const char *name : {"c-opt", "c-own", "other"}) write_file(script(name), "#! /bin/sh\n");
  // Cleared here so that the 1 checked after the removal can only come from component_remove.
  product_->modified = 0;
  component_remove(find(product_, "c"));
  EXPECT_EQ(product_->modified, 1);
  EXPECT_FALSE(exists(script("c-opt")));
  EXPECT_FALSE(exists(script("c-own")));
  EXPECT_TRUE(exists(script("other")));
  EXPECT_EQ(component_names(product_), (std::vector<std::string>{"d", "b", "a"}));

  std::string written = close_and_read();
  EXPECT_EQ(written.find("name=\"c\""), std::string::npos);
  // "c-o" is the common start of c-opt and c-own, so this one search shows that neither script
  // record was written back.
  EXPECT_EQ(written.find("c-o"), std::string::npos);
  EXPECT_NE(written.find("name=\"b\""), std::string::npos);
}

// No script file is written here, so c's two records name files that do not exist. The removal
// must take that as nothing to delete and print nothing.
TEST_F(RegistryRemove, MissingScriptFilesAreNotReported) {
  ASSERT_NE(open(kFour), nullptr);
  testing::internal::CaptureStderr();
  component_remove(find(product_, "c"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RegistryRemove, RemovingTheDefaultComponentLeavesNone) {
  ASSERT_NE(open(kFour), nullptr);
  // Makes sure that b really is the default before it is removed; otherwise the null checked
  // afterwards would prove nothing.
  ASSERT_EQ(product_default_component(product_), find(product_, "b"));
  component_remove(find(product_, "b"));
  // None of the remaining components d, c and a is promoted, and the product must not keep
  // pointing at the component that is gone.
  EXPECT_EQ(product_default_component(product_), nullptr);
  // The next component created becomes the default by itself.
  registry_component *fresh = component_create(product_, "e", "1");
  EXPECT_EQ(product_default_component(product_), fresh);
}

// The name to remove and the names that must remain, in list order. The component and the option
// suites share it.
struct RemoveCase {
  const char *name;
  std::vector<std::string> left;
};

class RemoveOneComponent : public RegistryRemove,
                           public ::testing::WithParamInterface<RemoveCase> {};

// Taking out the head, an inner item and the tail of the list changes different links, so each
// position is a case of its own.
TEST_P(RemoveOneComponent, OthersKeepTheirOrder) {
  ASSERT_NE(open(kFour), nullptr);
  component_remove(find(product_, GetParam().name));
  EXPECT_EQ(component_names(product_), GetParam().left);
  // And after writing back and reading again, in the same order.
  close_and_read();
  // Opening by name reads the manifest afresh, so the order checked next comes from the elements
  // in the file and not from the lists in memory.
  product_ = registry_open_product("game");
  ASSERT_NE(product_, nullptr);
  EXPECT_EQ(component_names(product_), GetParam().left);
}

// The list runs against the file order, so d is its head and a its tail. The inner case, b, is
// also the default component.
INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, RemoveOneComponent,
                         ::testing::Values(RemoveCase{"d", {"c", "b", "a"}},
                                           RemoveCase{"b", {"d", "c", "a"}},
                                           RemoveCase{"a", {"d", "c", "b"}}),
    [](const ::testing::TestParamInfo<RemoveCase> &param_info) {
      return case_name(param_info.index, param_info.param.name);
    });

class RemoveOneOption : public RegistryRemove, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveOneOption, OthersKeepTheirOrder) {
  ASSERT_NE(open(kFour), nullptr);
  registry_component *a = find(product_, "a");
  // The option is passed alone, so option_remove has to find its component and product by itself;
  // the modified flag checked below shows that it reached the product.
  option_remove(component_find_option(a, GetParam().name));
  EXPECT_EQ(option_names(a), GetParam().left);
  EXPECT_EQ(product_->modified, 1);
  close_and_read();
  product_ = registry_open_product("game");
  ASSERT_NE(product_, nullptr);
  // Component a has to be looked up again, because the earlier pointer belonged to the product
  // that close_and_read closed.
  EXPECT_EQ(option_names(find(product_, "a")), GetParam().left);
}

// As with the components, a4 is the head although it stands last in the file, a2 is an inner item
// and a1 the tail.
INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, RemoveOneOption,
                         ::testing::Values(RemoveCase{"a4", {"a3", "a2", "a1"}},
                                           RemoveCase{"a2", {"a4", "a3", "a1"}},
                                           RemoveCase{"a1", {"a4", "a3", "a2"}}),
    [](const ::testing::TestParamInfo<RemoveCase> &param_info) {
      return case_name(param_info.index, param_info.param.name);
    });

TEST_F(RegistryRemove, OptionGoesWithItsScriptFiles) {
  ASSERT_NE(open(kFour), nullptr);
  write_file(script("c-opt"), "#! /bin/sh\n");
  write_file(script("c-own"), "#! /bin/sh\n");
  registry_component *c = find(product_, "c");
  // c1 is the single option of c, so its removal must leave the list empty, with a null first
  // option.
  option_remove(component_first_option(c));
  EXPECT_FALSE(exists(script("c-opt")));
  EXPECT_TRUE(exists(script("c-own")));  // the component's own script stays
  EXPECT_EQ(component_first_option(c), nullptr);
  std::string written = close_and_read();
  // The quotes tie the search to an attribute value, here the name of the removed option.
  EXPECT_EQ(written.find("\"c1\""), std::string::npos);
  EXPECT_NE(written.find("c-own"), std::string::npos);
}

// Both c1 and b1 hold the file "shared". The answer moves from c to b once c1 is removed, and to
// null once b is removed too. A lookup that kept old results would return an entry of an option
// that no longer exists.
TEST_F(RegistryRemove, LookupsForgetEntriesThatLeftWithTheirOptionOrComponent) {
  ASSERT_NE(open(kFour), nullptr);
  // c comes before b in the walk, so c's entry answers first.
  registry_entry *found = product_find_entry("shared", product_);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(entry_component(found), find(product_, "c"));
  option_remove(component_first_option(find(product_, "c")));
  // The same file is now asked for by its full path below the root, which must find the entry just
  // as the relative path does.
  found = product_find_entry((root_ + "/shared").c_str(), product_);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(entry_component(found), find(product_, "b"));
  component_remove(find(product_, "b"));
  EXPECT_EQ(product_find_entry("shared", product_), nullptr);
  // Shows that removing b took away b's entries alone: a/3 is still found until its own component
  // goes.
  EXPECT_NE(product_find_entry("a/3", product_), nullptr);
  component_remove(find(product_, "a"));
  EXPECT_EQ(product_find_entry("a/3", product_), nullptr);
}

// ---- Removing a product ----------------------------------------------------------

TEST_F(RegistryRemove, ProductLeavesNothingOfItsBookkeeping) {
  ASSERT_NE(open(kFour), nullptr);
  write_file(script("c-opt"), "#! /bin/sh\n");
  write_file(script("c-own"), "#! /bin/sh\n");
  product_->modified = 1;  // a changed product is not written back either
  testing::internal::CaptureStderr();
  // If the modified product were written back during its removal, the manifest would be on disk
  // again and the checks below would fail.
  EXPECT_EQ(registry_remove_product(product_), 0);
  // The removed product must not be used again, so the fixture's pointer to it is cleared at once.
  product_ = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(manifest_));
  EXPECT_FALSE(exists(root_));
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
  EXPECT_EQ(registry_first_product(), nullptr);
}

// A directory that still holds something else stays without a complaint:
// that is no failure, and the caller, who knows what keeps it, says so.
TEST_F(RegistryRemove, ProductLeavesADirectoryThatHoldsMoreWithoutAComplaint) {
  ASSERT_NE(open(kFour), nullptr);
  // The log lies in the root itself, outside .manifest, so .manifest can go completely while the
  // root, which is not empty, has to stay.
  write_file(root_ + "/uninstall.log", "x : y\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry_remove_product(product_), 0);
  product_ = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(root_ + "/.manifest"));
  EXPECT_TRUE(exists(root_ + "/uninstall.log"));
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
}

// One file without a record holds up the whole chain: scripts is not empty, so .manifest is not
// empty, and so neither is the root. The manifest, the recorded script and the link still go, and
// the result is still 0.
TEST_F(RegistryRemove, ProductWithAStrayScriptFileLeavesItsThreeDirectories) {
  ASSERT_NE(open(kFour), nullptr);
  write_file(script("c-own"), "#! /bin/sh\n");
  write_file(script("stray"), "#! /bin/sh\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry_remove_product(product_), 0);
  product_ = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(exists(root_ + "/.manifest/scripts"));
  EXPECT_FALSE(exists(script("c-own")));
  EXPECT_TRUE(exists(script("stray")));
  EXPECT_FALSE(exists(manifest_));
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
}

// The link of the product's name leads to another product's manifest (two
// products of one name in two roots): that link is the other product's.
TEST_F(RegistryRemove, ALinkThatLeadsElsewhereStays) {
  std::string other_root = dir() + "/other";
  // Installing the other product first makes the registry's game.xml lead to its manifest.
  std::string other = install_manifest("game", other_root, product_xml("game", other_root, ""));
  std::string mine = root_ + "/.manifest/game.xml";
  make_dirs(root_ + "/.manifest/scripts");
  write_file(mine, product_xml("game", root_, kFour));
  // Opened by path, so the link of the name stays as it is and leads to the other manifest.
  product_ = registry_open_product(mine.c_str());
  ASSERT_NE(product_, nullptr);
  std::vector<Visited> seen;
  testing::internal::CaptureStderr();
  product_visit_bookkeeping(product_, record_visit, &seen);
  // What the visit prints is dropped. Capturing starts anew below, so the comparison covers the
  // output of the removal alone.
  testing::internal::GetCapturedStderr();
  for (const Visited &v : seen) EXPECT_NE(v.kind, BOOKKEEPING_LINK) << v.path;
  testing::internal::CaptureStderr();
  registry_remove_product(product_);
  product_ = nullptr;
  std::string link = registry_dir() + "/game.xml";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Registry link " + link + " does not lead to " + mine + "; it stays\n");
  EXPECT_FALSE(exists(root_));
  EXPECT_TRUE(exists(other));
  // Reading through the link must still give the other manifest's text, which shows that the link
  // is there and leads where it did.
  EXPECT_EQ(read_file(link), read_file(other));
}

// Temporary files of write-backs that were killed half-way go with the
// product, but only when its lock shows that no write-back is under way.
TEST_F(RegistryRemove, TemporariesOfKilledWriteBacksGoUnderTheLock) {
  ASSERT_NE(open(kFour), nullptr);
  std::string temporary = root_ + "/.manifest/.game.xml.a1B2c3";
  // The two names differ in what follows ".game.xml.": a1B2c3 has six characters, notmine has
  // seven. The first counts as a temporary of a write-back, the second must stay even under the
  // lock.
  std::string unrelated = root_ + "/.manifest/.game.xml.notmine";
  write_file(temporary, "<product");
  write_file(unrelated, "");
  registry_product *unlocked = registry_open_product("game");
  ASSERT_NE(unlocked, nullptr);
  testing::internal::CaptureStderr();
  registry_remove_product(unlocked);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(exists(temporary));

  // The first removal deleted the manifest and its link, so the product is installed again. The
  // two files it left behind are still in .manifest for the second round.
  manifest_ = install_manifest("game", root_, product_xml("game", root_, kFour));
  registry_product *locked = registry_open_product("game");
  ASSERT_NE(locked, nullptr);
  ASSERT_EQ(registry_lock_product(locked, 0), 0);
  testing::internal::CaptureStderr();
  registry_remove_product(locked);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(temporary));
  EXPECT_TRUE(exists(unrelated));
  // The lock's own file must not be left behind either.
  EXPECT_FALSE(exists(root_ + "/.manifest/.game.xml.lock"));
}

// A root longer than its field was cut: the cut value names another
// directory, which must not go even when it is empty.
TEST_F(RegistryRemove, ARootCutToItsFieldRemovesOnlyScriptFiles) {
  // Every "/xxx…" step adds 201 characters, so the path grows past 4200 while each single name
  // stays at 200, short enough for common file systems.
  std::string long_root = root_ + "/" + std::string(200, 'x');
  while (long_root.size() < 4200) long_root += "/" + std::string(200, 'x');
  // The opened product is expected to hold the first 4094 characters of the root.
  std::string cut = long_root.substr(0, 4094);
  make_dirs(cut.substr(0, cut.rfind('/')));
  // The directory with the cut name really exists and is empty, so removing it would succeed. It
  // can survive only if the removal leaves it alone.
  mkdir(cut.c_str(), 0755);
  std::string manifest = dir() + "/long.xml";
  write_file(manifest, product_xml("long", long_root, kFour));
  product_ = registry_open_product(manifest.c_str());
  ASSERT_NE(product_, nullptr);
  EXPECT_EQ(std::string(product_get_details(product_)->root), cut);
  std::vector<Visited> seen;
  product_visit_bookkeeping(product_, record_visit, &seen);
  // The listing must agree with the removal: neither the manifest, the directories, the root nor a
  // link may be announced.
  for (const Visited &v : seen) EXPECT_EQ(v.kind, BOOKKEEPING_SCRIPT) << v.path;
  testing::internal::CaptureStderr();
  registry_remove_product(product_);
  product_ = nullptr;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("Could not remove the registry files of long: ") + strerror(ENAMETOOLONG) +
                "\n");
  EXPECT_TRUE(exists(cut));
  // The removal gave up with an error, so the manifest stays and the product can still be opened.
  EXPECT_TRUE(exists(manifest));
}

// ---- Listing what the removals delete ------------------------------------------

TEST_F(RegistryRemove, ComponentBookkeepingIsWhatComponentRemoveDeletes) {
  ASSERT_NE(open(R"(  <component name="c" version="1">
    <option name="o1"><script type="post-uninstall">o1-post</script><file>f</file></option>
    <option name="o2"><script>o2-pre</script></option>
    <script type="pre-uninstall">own</script>
  </component>
)"),
            nullptr);
  for (const char *name : {"o1-post", "o2-pre", "own", "other"})
    write_file(script(name), "#! /bin/sh\n");
  registry_component *c = find(product_, "c");
  std::vector<Visited> seen;
  // The result is the number of visits: one script from each option and one of the component. The
  // file entry f is not counted, and the script without a type is listed like the others.
  EXPECT_EQ(component_visit_bookkeeping(c, record_visit, &seen), 3);
  // Options in list order (o2 was read last, so it comes first), then the
  // component's own scripts.
  EXPECT_EQ(seen, (std::vector<Visited>{{script("o2-pre"), BOOKKEEPING_SCRIPT, "c"},
                                        {script("o1-post"), BOOKKEEPING_SCRIPT, "c"},
                                        {script("own"), BOOKKEEPING_SCRIPT, "c"}}));
  // Listing changed nothing; removing deletes exactly those files.
  EXPECT_EQ(product_->modified, 0);
  // The files are checked before the removal too; otherwise their absence afterwards could mean
  // that they never existed.
  for (const Visited &v : seen) EXPECT_TRUE(exists(v.path)) << v.path;
  component_remove(c);
  for (const Visited &v : seen) EXPECT_FALSE(exists(v.path)) << v.path;
  EXPECT_TRUE(exists(script("other")));
}

TEST_F(RegistryRemove, ProductBookkeepingIsWhatTheRemovalDeletesInItsOrder) {
  ASSERT_NE(open(kFour), nullptr);
  write_file(script("c-opt"), "#! /bin/sh\n");
  write_file(script("c-own"), "#! /bin/sh\n");
  std::vector<Visited> seen;
  // Seven is two script files, the manifest, three directories and the link. The directories run
  // from the inside out, since one can be removed only once it is empty. Here c-own comes before
  // c-opt, whereas component_visit_bookkeeping lists the scripts of the options first.
  EXPECT_EQ(product_visit_bookkeeping(product_, record_visit, &seen), 7);
  EXPECT_EQ(seen, (std::vector<Visited>{
                      {script("c-own"), BOOKKEEPING_SCRIPT, "c"},
                      {script("c-opt"), BOOKKEEPING_SCRIPT, "c"},
                      {manifest_, BOOKKEEPING_MANIFEST, ""},
                      {root_ + "/.manifest/scripts", BOOKKEEPING_SCRIPTS_DIRECTORY, ""},
                      {root_ + "/.manifest", BOOKKEEPING_MANIFEST_DIRECTORY, ""},
                      {root_, BOOKKEEPING_ROOT, ""},
                      {registry_dir() + "/game.xml", BOOKKEEPING_LINK, ""},
                  }));
  for (const Visited &v : seen) EXPECT_TRUE(exists(v.path)) << v.path;
  registry_remove_product(product_);
  product_ = nullptr;
  for (const Visited &v : seen) EXPECT_FALSE(exists(v.path)) << v.path;
}

}  // namespace
