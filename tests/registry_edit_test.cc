// Creating products, components and options, and editing their values:
// directories with their modes and in their order, the registry link, and
// the exact manifest that closing writes.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "support/paths.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Gives each test a root that exists, as creating a product in an absent one fails with ENOENT
// (see RootThatDoesNotExist below).
class Edit : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    make_dirs(root_);
  }
  // Holds for a product named "game"; a test that uses another name builds the path itself.
  std::string manifest() const { return root_ + "/.manifest/game.xml"; }
  std::string root_;
};

// Looks at the entry itself and does not follow a link. The mask keeps the setuid, setgid and
// sticky bits along with the permissions. A path that cannot be examined gives 0, which differs
// from the modes expected below.
mode_t mode_of(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives an empty string when the link cannot be read, so a comparison with the manifest's path
// fails instead of stopping the test.
std::string link_target(const std::string &path) {
  std::string target;
  return quarvel::read_link(path, target) ? target : std::string();
}

// Records creations and deletions in a set of existing directories, in the
// order they happened (one inotify queue keeps the order across watches).
class DirectoryEvents {
 public:
  // Non-blocking, so that read() ends once the queue is empty instead of waiting for another
  // event. The descriptor is closed on exec and does not reach programs the tests start.
  DirectoryEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~DirectoryEvents() { close(fd_); }
  // The directory has to exist already, and the watch must be set before the action under test, as
  // earlier events are not reported. It covers the direct entries alone: what happens inside a new
  // subdirectory goes unseen.
  void watch(const std::string &dir) {
    int wd = inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE);
    ASSERT_GE(wd, 0) << dir;
    // The watch descriptor serves as the index. Descriptors start at 1, so the first watch grows
    // the vector to two places and leaves place 0 empty.
    if (static_cast<size_t>(wd) >= dirs_.size()) dirs_.resize(static_cast<size_t>(wd) + 1);
    dirs_[static_cast<size_t>(wd)] = dir;
  }
  // "create DIR/NAME" or "delete DIR/NAME", one per event.
  std::vector<std::string> read() {
    std::vector<std::string> events;
    // The bytes are read in place as inotify_event, which needs its alignment. The buffer must
    // hold at least one event with the longest name, or the kernel refuses the read; this one has
    // room for many.
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    // One read can return several events, and a full queue can need several reads. The loop ends
    // when the non-blocking descriptor has nothing left and read gives -1.
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char *p = buffer; p < buffer + n;) {
        auto *event = reinterpret_cast<inotify_event *>(p);
        // The mask is tested by bit because the creation of a directory sets IN_ISDIR as well.
        // Creations and deletions are the two kinds asked for, so what is not a creation is taken
        // as a deletion.
        events.push_back(std::string(event->mask & IN_CREATE ? "create " : "delete ") +
                         dirs_[static_cast<size_t>(event->wd)] + "/" + event->name);
        // Events have no fixed size: len counts the name with its padding of null bytes.
        // "game.xml" with its terminator needs 9 bytes and is padded to 16, so the step is 16 + 16
        // = 32.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

 private:
  int fd_;
  std::vector<std::string> dirs_;
};

// Neither .zubo nor .manifest exists when the watches are set, so each shows up as one event in
// its parent and what is made below them stays out of the list.
TEST_F(Edit, CreatingMakesTheUserDirectoryBeforeTheManifestDirectory) {
  DirectoryEvents events;
  events.watch(home());
  events.watch(root_);
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(events.read(),
            (std::vector<std::string>{"create " + home() + "/.zubo", "create " + root_ + "/.manifest"}));
  quarvel::product_free(product);
}

// With .zubo/installed in place, the first directory still to be made for the registry is the one
// named by QUARVEL_XML_BASE.
TEST_F(Edit, CreatingMakesTheRegistryDirectoryBeforeTheManifestDirectory) {
  make_dirs(home() + "/.zubo/installed", 0700);
  setenv("QUARVEL_XML_BASE", "games", 1);
  DirectoryEvents events;
  events.watch(home() + "/.zubo/installed");
  events.watch(root_);
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(events.read(), (std::vector<std::string>{"create " + home() + "/.zubo/installed/games",
                                                     "create " + root_ + "/.manifest"}));
  quarvel::product_free(product);
}

// Under the registry's lock for the name, the old link of a product that
// cannot be read goes, the directories and the first manifest come, and the
// new link last: it never leads to a manifest that is not there.
TEST_F(Edit, CreatingMakesTheLinkOnlyOnceTheManifestIsThere) {
  // The "." stands where the value of QUARVEL_XML_BASE would go. It is kept in the path because
  // the message and the events below are compared with this exact spelling.
  std::string registry = home() + "/.zubo/installed/.";
  make_dirs(registry, 0700);
  // Made beforehand because a watch needs an existing directory. That is why the expected events
  // begin with "scripts" there and do not include .manifest itself.
  make_dirs(root_ + "/.manifest");
  // The target does not exist, which makes this the link of a product that cannot be read. A link
  // to a readable one would make the creation fail with EEXIST.
  ASSERT_EQ(symlink("/somewhere/else.xml", (registry + "/game.xml").c_str()), 0);
  DirectoryEvents events;
  events.watch(registry);
  events.watch(root_ + "/.manifest");
  testing::internal::CaptureStderr();
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(product, nullptr);
  EXPECT_NE(err.find("Replacing the registry link " + registry + "/game.xml"), std::string::npos)
      << err;
  // The lock file's name begins with "/.game.xml." too, so events that contain ".lock" keep their
  // text. An event ending in "/.game.xml.Ab12Cd" becomes one ending in "/.game.xml.TEMP" and can
  // be compared.
  std::vector<std::string> seen = events.read();
  // The temporary file of the first write-back has a name of its own.
  for (std::string &event : seen)
    if (event.find("/.game.xml.") != std::string::npos && event.find(".lock") == std::string::npos)
      event = event.substr(0, event.find("/.game.xml.")) + "/.game.xml.TEMP";
  // The lock comes first and goes last, so the other steps in the registry happen while it is
  // held. Moving the temporary file to its final name raises no event here, as renames are not
  // watched; its creation before that of the link is what shows the order.
  EXPECT_EQ(seen, (std::vector<std::string>{"create " + registry + "/.game.xml.lock",
                                            "delete " + registry + "/game.xml",
                                            "create " + root_ + "/.manifest/scripts",
                                            "create " + root_ + "/.manifest/.game.xml.TEMP",
                                            "create " + registry + "/game.xml",
                                            "delete " + registry + "/.game.xml.lock"}));
  EXPECT_EQ(link_target(registry + "/game.xml"), manifest());
  // Read before any close: creation alone has already put a complete manifest on the disk.
  EXPECT_EQ(read_file(manifest()), "<?xml version=\"1.0\"?>\n<product name=\"game\" "
                                   "xmlversion=\"1.0\" root=\"" + root_ +
                                       "\" update_url=\"\"/>\n");
  quarvel::product_free(product);
}

TEST_F(Edit, CreatingGivesEachDirectoryItsMode) {
  // With an empty mask the modes found are exactly those the library asked for; a usual mask of
  // 022 would hide a request for 0777. The mask belongs to the whole process, so it is put back
  // right after the call.
  mode_t old_mask = umask(0);
  setenv("QUARVEL_XML_BASE", "games", 1);
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  umask(old_mask);
  ASSERT_NE(product, nullptr);
  // The registry's directories in the home are for the user alone, while those in the product's
  // root can be read by others.
  EXPECT_EQ(mode_of(home() + "/.zubo"), 0700u);
  EXPECT_EQ(mode_of(home() + "/.zubo/installed"), 0700u);
  EXPECT_EQ(mode_of(home() + "/.zubo/installed/games"), 0700u);
  EXPECT_EQ(mode_of(root_ + "/.manifest"), 0755u);
  EXPECT_EQ(mode_of(root_ + "/.manifest/scripts"), 0755u);
  EXPECT_EQ(link_target(home() + "/.zubo/installed/games/game.xml"), manifest());
  EXPECT_TRUE(exists(manifest())) << "the link leads to a manifest from the start";
  // The product still counts as changed after creation, although its first manifest has been
  // written.
  EXPECT_EQ(product->modified, 1);
  quarvel::product_free(product);
}

// Unlike the dangling link above, this entry is a regular file, which has no target to read.
TEST_F(Edit, AFileInTheLinksPlaceIsReplacedToo) {
  std::string registry = home() + "/.zubo/installed/.";
  make_dirs(registry, 0700);
  write_file(registry + "/game.xml", "not a link");
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(link_target(registry + "/game.xml"), manifest());
  quarvel::product_free(product);
}

// Creations that must fail and leave the registry as it was: no new link,
// and an installed product's link and manifest untouched. Each runs in a
// child, so that a resource limit stays there.
struct FailedCreate {
  const char *label;
  // Prepares below `dir` (the root is `dir`/game, which exists) and returns
  // the root to create the product "game" in.
  std::function<std::string(const std::string &dir, Edit &)> prepare;
  bool full_disk;  // writes beyond 0 bytes fail, as on a full disk
  // Travels back as the child's exit status, so it must fit in 8 bits and differ from 0, which
  // means that the product was created.
  int expected_errno;
};

// install_manifest is protected in the fixture, and the prepare functions below are not members.
// This declaration opens it to them.
class FailedCreates : public Edit, public ::testing::WithParamInterface<FailedCreate> {
 public:
  using TempHome::install_manifest;
};

TEST_P(FailedCreates, LeaveNoLinkAndTouchNoInstalledProduct) {
  const FailedCreate &c = GetParam();
  std::string registry = home() + "/.zubo/installed/.";
  // Runs before the first snapshot, so that a product installed by the case counts as there before
  // and is checked for changes.
  std::string root = c.prepare(dir(), *this);
  auto before = snapshot_tree(dir());
  RunResult r = run_in_child([&] {
    if (c.full_disk) {
      // Going over the file size limit raises SIGXFSZ, which by default ends the process. Once it
      // is ignored, the write fails with EFBIG and the library has to deal with it.
      signal(SIGXFSZ, SIG_IGN);
      // A limit of 0 bytes stops writes to regular files but not the making of directories, links
      // or empty files, so a link or an empty manifest left behind would still show in the
      // snapshot.
      struct rlimit none = {0, 0};
      if (setrlimit(RLIMIT_FSIZE, &none) != 0) return 99;
    }
    errno = 0;
    registry_product *product = registry_create_product("game", root.c_str(), nullptr, "");
    // Read at once, as a later call could change errno. The 99 above marks a limit that could not
    // be set and matches no expected value.
    return product == nullptr ? errno : 0;
  });
  EXPECT_EQ(r.status, c.expected_errno) << r.err;
  EXPECT_NE(r.err, "") << "the failure is reported";
  auto after = snapshot_tree(dir());
  // Only directories may have been made (their states begin with the
  // directory's type, octal 40); no file or link came, went or changed.
  auto is_directory = [](const std::string &state) { return state.rfind("40", 0) == 0; };
  for (const auto &[path, state] : after)
    if (!before.count(path)) {
      EXPECT_TRUE(is_directory(state)) << path << " came: " << state;
    }
  // Old directories have to be there still but may differ, since new ones may have been made in
  // them. For the rest the state must be equal.
  for (const auto &[path, state] : before) {
    ASSERT_TRUE(after.count(path)) << path << " went";
    if (!is_directory(state)) {
      EXPECT_EQ(after.at(path), state) << path;
    }
  }
}

// Each case fails for another reason: a root that is not absolute, one that is absent, a first
// manifest that cannot be written, and a name already taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCreates,
    ::testing::Values(
        FailedCreate{"RelativeRoot",
                     [](const std::string &, Edit &) { return std::string("game"); }, false,
                     EINVAL},
        FailedCreate{"RootThatDoesNotExist",
                     [](const std::string &dir, Edit &) { return dir + "/absent"; }, false,
                     ENOENT},
        FailedCreate{"FullDisk", [](const std::string &dir, Edit &) { return dir + "/game"; },
                     true, EFBIG},
        FailedCreate{"NameOfAnInstalledProduct",
                     [](const std::string &dir, Edit &edit) {
                       // The cast holds because the test passes itself as the Edit. "Game" is
                       // installed in another root and differs from "game" in case, so EEXIST
                       // shows that names are compared without regard to case and that another
                       // root does not help.
                       static_cast<FailedCreates &>(edit).install_manifest(
                           "Game", dir + "/first", product_xml("Game", dir + "/first", ""));
                       return dir + "/game";
                     },
                     false, EEXIST}),
    [](const ::testing::TestParamInfo<FailedCreate> &param_info) {
      return std::string(param_info.param.label);
    });

TEST_F(Edit, ClosingANewProductWritesItsAttributesInOrder) {
  registry_product *product =
      registry_create_product("game", root_.c_str(), "A game", "http://example.com/game");
  ASSERT_NE(product, nullptr);
  const product_details *d = product_get_details(product);
  EXPECT_STREQ(d->name, "game");
  EXPECT_STREQ(d->desc, "A game");
  EXPECT_EQ(std::string(d->manifest_file), manifest());
  EXPECT_EQ(registry_close_product(product), 0);
  EXPECT_EQ(read_file(manifest()),
            "<?xml version=\"1.0\"?>\n<product name=\"game\" desc=\"A game\" xmlversion=\"1.0\" "
            "root=\"" + root_ + "\" update_url=\"http://example.com/game\"/>\n");
  // The registry link now resolves, and the product opens by name.
  EXPECT_EQ(read_file(home() + "/.zubo/installed/./game.xml"), read_file(manifest()));
  // Written in capitals although the product is "game": opening by name disregards case as well.
  registry_product *reread = registry_open_product("GAME");
  ASSERT_NE(reread, nullptr);
  EXPECT_STREQ(product_get_details(reread)->desc, "A game");
  registry_close_product(reread);
}

// A null description reads as an empty string while the product is open, but leaves no attribute
// in the file. The empty update URL, in contrast, is written as an attribute with no value.
TEST_F(Edit, WithoutADescriptionThereIsNoDescAttribute) {
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  ASSERT_NE(product, nullptr);
  EXPECT_STREQ(product_get_details(product)->desc, "");
  EXPECT_EQ(registry_close_product(product), 0);
  EXPECT_EQ(read_file(manifest()), "<?xml version=\"1.0\"?>\n<product name=\"game\" "
                                   "xmlversion=\"1.0\" root=\"" + root_ +
                                       "\" update_url=\"\"/>\n");
}

TEST_F(Edit, LongValuesAreCutInTheDetailsButWholeInTheFile) {
  // A name names the manifest, so one cut to its field would name another
  // file: it is refused. A description is only shown.
  std::string name(63, 'n');
  std::string desc(200, 'd');
  errno = 0;
  // 64 characters are refused, and the same root then takes a name of 63, so the refusal has left
  // nothing in the way.
  EXPECT_EQ(registry_create_product((name + "n").c_str(), root_.c_str(), desc.c_str(), ""),
            nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  registry_product *product = registry_create_product(name.c_str(), root_.c_str(), desc.c_str(), "");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(std::string(product_get_details(product)->name), name);
  // The details show the first 127 of the 200 characters. Whoever needs the full description
  // cannot take it from there; the file checked below keeps all of it.
  EXPECT_EQ(std::string(product_get_details(product)->desc), desc.substr(0, 127));
  EXPECT_EQ(registry_close_product(product), 0);
  std::string text = read_file(root_ + "/.manifest/" + name + ".xml");
  EXPECT_NE(text.find("name=\"" + name + "\" desc=\"" + desc + "\""), std::string::npos);
}

TEST_F(Edit, ARootWhoseManifestPathWouldBeCutIsRefused) {
  // The root itself fits its field; the manifest's path below it does not.
  std::string root = "/" + std::string(sizeof(product_details{}.root) - 12, 'r');
  // With S for the field's size, the root has 1 + (S - 12) = S - 11 characters and fits with its
  // terminator. "/.manifest/game.xml" adds 19, which makes S + 8 and is too long.
  ASSERT_LT(root.size(), sizeof(product_details{}.root));
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(registry_create_product("game", root.c_str(), nullptr, ""), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Could not create a product in " + root), std::string::npos) << said;
  // The refusal must come before the registry link is made, or the link would lead to a path that
  // was cut.
  EXPECT_FALSE(exists(registry_dir() + "/game.xml"));
}

TEST_F(Edit, ComponentsOptionsAndTheirValues) {
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "http://p");
  ASSERT_NE(product, nullptr);
  registry_component *first = component_create(product, "first", "1.0");
  registry_component *second = component_create(product, "second", "2.0");
  ASSERT_TRUE(first && second);
  // The first component of a product becomes the default without being asked for; later ones do
  // not.
  EXPECT_EQ(component_is_default(first), 1);
  EXPECT_EQ(component_is_default(second), 0);
  EXPECT_EQ(product_default_component(product), first);
  // Components and options are listed newest first in memory, but the manifest below has them in
  // the order of creation. Code that walks the list must not take it for the file's order.
  EXPECT_EQ(product_first_component(product), second);  // newest first
  EXPECT_EQ(component_next(second), first);

  registry_option *a = option_create(first, "a");
  registry_option *b = option_create(first, "b");
  EXPECT_EQ(component_first_option(first), b);
  EXPECT_EQ(option_next(b), a);

  // Creation has set the mark already, so it is cleared to show that this setter sets it by
  // itself. The same is done before the setters below.
  product->modified = 0;
  // Making one component the default takes it from the other, so the two are not default together.
  // In the file the former one keeps the attribute with an empty value.
  component_set_default(second);
  EXPECT_EQ(product->modified, 1);
  EXPECT_EQ(component_is_default(first), 0);
  EXPECT_EQ(component_is_default(second), 1);
  EXPECT_EQ(product_default_component(product), second);
  component_set_default(second);  // already the default: stays so
  EXPECT_EQ(component_is_default(second), 1);

  product->modified = 0;
  component_set_version(second, "2.1");
  EXPECT_EQ(product->modified, 1);
  EXPECT_STREQ(component_version(second), "2.1");

  component_set_update_url(second, "http://c");
  EXPECT_STREQ(component_update_url(second), "http://c");
  product->modified = 0;
  component_set_update_url(first, nullptr);
  EXPECT_EQ(product->modified, 1);
  EXPECT_STREQ(component_update_url(first), "http://p") << "none falls back while open";

  EXPECT_EQ(registry_close_product(product), 0);
  EXPECT_EQ(read_file(manifest()),
            "<?xml version=\"1.0\"?>\n"
            "<product name=\"game\" xmlversion=\"1.0\" root=\"" + root_ + "\" update_url=\"http://p\">\n"
            "  <component name=\"first\" version=\"1.0\" default=\"\" update_url=\"\">\n"
            "    <option name=\"a\"/>\n"
            "    <option name=\"b\"/>\n"
            "  </component>\n"
            "  <component name=\"second\" version=\"2.1\" default=\"yes\" update_url=\"http://c\"/>\n"
            "</product>\n");

  // Read again, the emptied URL is the component's own (empty) URL.
  registry_product *reread = registry_open_product("game");
  ASSERT_NE(reread, nullptr);
  registry_component *again = product_find_component(reread, "first");
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(component_update_url(again), "");
  EXPECT_EQ(product_default_component(reread), product_find_component(reread, "second"));
  registry_close_product(reread);
}

// The mode as a number and the text it must have in the manifest.
struct ModeCase {
  unsigned int mode;
  const char *text;
};

class EntryMode : public Edit, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EntryMode, WrittenAsFourOctalDigits) {
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  registry_option *option = option_create(component_create(product, "main", "1"), "core");
  // The content is fixed because the md5 expected below is that of the single byte "x".
  write_file(root_ + "/tool", "x");
  registry_entry *entry = option_register_path(option, (root_ + "/tool").c_str(), nullptr);
  ASSERT_NE(entry, nullptr);
  product->modified = 0;
  entry_set_mode(entry, GetParam().mode);
  EXPECT_EQ(product->modified, 1);
  EXPECT_EQ(entry_get_mode(entry), GetParam().mode);
  EXPECT_EQ(registry_close_product(product), 0);
  std::string written = without_stamps(read_file(manifest()));
  EXPECT_NE(written.find(std::string("<file md5=\"9dd4e461268c8034f5c8564e155c67a6\" mode=\"") +
                         GetParam().text + "\">tool</file>"),
            std::string::npos)
      << written;
}

// The cases cover a mode of zero, which is still written, small values, which are padded with
// zeros (07 becomes "0007"), and the setuid bit, which must survive as the first digit.
INSTANTIATE_TEST_SUITE_P(Modes, EntryMode,
                         ::testing::Values(ModeCase{0755, "0755"}, ModeCase{0, "0000"},
                                           ModeCase{04755, "4755"}, ModeCase{07, "0007"}),
    [](const ::testing::TestParamInfo<ModeCase> &param_info) {
      return case_name(param_info.index, param_info.param.text);
    });

// Setting 0 writes patched="no" and does not leave the attribute out, so a file marked as not
// patched differs from one that was not marked.
TEST_F(Edit, PatchedIsWrittenYesOrNo) {
  registry_product *product = registry_create_product("game", root_.c_str(), nullptr, "");
  registry_option *option = option_create(component_create(product, "main", "1"), "core");
  write_file(root_ + "/tool", "x");
  write_file(root_ + "/other", "x");
  registry_entry *tool = option_register_path(option, (root_ + "/tool").c_str(), nullptr);
  registry_entry *other = option_register_path(option, (root_ + "/other").c_str(), nullptr);
  ASSERT_TRUE(tool && other);
  product->modified = 0;
  entry_set_patched(tool, 1);
  EXPECT_EQ(product->modified, 1);
  entry_set_patched(other, 0);
  EXPECT_EQ(entry_is_patched(tool), 1);
  EXPECT_EQ(entry_is_patched(other), 0);
  EXPECT_EQ(registry_close_product(product), 0);
  std::string text = read_file(manifest());
  // The text starts with the closing quote of the attribute before and ends with the path, so
  // patched has to be the last attribute of its element.
  EXPECT_NE(text.find("\" patched=\"yes\">tool</file>"), std::string::npos) << text;
  EXPECT_NE(text.find("\" patched=\"no\">other</file>"), std::string::npos) << text;
}

// Edits of a manifest that holds what this version does not read: values
// change where they stand, a new attribute goes last, and a new element
// goes after everything its parent holds, as the XML library places them.
TEST_F(Edit, NewRecordsGoAfterWhatTheirParentHolds) {
  std::string path = dir() + "/kept.xml";
  write_file(path,
             "<?xml version=\"1.0\"?>\n"
             "<product name=\"p\" root=\"/opt/p\" extra=\"1\">\n"
             "  <component name=\"main\" version=\"2\" default=\"yes\" arch=\"x86\">\n"
             "    <option name=\"base\">\n"
             "      <file mode=\"0600\" owner=\"root\">etc/app.conf</file>\n"
             "      <!-- after the entries -->\n"
             "    </option>\n"
             "    <trigger when=\"upgrade\"/>\n"
             "  </component>\n"
             "  <extension/>\n"
             "</product>\n");
  // Opened by the path of its manifest, so no registry link is needed.
  registry_product *product = registry_open_product(path.c_str());
  ASSERT_NE(product, nullptr);
  registry_component *main_component = product_find_component(product, "main");
  ASSERT_NE(main_component, nullptr);
  // From here each edit touches one kind of record: an existing value, a new attribute, and a new
  // element inside an option, a component and the product. Each has its own place in the text
  // expected below.
  component_set_version(main_component, "3");
  registry_option *base = component_first_option(main_component);
  entry_set_patched(option_first_entry(base), 1);
  // The arguments come out as version "1", revision "2" and autoremove "yes". The element goes
  // after the comment and not straight after the last entry.
  ASSERT_EQ(option_add_package(base, "libx", "1", 2, 1), 0);
  ASSERT_NE(option_create(main_component, "more"), nullptr);
  // Since "main" is the default already, the new component gets no default attribute at all,
  // unlike one that has lost that role, which keeps an empty one.
  ASSERT_NE(component_create(product, "new", "1"), nullptr);
  ASSERT_EQ(registry_close_product(product), 0);
  // The whole file is compared, so the attributes extra, arch and owner, the comment, and the
  // elements trigger and extension must survive the write-back in their places, with the
  // indentation unchanged.
  EXPECT_EQ(read_file(path),
            "<?xml version=\"1.0\"?>\n"
            "<product name=\"p\" root=\"/opt/p\" extra=\"1\">\n"
            "  <component name=\"main\" version=\"3\" default=\"yes\" arch=\"x86\">\n"
            "    <option name=\"base\">\n"
            "      <file mode=\"0600\" owner=\"root\" patched=\"yes\">etc/app.conf</file>\n"
            "      <!-- after the entries -->\n"
            "      <rpm version=\"1\" revision=\"2\" autoremove=\"yes\">libx</rpm>\n"
            "    </option>\n"
            "    <trigger when=\"upgrade\"/>\n"
            "    <option name=\"more\"/>\n"
            "  </component>\n"
            "  <extension/>\n"
            "  <component name=\"new\" version=\"1\"/>\n"
            "</product>\n");
}

}  // namespace
