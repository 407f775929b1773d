// Entry paths, sizes, lookups by path, the visitor walk and removal of
// entries from the registry.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class RegistryEntries : public OpenedProduct {
 protected:
  static std::vector<std::string> paths(registry_option *option) {
    std::vector<std::string> out;
    for (registry_entry *e = option_first_entry(option); e; e = entry_next(e))
      out.push_back(e->path.str());
    return out;
  }
};

// Holds a relative file, an absolute file, a package and a directory in one option, and a script
// that belongs to the component alone. Tests reach the entries by position, so the order bin/game,
// /usr/bin/game, libfoo, share must stay. The spacing counts too, because one test compares the
// whole manifest with it after closing.
const char *kOneOption = R"(  <component name="main" version="1" default="yes">
    <option name="o">
      <file>bin/game</file>
      <file>/usr/bin/game</file>
      <rpm>libfoo</rpm>
      <directory>share</directory>
    </option>
    <script type="pre-uninstall">setup</script>
  </component>
)";

// ---- The path table ---------------------------------------------------------

struct PathCase {
  // "expand" selects path_expand; any other word selects path_relative_to_root.
  const char *operation;
  const char *input;
  const char *expected;
};

class PathTable : public RegistryEntries, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTable, ConvertsWithRootOptGame) {
  // A product without components is enough here, as both functions are given only the product and
  // a path.
  ASSERT_NE(open_xml(""), nullptr);
  const PathCase &c = GetParam();
  if (strcmp(c.operation, "expand") == 0) {
    char buffer[4096];
    // With the buffer full of 'x', the end of the string must come from path_expand itself. A
    // buffer that happened to hold zeros would hide a missing terminator.
    memset(buffer, 'x', sizeof buffer);
    // The width of 4095 leaves one byte of the 4096 for the terminator. The return value has to be
    // the caller's own buffer.
    EXPECT_EQ(path_expand(product_, c.input, buffer, 4095), buffer);
    EXPECT_STREQ(buffer, c.expected);
  } else {
    const char *result = path_relative_to_root(product_, c.input);
    EXPECT_STREQ(result, c.expected);
    // Never a copy: the result points into the argument.
    EXPECT_GE(result, c.input);
    // The end itself is allowed: "/opt/game/" has 10 characters, and its relative form is the
    // empty string at offset 10, where the terminator stands.
    EXPECT_LE(result, c.input + strlen(c.input));
  }
}

// The root is taken off only where a slash follows it and the rest is still relative. "/opt/game"
// has no slash, "/opt/gamedata/x" merely begins with the same letters, and "/opt/game//x" would
// leave "/x", which reads as an absolute path, so all three come back whole.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathTable,
    ::testing::Values(PathCase{"expand", "bin/game", "/opt/game/bin/game"},
                      PathCase{"expand", "/usr/bin/game", "/usr/bin/game"},
                      PathCase{"expand", "", "/opt/game/"},
                      PathCase{"relative", "/opt/game/bin/game", "bin/game"},
                      PathCase{"relative", "/opt/game", "/opt/game"},
                      PathCase{"relative", "/opt/game/", ""},
                      PathCase{"relative", "/opt/gamedata/x", "/opt/gamedata/x"},
                      PathCase{"relative", "/opt/game//x", "/opt/game//x"},
                      PathCase{"relative", "bin/game", "bin/game"},
                      PathCase{"relative", "/usr/bin/game", "/usr/bin/game"}),
    [](const ::testing::TestParamInfo<PathCase> &param_info) {
      // The operation and path contain spaces and slashes, which gtest does not accept in test
      // names, so the text goes through case_name together with the index of the case.
      return case_name(param_info.index, std::string(param_info.param.operation) + " " + param_info.param.input);
    });

// Both forms are cut instead of overflowing the buffer, but not to the same length: an absolute
// path keeps 4095 characters, a joined one 4094.
TEST_F(RegistryEntries, ExpandCutsLongPathsToTheirWidth) {
  ASSERT_NE(open_xml(""), nullptr);
  char buffer[4096];
  // The slash and 5000 letters make 5001 characters, of which the first 4095 must remain.
  std::string absolute = "/" + std::string(5000, 'a');
  path_expand(product_, absolute.c_str(), buffer, 4095);
  EXPECT_EQ(strlen(buffer), 4095u);
  EXPECT_EQ(std::string(buffer), absolute.substr(0, 4095));

  std::string relative(5000, 'b');
  path_expand(product_, relative.c_str(), buffer, 4095);
  // Joined, the path would have 10 + 5000 = 5010 characters. The 4094 that remain are the 10 of
  // "/opt/game/" and 4084 of the letters.
  EXPECT_EQ(strlen(buffer), 4094u);
  EXPECT_EQ(std::string(buffer), ("/opt/game/" + relative).substr(0, 4094));
}

// ---- entry_path ----------------------------------------------------------------

TEST_F(RegistryEntries, EntryPathJoinsStoredPathsAndSharesItsBuffer) {
  ASSERT_NE(open_xml(kOneOption), nullptr);
  registry_component *c = product_first_component(product_);
  registry_entry *relative = option_first_entry(component_first_option(c));
  registry_entry *absolute = entry_next(relative);
  registry_entry *package = entry_next(absolute);

  // The pointer is kept on purpose, to show below that the next call changes the text behind it. A
  // caller that needs two paths at once has to copy the first.
  const char *first = entry_path(relative);
  EXPECT_STREQ(first, "/opt/game/bin/game");
  const char *second = entry_path(absolute);
  EXPECT_STREQ(second, "/usr/bin/game");
  EXPECT_STREQ(first, "/usr/bin/game");  // the same shared buffer
  // A package name has no leading slash either, yet it is not joined to the root: the kind of the
  // entry decides, not only the form of its text.
  EXPECT_STREQ(entry_path(package), "libfoo");
  // A component-level script has no option; its name comes back as it is.
  EXPECT_STREQ(entry_path(c->scripts), "setup");
}

// ---- Sizes -----------------------------------------------------------------------

TEST_F(RegistryEntries, SizesFollowLinksAndSkipWhatStatRejects) {
  // Sizes are read from the disk, so this product gets a real root directory instead of /opt/game.
  std::string root = dir() + "/root";
  make_dirs(root);
  write_file(root + "/data", std::string(1000, 'd'));
  // The target is relative and resolves from the directory of the link, so root/link leads to
  // root/data.
  ASSERT_EQ(symlink("data", (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (root + "/dangling").c_str()), 0);
  ASSERT_NE(open_xml(R"(  <component name="c" version="1">
    <option name="a">
      <file>data</file>
      <symlink>link</symlink>
      <file>gone</file>
      <symlink>dangling</symlink>
      <rpm>data</rpm>
      <script>data</script>
    </option>
    <option name="b"><file>data</file></option>
  </component>
)",
                     root),
            nullptr);
  registry_component *c = product_first_component(product_);
  // Options are listed in reverse order of the file, so b comes before a.
  registry_option *b = component_first_option(c);
  registry_option *a = option_next(b);
  // The file gives 1000 and the link, followed to the same file, another 1000. "gone" and
  // "dangling" cannot be examined and add nothing. The package and the script add nothing either,
  // although a file named "data" exists.
  EXPECT_EQ(option_size(a), 2000);
  EXPECT_EQ(option_size(b), 1000);
  // The component is the plain sum of its options, 2000 + 1000. A file that several entries name
  // is counted once for each of them.
  EXPECT_EQ(component_size(c), 3000);
}

// ---- Lookups ---------------------------------------------------------------------

TEST_F(RegistryEntries, OptionFindEntryNeedsTheStoredFormAndFindsEveryKind) {
  ASSERT_NE(open_xml(kOneOption), nullptr);
  registry_option *o = component_first_option(product_first_component(product_));
  registry_entry *game = option_first_entry(o);
  // The text is compared with the path as stored, so the full form of a relative entry on the next
  // line finds nothing, while "/usr/bin/game" matches because it was stored as absolute.
  EXPECT_EQ(option_find_entry(o, "bin/game"), game);
  EXPECT_EQ(option_find_entry(o, "/opt/game/bin/game"), nullptr);
  EXPECT_EQ(option_find_entry(o, "/usr/bin/game"), entry_next(game));
  EXPECT_EQ(entry_get_kind(option_find_entry(o, "libfoo")), ENTRY_RPM);
  EXPECT_EQ(option_find_entry(o, "nothing"), nullptr);
}

// This lookup differs from option_find_entry in two ways: it also accepts a path below the root in
// its full form, and it passes over packages and scripts.
TEST_F(RegistryEntries, ProductFindEntryTakesBothFormsAndSkipsPackagesAndScripts) {
  ASSERT_NE(open_xml(kOneOption), nullptr);
  registry_entry *game = option_first_entry(component_first_option(product_first_component(product_)));
  EXPECT_EQ(product_find_entry("/opt/game/bin/game", product_), game);
  EXPECT_EQ(product_find_entry("bin/game", product_), game);
  // The option does hold a package of this name, and option_find_entry would return it.
  EXPECT_EQ(product_find_entry("libfoo", product_), nullptr);
  EXPECT_EQ(product_find_entry("setup", product_), nullptr);
  // The path would match in product_, so the null result comes from the missing product alone.
  EXPECT_EQ(product_find_entry("/opt/game/bin/game", nullptr), nullptr);
}

// Two components with two options each, every option holding "shared": the
// walk goes components in list order (last in the file first), then options
// in list order (last in the file first), then entries in document order.
const char *kShared = R"(  <component name="older" version="1">
    <option name="o1"><file>shared</file><file>x</file></option>
    <option name="o2"><file>x</file><file>shared</file><rpm>shared</rpm></option>
  </component>
  <component name="newer" version="1">
    <option name="o3"><file>shared</file></option>
    <option name="o4"><rpm>shared</rpm><file>y</file><file>shared</file></option>
  </component>
)";

TEST_F(RegistryEntries, LookupsReturnTheFirstMatchInWalkOrder) {
  ASSERT_NE(open_xml(kShared), nullptr);
  // Both lists run backwards through the file: "newer" leads the components, and o4 leads its
  // options.
  registry_component *newer = product_first_component(product_);
  registry_option *o4 = component_first_option(newer);
  registry_option *o3 = option_next(o4);
  ASSERT_STREQ(option_name(o4), "o4");
  // The package record comes first in o4's list: option_find_entry takes it,
  // product_find_entry passes it by for the last file of o4.
  EXPECT_EQ(entry_get_kind(option_find_entry(o4, "shared")), ENTRY_RPM);
  // o4 holds the package "shared", the file "y" and the file "shared" in document order, so the
  // file is two steps behind the head.
  registry_entry *o4_file = entry_next(entry_next(option_first_entry(o4)));
  EXPECT_EQ(product_find_entry("shared", product_), o4_file);

  // Removing matches one by one walks on through o3, then the older
  // component's o2 and o1.
  ASSERT_EQ(entry_remove(o4_file), 0);
  // o4 still has its package under this path, but the product lookup does not stop at it and goes
  // on to o3.
  EXPECT_EQ(product_find_entry("shared", product_), option_first_entry(o3));
  ASSERT_EQ(entry_remove(option_first_entry(o3)), 0);
  registry_component *older = component_next(newer);
  registry_option *o2 = component_first_option(older);
  // In o2 the file "x" comes first, so the match is one step on.
  registry_entry *o2_file = entry_next(option_first_entry(o2));
  EXPECT_EQ(product_find_entry("/opt/game/shared", product_), o2_file);
  ASSERT_EQ(entry_remove(o2_file), 0);
  // The package that ends o2 is passed over as well, which leaves the first entry of o1.
  EXPECT_EQ(product_find_entry("shared", product_), option_first_entry(option_next(o2)));
  ASSERT_EQ(entry_remove(option_first_entry(option_next(o2))), 0);
  EXPECT_EQ(product_find_entry("shared", product_), nullptr);
  // The removals took only files, so the package in o4 is still there for the lookup within the
  // option.
  EXPECT_EQ(entry_get_kind(option_find_entry(o4, "shared")), ENTRY_RPM);
}

// The lookups answer as a walk of the lists does through many edits, while
// the index grows, and passes over the places of entries that went.
TEST_F(RegistryEntries, LookupsAnswerAsTheWalkDoesThroughManyEdits) {
  constexpr int kPaths = 3000;
  std::string xml = "  <component name=\"c\" version=\"1\">\n";
  for (int o = 0; o < 3; ++o) {
    xml += "    <option name=\"o" + std::to_string(o) + "\">\n";
    for (int i = 0; i < 2000; ++i)
      xml += "      <directory>p" + std::to_string((i * 7 + o) % kPaths) + "</directory>\n";
    xml += "    </option>\n";
  }
  xml += "  </component>\n";
  ASSERT_NE(open_xml(xml), nullptr);
  std::vector<registry_option *> options;
  for (registry_option *o = component_first_option(product_first_component(product_)); o;
       o = option_next(o))
    options.push_back(o);
  ASSERT_EQ(options.size(), 3u);
  auto check_all = [&] {
    for (int i = 0; i < kPaths; ++i) {
      std::string path = "p" + std::to_string(i);
      registry_entry *first_item = nullptr;
      for (registry_option *o : options) {
        registry_entry *first = nullptr;
        for (registry_entry *e = option_first_entry(o); e && !first; e = entry_next(e))
          if (e->path.view() == path) first = e;
        ASSERT_EQ(option_find_entry(o, path.c_str()), first) << path;
        for (registry_entry *e = option_first_entry(o); e && !first_item; e = entry_next(e))
          if (e->path.view() == path && entry_get_kind(e) != ENTRY_RPM) first_item = e;
      }
      ASSERT_EQ(product_find_entry(path.c_str(), product_), first_item) << path;
    }
  };
  check_all();
  // Every third entry of the first two options goes; packages of the same
  // names come in front of the last one, and of new names too.
  for (int o = 0; o < 2; ++o) {
    int n = 0;
    for (registry_entry *e = option_first_entry(options[o]); e;) {
      registry_entry *next = entry_next(e);
      if (n++ % 3 == 0) {
        ASSERT_EQ(entry_remove(e), 0);
      }
      e = next;
    }
  }
  for (int i = 0; i < 4000; i += 3)
    ASSERT_EQ(option_add_package(options[2], ("p" + std::to_string(i)).c_str(), "1", 1, 0), 0);
  check_all();
}

TEST_F(RegistryEntries, LookupsFollowRecordsThatEditsPutInFront) {
  ASSERT_NE(open_xml(kShared), nullptr);
  registry_option *o4 = component_first_option(product_first_component(product_));
  // Build the lookup state first, then edit: the answers must follow.
  EXPECT_EQ(entry_get_kind(option_find_entry(o4, "y")), ENTRY_FILE);
  ASSERT_EQ(option_add_package(o4, "y", "1.0", 1, 0), 0);
  // A package is added at the head of the list, ahead of the file "y" from the manifest, and so
  // becomes the first match within the option.
  registry_entry *package = option_first_entry(o4);
  EXPECT_EQ(option_find_entry(o4, "y"), package);
  // The product lookup ignores the package and still gives the file behind it.
  EXPECT_EQ(entry_get_kind(product_find_entry("y", product_)), ENTRY_FILE);

  // A new option at the front of the newest component holds nothing yet;
  // a new component at the front neither.
  registry_option *fresh = option_create(product_first_component(product_), "fresh");
  ASSERT_NE(fresh, nullptr);
  // "shared" exists elsewhere in the product, but the lookup must not look beyond the option it is
  // given.
  EXPECT_EQ(option_find_entry(fresh, "shared"), nullptr);
  ASSERT_EQ(option_add_package(fresh, "shared", "1", 1, 1), 0);
  EXPECT_EQ(option_find_entry(fresh, "shared"), option_first_entry(fresh));
  EXPECT_EQ(entry_get_kind(product_find_entry("shared", product_)), ENTRY_FILE);
  // "fresh" now leads the walk, but holds only a package under this path, so the first file is
  // still the one in o4.
  EXPECT_EQ(product_find_entry("shared", product_)->option, o4);

  ASSERT_NE(component_create(product_, "newest", "1"), nullptr);
  // A component without options at the front of the list must not end the walk early.
  EXPECT_EQ(product_find_entry("shared", product_)->option, o4);

  // Removing the package in front uncovers the file behind it again.
  ASSERT_EQ(entry_remove(package), 0);
  EXPECT_EQ(entry_get_kind(option_find_entry(o4, "y")), ENTRY_FILE);
}

TEST_F(RegistryEntries, LookupsFollowAPathMovedBetweenOptions) {
  std::string root = dir() + "/root";
  make_dirs(root);
  // The path registered below exists on disk under the product's own root.
  write_file(root + "/shared", "s");
  ASSERT_NE(open_xml(kShared, root), nullptr);
  registry_component *newer = product_first_component(product_);
  registry_option *o4 = component_first_option(newer);
  registry_option *o3 = option_next(o4);
  registry_component *older = component_next(newer);
  ASSERT_EQ(product_find_entry("shared", product_)->option, o4);

  // Registering into a new option of the older component moves the first
  // holder in walk order (o4's file) to it; the walk then meets o3's copy.
  registry_option *fresh = option_create(older, "fresh");
  ASSERT_NE(fresh, nullptr);
  // The full path is given, but the record holds the relative form, as the check of paths(fresh)
  // shows.
  registry_entry *moved = option_register_path(fresh, (root + "/shared").c_str(), nullptr);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(paths(o4), (std::vector<std::string>{"shared", "y"}));  // the package stays
  EXPECT_EQ(paths(fresh), (std::vector<std::string>{"shared"}));
  EXPECT_EQ(product_find_entry("shared", product_)->option, o3);
  // With this gone, neither option of the newer component has a file "shared". The walk reaches
  // the older component, where the new option stands before o2 and o1.
  ASSERT_EQ(entry_remove(option_first_entry(o3)), 0);
  EXPECT_EQ(product_find_entry("shared", product_), moved);  // fresh leads older's options

  // And back into o3, now empty: it is the first holder again.
  registry_entry *back = option_register_path(o3, "shared", nullptr);
  // Here the stored form is passed instead of the full path. The record leaves "fresh", which ends
  // up empty, so the path has moved and not been duplicated.
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(option_first_entry(o3), back);
  EXPECT_EQ(option_first_entry(fresh), nullptr);
  EXPECT_EQ(product_find_entry("shared", product_), back);
  EXPECT_EQ(option_find_entry(o3, "shared"), back);
}

// ---- The visitor -----------------------------------------------------------------

struct Visit {
  // Copied into a string because paths may be handed out in a buffer that the next one overwrites.
  // A bare pointer kept here could later show another entry's path.
  std::string path;
  int kind;
  registry_component *component;
  registry_option *option;
};
// The callback receives no argument of the caller's own, so the visits have to be collected in a
// global. A test must clear it before it starts.
std::vector<Visit> visits;

void record_visit(const char *path, int kind, registry_component *component,
                  registry_option *option) {
  visits.push_back({path, kind, component, option});
}

TEST_F(RegistryEntries, VisitorSeesEveryEntryInListOrder) {
  ASSERT_NE(open_xml(kOneOption + std::string(R"(  <component name="empty" version="1">
    <option name="none"/>
  </component>
)")),
            nullptr);
  visits.clear();
  // The last component in the XML is the first in the list.
  registry_component *empty = product_first_component(product_);
  // The result is the number of entries visited: 0 for an empty option, and the callback is not
  // run.
  EXPECT_EQ(option_visit_entries(component_first_option(empty), record_visit), 0);
  EXPECT_TRUE(visits.empty());

  registry_component *c = component_next(empty);
  registry_option *o = component_first_option(c);
  EXPECT_EQ(option_visit_entries(o, record_visit), 4);
  ASSERT_EQ(visits.size(), 4u);
  // Files and directories arrive with their full path, whereas the package keeps its bare name.
  EXPECT_EQ(visits[0].path, "/opt/game/bin/game");
  EXPECT_EQ(visits[0].kind, ENTRY_FILE);
  EXPECT_EQ(visits[1].path, "/usr/bin/game");
  EXPECT_EQ(visits[2].path, "libfoo");
  EXPECT_EQ(visits[2].kind, ENTRY_RPM);
  EXPECT_EQ(visits[3].path, "/opt/game/share");
  EXPECT_EQ(visits[3].kind, ENTRY_DIRECTORY);
  for (const Visit &v : visits) {
    EXPECT_EQ(v.component, c);
    EXPECT_EQ(v.option, o);
  }
}

// ---- Removal ---------------------------------------------------------------------

TEST_F(RegistryEntries, EntryRemoveRefusesNoneAndComponentScripts) {
  ASSERT_NE(open_xml(kOneOption), nullptr);
  registry_component *c = product_first_component(product_);
  // Neither a null entry nor a script outside any option can be removed this way. Both give -1 and
  // leave the product unmodified, so closing it keeps the manifest text as it was.
  EXPECT_EQ(entry_remove(nullptr), -1);
  EXPECT_EQ(entry_remove(c->scripts), -1);
  EXPECT_EQ(product_->modified, 0);
  EXPECT_NE(c->scripts, nullptr);
  EXPECT_EQ(close_and_read(), product_xml("game", "/opt/game", kOneOption));
}

TEST_F(RegistryEntries, EntryRemoveTakesOutRecordAndElement) {
  ASSERT_NE(open_xml(kOneOption), nullptr);
  registry_option *o = component_first_option(product_first_component(product_));
  registry_entry *first = option_first_entry(o);
  registry_entry *last = entry_next(entry_next(entry_next(first)));
  ASSERT_EQ(entry_remove(entry_next(first)), 0);  // a middle one
  EXPECT_EQ(product_->modified, 1);
  ASSERT_EQ(entry_remove(last), 0);  // the tail
  EXPECT_EQ(paths(o), (std::vector<std::string>{"bin/game", "libfoo"}));
  EXPECT_EQ(o->tail->path, "libfoo");
  ASSERT_EQ(entry_remove(first), 0);  // the head
  EXPECT_EQ(paths(o), (std::vector<std::string>{"libfoo"}));
  EXPECT_EQ(o->entries->prev, nullptr);
  // Appending after removals lands behind what is left.
  registry_entry *added = quarvel::entry_new(product_, ENTRY_FILE);
  added->position = quarvel::place_last(product_, added->form, "file");
  quarvel::store_text(product_, added, "late");
  quarvel::option_append_entry(o, added);
  EXPECT_EQ(paths(o), (std::vector<std::string>{"libfoo", "late"}));

  std::string written = close_and_read();
  EXPECT_EQ(written.find("bin/game"), std::string::npos);
  EXPECT_EQ(written.find("<directory>"), std::string::npos);
  EXPECT_NE(written.find("<rpm>libfoo</rpm>"), std::string::npos);
}

TEST_F(RegistryEntries, UnregisterPathTakesFullOrStoredForm) {
  ASSERT_NE(open_xml(kOneOption), nullptr);
  registry_option *o = component_first_option(product_first_component(product_));
  // A path that no entry has gives -1 and does not mark the product as modified.
  EXPECT_EQ(option_unregister_path(o, "/opt/game/nothing"), -1);
  EXPECT_EQ(product_->modified, 0);
  EXPECT_EQ(option_unregister_path(o, "/opt/game/bin/game"), 0);
  EXPECT_EQ(product_->modified, 1);
  EXPECT_EQ(option_unregister_path(o, "share"), 0);
  EXPECT_EQ(paths(o), (std::vector<std::string>{"/usr/bin/game", "libfoo"}));
  // The record is gone from the lookup across the product as well, not just from the option's
  // list.
  EXPECT_EQ(product_find_entry("bin/game", product_), nullptr);
}

TEST_F(RegistryEntries, UnlinkFreeLeavesAListWithoutTheEntryUnchanged) {
  ASSERT_NE(open_xml(R"(  <component name="c" version="1">
    <script type="pre-uninstall">a</script>
    <script type="pre-uninstall">b</script>
    <option name="o"><file>f</file></option>
  </component>
)"),
            nullptr);
  registry_component *c = product_first_component(product_);
  registry_option *o = component_first_option(c);
  // Component scripts are listed newest first: b, a. Taking b's successor
  // out of the option's list (where it is not) frees it and changes nothing.
  registry_entry *a = entry_next(c->scripts);
  ASSERT_EQ(a->path, "a");
  // Once b no longer points to it, a can be freed without leaving a stale pointer in the scripts
  // list.
  c->scripts->next = nullptr;  // detach a from the scripts list by hand
  quarvel::entry_unlink_free(a, &o->entries);
  EXPECT_EQ(paths(o), (std::vector<std::string>{"f"}));
  EXPECT_EQ(c->scripts->path, "b");
  // And a script found in its own list goes from there.
  quarvel::entry_unlink_free(c->scripts, &c->scripts);
  EXPECT_EQ(c->scripts, nullptr);
  std::string written = close_and_read();  // not modified: nothing written
  // Only the records were freed. The elements in the document stay, so the manifest still lists
  // the script.
  EXPECT_NE(written.find("<script type=\"pre-uninstall\">a</script>"), std::string::npos);
}

}  // namespace
