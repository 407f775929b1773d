// Registering entries from real items on disk: the kinds, the elements and
// attributes written (read back from the saved manifest), refreshing, and
// moving a path between options.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Real files, links, pipes and devices are made under a temporary root and registered into the
// options of a product; the tests then check the records in memory and the text that closing the
// product writes. option_register_path stores a path relative to the root and either refreshes the
// entry that holds it, moves it from another option or appends a new one, while entry_register
// appends without looking. product_->modified tells whether a call changed anything, so tests
// clear it just before the step they watch. saved_option closes the product, so it must come after
// the last use of its records.
const char *kHelloMd5 = "5d41402abc4b2a76b9719d911017c592";  // "hello"
const char *kWorldMd5 = "7d793037a0760186574b0282f2f435e7";  // "world"

// Gives each test an open product "game" with one component and two empty options, so that a path
// can be registered in one option and then claimed by the other.
class Register : public TempHome {
 protected:
  void SetUp() override {
    // The base class goes first because root_ is built from dir().
    TempHome::SetUp();
    root_ = dir() + "/game";
    // Tests write straight into bin, so it has to exist beforehand.
    make_dirs(root_ + "/bin");
    product_ = registry_create_product("game", root_.c_str(), nullptr, "");
    ASSERT_NE(product_, nullptr);
    component_ = component_create(product_, "main", "1.0");
    core_ = option_create(component_, "core");
    extra_ = option_create(component_, "extra");
    ASSERT_NE(extra_, nullptr);
  }
  void TearDown() override {
    // product_ is null once saved_option has closed it. Otherwise it is closed here, before the
    // base class tears down the home, since closing can write the manifest into it.
    if (product_ != nullptr) registry_close_product(product_);
    TempHome::TearDown();
  }

  std::string path(const std::string &relative) const { return root_ + "/" + relative; }
  std::string manifest() const { return root_ + "/.manifest/game.xml"; }

  // Closes the product and returns the lines of the saved manifest from
  // the opening tag of option `name` to its end.
  // The option's text as written, without the files' stamps (which hold
  // when a test wrote them) unless `stamps`.
  std::string saved_option(const std::string &name, bool stamps = false) {
    // Closing is what writes the manifest. product_ is then set to null so that TearDown does not
    // close it again; component_, core_, extra_ and any entry taken from them are dead from here
    // on.
    EXPECT_EQ(registry_close_product(product_), 0);
    product_ = nullptr;
    std::string text = read_file(manifest());
    if (!stamps) text = without_stamps(text);
    // The closing quote is part of the searched text, so "core" cannot match an option whose name
    // merely begins with it. The four spaces tie the search to the writer's indentation.
    std::string open = "    <option name=\"" + name + "\"";
    size_t start = text.find(open);
    if (start == std::string::npos) return "(no option " + name + ")";
    size_t end = text.find('\n', start);
    // An option without entries is a single line ending in "/>". Otherwise the end moves to the
    // closing tag: "    </option>" is 13 characters, so adding 13 lands on its newline, which the
    // returned text includes.
    if (text.compare(end - 2, 2, "/>") != 0) end = text.find("    </option>\n", start) + 13;
    return text.substr(start, end - start + 1);
  }

  std::string root_;
  registry_product *product_ = nullptr;
  registry_component *component_ = nullptr;
  registry_option *core_ = nullptr;
  registry_option *extra_ = nullptr;
};

// The elements the option's element holds: its entries' and any that no
// record reads.
int child_elements(const registry_option *option) {
  int n = 0;
  // Reads the list through its fields, and then the kept pieces of the option's form, where only
  // those that are elements count and text between them does not.
  for (const registry_entry *e = option->entries; e; e = e->next) ++n;
  for (const quarvel::XmlPiece &piece : option->form.pieces()) n += piece.kind == quarvel::XmlPiece::kElement;
  return n;
}

TEST_F(Register, EachFileTypeGetsItsElement) {
  write_file(path("bin/game"), "hello");
  make_dirs(path("share/doc"));
  ASSERT_EQ(symlink("game", path("bin/link").c_str()), 0);
  ASSERT_EQ(symlink("../share", path("bin/to-dir").c_str()), 0);
  // Neither the link to a directory nor the one to nothing may be followed: both have to be
  // recorded as links.
  ASSERT_EQ(symlink("/nowhere/at/all", path("bin/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(path("bin/pipe").c_str(), 0600), 0);
  make_dirs(dir() + "/outside");
  // This file lies outside the product's root, so its path cannot be shortened and is stored in
  // full.
  write_file(dir() + "/outside/tool", "world");

  // What to register, the kind it must get and the path text it must be stored under.
  struct {
    std::string path;
    int kind;
    std::string stored;
  } items[] = {
      {path("bin/game"), ENTRY_FILE, "bin/game"},
      {path("share/doc"), ENTRY_DIRECTORY, "share/doc"},
      {path("bin/link"), ENTRY_SYMLINK, "bin/link"},
      {path("bin/to-dir"), ENTRY_SYMLINK, "bin/to-dir"},
      {path("bin/dangling"), ENTRY_SYMLINK, "bin/dangling"},
      {path("bin/pipe"), ENTRY_FIFO, "bin/pipe"},
      {dir() + "/outside/tool", ENTRY_FILE, dir() + "/outside/tool"},
  };
  for (const auto &item : items) {
    registry_entry *e = option_register_path(core_, item.path.c_str(), nullptr);
    ASSERT_NE(e, nullptr) << item.path;
    EXPECT_EQ(entry_get_kind(e), item.kind) << item.path;
    EXPECT_EQ(e->path, item.stored);
    // The pipe was created with 0600 and still reads 0644: registering does not take the mode from
    // the item on disk.
    EXPECT_EQ(entry_get_mode(e), 0644u);
    EXPECT_EQ(entry_is_patched(e), 0);
    EXPECT_EQ(entry_option(e), core_);
    EXPECT_EQ(core_->tail, e) << "appended at the end";
  }
  EXPECT_STREQ(digest_to_hex(entry_digest(option_first_entry(core_))), kHelloMd5);

  // The whole text is compared, so this also fixes the order of the entries, the indentation and
  // the absence of mode and patched attributes. A link's dest is the text of the link itself, such
  // as "../share", and not a resolved path.
  EXPECT_EQ(saved_option("core"),
            "    <option name=\"core\">\n"
            "      <file md5=\"5d41402abc4b2a76b9719d911017c592\">bin/game</file>\n"
            "      <directory>share/doc</directory>\n"
            "      <symlink dest=\"game\">bin/link</symlink>\n"
            "      <symlink dest=\"../share\">bin/to-dir</symlink>\n"
            "      <symlink dest=\"/nowhere/at/all\">bin/dangling</symlink>\n"
            "      <fifo>bin/pipe</fifo>\n"
            "      <file md5=\"7d793037a0760186574b0282f2f435e7\">" +
                dir() + "/outside/tool</file>\n"
                        "    </option>\n");

  // What was written reads back as the same records.
  registry_product *reread = registry_open_product("game");
  ASSERT_NE(reread, nullptr);
  registry_option *core = component_find_option(product_first_component(reread), "core");
  ASSERT_NE(core, nullptr);
  registry_entry *e = option_first_entry(core);
  // Walks the reread list beside the items; the null check after the loop shows that nothing was
  // added to it.
  for (const auto &item : items) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(entry_get_kind(e), item.kind);
    EXPECT_EQ(e->path, item.stored);
    e = entry_next(e);
  }
  EXPECT_EQ(e, nullptr);
  EXPECT_STREQ(digest_to_hex(entry_digest(option_first_entry(core))), kHelloMd5);
  registry_close_product(reread);
}

TEST_F(Register, PathTextIsEscapedAndReadsBack) {
  const std::string name = "bin/a&b <c> 'd' \"e\"";
  write_file(path(name), "hello");
  registry_entry *e = option_register_path(core_, path(name).c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->path, name);
  // In element text the ampersand and the angle brackets are escaped, while both kinds of quotes
  // stay as they are.
  EXPECT_NE(saved_option("core").find(">bin/a&amp;b &lt;c&gt; 'd' \"e\"</file>"),
            std::string::npos);
  registry_product *reread = registry_open_product("game");
  ASSERT_NE(reread, nullptr);
  // product_find_entry is asked with the unescaped relative path, so this finds the entry only if
  // reading undid the escapes.
  EXPECT_NE(product_find_entry(name.c_str(), reread), nullptr);
  registry_close_product(reread);
}

TEST_F(Register, GivenDigestIsWrittenAsGivenWhateverTheFileHolds) {
  write_file(path("bin/game"), "hello");
  // Well formed, but not the digest of "hello", so a computed digest could not be mistaken for it.
  const char *given = "0123456789ABCDEF0123456789abcdef";
  registry_entry *e = option_register_path(core_, path("bin/game").c_str(), given);
  ASSERT_NE(e, nullptr);
  // The digest in memory is binary and comes back in lower case, whereas the manifest keeps the
  // capital letters as the caller wrote them.
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), "0123456789abcdef0123456789abcdef");
  EXPECT_NE(saved_option("core").find("<file md5=\"0123456789ABCDEF0123456789abcdef\">bin/game<"),
            std::string::npos);
}

// A text that is not 32 hexadecimal digits names no digest: the digest is
// computed from the file instead, and the caller is told.
TEST_F(Register, MalformedGivenDigestIsReplacedByTheComputedOne) {
  write_file(path("bin/game"), "hello");
  // In turn: empty, too short, 32 characters ending in a letter that is no hexadecimal digit, 33
  // digits, and 32 characters beginning with a space. From the second turn on the path is already
  // held, so the later texts go through a refresh.
  for (const char *bad : {"", "5d41", "5d41402abc4b2a76b9719d911017c59z",
                          "5d41402abc4b2a76b9719d911017c5920", " 5d41402abc4b2a76b9719d911017c59"}) {
    testing::internal::CaptureStderr();
    registry_entry *e = option_register_path(core_, path("bin/game").c_str(), bad);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(digest_to_hex(entry_digest(e)), kHelloMd5) << bad;
    EXPECT_EQ(err, "Ignoring the malformed md5 digest \"" + std::string(bad) + "\" of " +
                       path("bin/game") + ": computing it\n");
  }
  // The computed digest was the same each time, so the refreshes left no patched mark in the
  // element.
  EXPECT_NE(saved_option("core").find(std::string("<file md5=\"") + kHelloMd5 + "\">bin/game<"),
            std::string::npos);
}

TEST_F(Register, GzipFileGetsTheDigestOfItsContents) {
  write_gzip(path("share.gz"), "hello");
  registry_entry *e = option_register_path(core_, path("share.gz").c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  // The digest is that of the plain text "hello": the file is decompressed first, and its packed
  // bytes do not count.
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), kHelloMd5);
}

// A file that cannot be digested is still registered (the uninstaller must
// still remove it), without "md5" and with 16 zero bytes.
TEST_F(Register, FileWithoutComputableDigestIsRegisteredWithoutMd5) {
  // The start of a gzip file followed by text that cannot be decompressed. The length is given, 4
  // bytes and 19 letters and hyphens, because the zero byte would otherwise end the string early.
  write_file(path("bin/broken.gz"), std::string("\x1f\x8b\x08\x00garbage-not-deflate", 23));
  testing::internal::CaptureStderr();
  registry_entry *e = option_register_path(core_, path("bin/broken.gz").c_str(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_get_kind(e), ENTRY_FILE);
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), "00000000000000000000000000000000");
  // Only the beginning of the message is fixed, as the rest gives the cause.
  EXPECT_EQ(err.rfind("gzread: ", 0), 0u) << err;
  EXPECT_EQ(saved_option("core"),
            "    <option name=\"core\">\n"
            "      <file>bin/broken.gz</file>\n"
            "    </option>\n");
}

struct Device {
  mode_t type;
  unsigned major_number, minor_number;
  // The start of the expected element up to its last attribute, without the closing bracket; the
  // case is also named from it.
  const char *element;
};

class RegisterDevice : public Register, public ::testing::WithParamInterface<Device> {};

TEST_P(RegisterDevice, TypeAndNumbers) {
  const Device &d = GetParam();
  std::string node = path("dev-node");
  // Making a device node takes privileges that the test may not have, so a refusal skips the case
  // instead of failing it.
  if (mknod(node.c_str(), d.type | 0600, makedev(d.major_number, d.minor_number)) != 0)
    GTEST_SKIP() << "cannot make device nodes here: " << strerror(errno);
  registry_entry *e = option_register_path(core_, node.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_get_kind(e), ENTRY_DEVICE);
  // Digests belong to files only; other kinds answer with null rather than with zero bytes.
  EXPECT_EQ(entry_digest(e), nullptr);
  EXPECT_EQ(saved_option("core"), "    <option name=\"core\">\n      " + std::string(d.element) +
                                      ">dev-node</device>\n    </option>\n");
}

// Numbers above 255 keep their true values rather than being cut to 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Nodes, RegisterDevice,
    ::testing::Values(Device{S_IFCHR, 1, 3, "<device type=\"char\" major=\"1\" minor=\"3\""},
                      Device{S_IFBLK, 7, 0, "<device type=\"block\" major=\"7\" minor=\"0\""},
                      Device{S_IFBLK, 259, 300,
                             "<device type=\"block\" major=\"259\" minor=\"300\""}),
    [](const ::testing::TestParamInfo<Device> &param_info) {
      return case_name(param_info.index, param_info.param.element);
    });

TEST_F(Register, SocketAndMissingPathRegisterNothing) {
  std::string socket_path = path("bin/sock");
  ASSERT_TRUE(make_socket(socket_path));
  // Building the product in SetUp can have raised the flag, so it is cleared before the calls that
  // must not raise it.
  product_->modified = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(option_register_path(core_, socket_path.c_str(), nullptr), nullptr);
  // entry_register refuses the socket as well, and finds it from a path relative to the root.
  EXPECT_EQ(entry_register(core_, "bin/sock", nullptr), nullptr);
  EXPECT_EQ(option_register_path(core_, path("bin/missing").c_str(), nullptr), nullptr);
  // Refusing is silent: the null result is all that the caller is told.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(product_->modified, 0);
  EXPECT_EQ(option_first_entry(core_), nullptr);
  // Checks the kept pieces of the option too, so that no element is left behind without a record.
  EXPECT_EQ(child_elements(core_), 0);
}

TEST_F(Register, EntryRegisterStoresThePathAsGivenEveryTime) {
  write_file(path("bin/game"), "hello");
  // No lookup and no shortening happen here, unlike in option_register_path, so three calls for
  // one file make three records.
  registry_entry *full = entry_register(core_, path("bin/game").c_str(), nullptr);
  registry_entry *stored = entry_register(core_, "bin/game", nullptr);
  registry_entry *again = entry_register(core_, "bin/game", nullptr);
  ASSERT_TRUE(full && stored && again);
  // This record names the same file but keeps the full text. The lookup by "bin/game" below
  // compares stored texts and so passes over it, although it is first in the list.
  EXPECT_EQ(full->path, path("bin/game"));
  EXPECT_NE(stored, again);
  EXPECT_EQ(child_elements(core_), 3);
  // The lookup finds the first of the two in list order.
  EXPECT_EQ(option_find_entry(core_, "bin/game"), stored);
}

TEST_F(Register, RegisteringAHeldPathRefreshesIt) {
  write_file(path("bin/game"), "hello");
  registry_entry *first = option_register_path(core_, path("bin/game").c_str(), nullptr);
  write_file(path("bin/game"), "world");
  // The first call used the full path and this one the relative path; both must lead to the same
  // record.
  registry_entry *second = option_register_path(core_, "bin/game", nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(entry_next(option_first_entry(core_)), nullptr);
  // The digest went from that of "hello" to that of "world", and a changed digest marks the entry
  // as patched.
  EXPECT_EQ(entry_is_patched(second), 1);
  EXPECT_EQ(saved_option("core"),
            "    <option name=\"core\">\n"
            "      <file md5=\"7d793037a0760186574b0282f2f435e7\" patched=\"yes\">bin/game</file>\n"
            "    </option>\n");
}

TEST_F(Register, RegisteringAHeldPathThatIsGoneFailsAndKeepsTheEntry) {
  write_file(path("bin/game"), "hello");
  registry_entry *held = option_register_path(core_, path("bin/game").c_str(), nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(unlink(path("bin/game").c_str()), 0);
  product_->modified = 0;
  // Cleared so that the ENOENT below can only come from the call that follows.
  errno = 0;
  EXPECT_EQ(option_register_path(core_, path("bin/game").c_str(), nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A failed registration in the same option leaves the record as it was, so the uninstaller still
  // knows of the path.
  EXPECT_EQ(option_find_entry(core_, "bin/game"), held);
  EXPECT_EQ(product_->modified, 0);
}

TEST_F(Register, RegisteringAHeldPathWhoseTypeChangedRecordsItsNewType) {
  write_file(path("bin/game"), "hello");
  ASSERT_NE(option_register_path(core_, path("bin/game").c_str(), nullptr), nullptr);
  ASSERT_EQ(unlink(path("bin/game").c_str()), 0);
  make_dirs(path("bin/game"));
  // The result is not compared with the earlier record, which may have been replaced; what counts
  // is that the option holds one entry and that it is a directory.
  registry_entry *again = option_register_path(core_, path("bin/game").c_str(), nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(entry_get_kind(again), ENTRY_DIRECTORY);
  EXPECT_EQ(option_first_entry(core_), again);
  EXPECT_EQ(entry_next(again), nullptr);
  // The file's md5 attribute must not survive in the new element.
  EXPECT_EQ(saved_option("core"),
            "    <option name=\"core\">\n"
            "      <directory>bin/game</directory>\n"
            "    </option>\n");
}

TEST_F(Register, RegisteringAPathHeldElsewhereMovesIt) {
  write_file(path("bin/game"), "hello");
  write_file(path("bin/other"), "world");
  ASSERT_NE(option_register_path(extra_, path("bin/game").c_str(), nullptr), nullptr);
  ASSERT_NE(option_register_path(core_, path("bin/other").c_str(), nullptr), nullptr);
  // A path belongs to one option of the product at a time, so registering it here takes it away
  // from extra_.
  registry_entry *moved = option_register_path(core_, path("bin/game").c_str(), nullptr);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(option_first_entry(extra_), nullptr);
  EXPECT_EQ(option_find_entry(extra_, "bin/game"), nullptr);
  // The moved entry goes to the end of its new option, after bin/other, which was registered
  // first.
  EXPECT_EQ(core_->tail, moved);
  EXPECT_EQ(product_find_entry(path("bin/game").c_str(), product_), moved);
  // The option is kept although its last entry has left, and is written as a single self-closed
  // element.
  EXPECT_EQ(saved_option("extra"), "    <option name=\"extra\"/>\n");
  // The first and the last place where the path occurs are the same, so the old record left no
  // copy behind.
  EXPECT_EQ(read_file(manifest()).find("bin/game"),
            read_file(manifest()).rfind("bin/game"));  // written once
}

TEST_F(Register, MovingAPathThatIsGoneLeavesItNowhere) {
  write_file(path("bin/game"), "hello");
  ASSERT_NE(option_register_path(extra_, path("bin/game").c_str(), nullptr), nullptr);
  unlink(path("bin/game").c_str());
  // The entry leaves its old option before the item is looked at, so a failure cannot put it back.
  // A path that is held by the asked option itself is kept in the same situation.
  EXPECT_EQ(option_register_path(core_, path("bin/game").c_str(), nullptr), nullptr);
  EXPECT_EQ(option_first_entry(extra_), nullptr);
  EXPECT_EQ(option_first_entry(core_), nullptr);
  EXPECT_EQ(product_find_entry("bin/game", product_), nullptr);
}

TEST_F(Register, RefreshMarksAChangedFileAndNeverUnmarksIt) {
  write_file(path("bin/game"), "hello");
  registry_entry *e = option_register_path(core_, path("bin/game").c_str(), nullptr);
  ASSERT_NE(e, nullptr);

  product_->modified = 0;
  EXPECT_EQ(entry_refresh(core_, e, nullptr), e);
  EXPECT_EQ(entry_is_patched(e), 0) << "unchanged file";
  // The refresh counts as a change of the product even though the digest came out the same; only
  // the patched mark depends on a difference.
  EXPECT_EQ(product_->modified, 1);
  // The mark is looked for in the entry's form too, since that is where the attributes of its
  // element are kept.
  EXPECT_FALSE(e->form.find("patched").has_value());

  write_file(path("bin/game"), "world");
  entry_refresh(core_, e, nullptr);
  EXPECT_EQ(entry_is_patched(e), 1);
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), kWorldMd5);
  // The recorded digest is now that of "world", so this refresh finds no difference and must still
  // leave the mark alone.
  entry_refresh(core_, e, nullptr);
  EXPECT_EQ(entry_is_patched(e), 1) << "a later refresh keeps the mark";
  write_file(path("bin/game"), "hello");
  // The digest goes from "world" back to "hello", this time given by the caller. The mark tells
  // that the file was changed at some time, not that it differs now.
  entry_refresh(core_, e, kHelloMd5);
  EXPECT_EQ(entry_is_patched(e), 1) << "even back at the registered digest";

  EXPECT_EQ(saved_option("core"), std::string("    <option name=\"core\">\n"
                                              "      <file md5=\"") +
                                      kHelloMd5 +
                                      "\" patched=\"yes\">bin/game</file>\n"
                                      "    </option>\n");
}

TEST_F(Register, RefreshKeepsTheOldDigestWhenNoneCanBeComputed) {
  // The name ends in .gz but the content is plain text, and its digest is still that of "hello".
  write_file(path("bin/game.gz"), "hello");
  registry_entry *e = option_register_path(core_, path("bin/game.gz").c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  write_file(path("bin/game.gz"), std::string("\x1f\x8b\x08\x00garbage-not-deflate", 23));
  product_->modified = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(entry_refresh(core_, e, nullptr), e);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), kHelloMd5);
  EXPECT_EQ(entry_is_patched(e), 0);
  // With no new digest there is nothing to record, so the failed refresh does not count as a
  // change.
  EXPECT_EQ(product_->modified, 0);
}

TEST_F(Register, RefreshUpdatesALinkTargetAndKeepsItWhenUnreadable) {
  ASSERT_EQ(symlink("old", path("bin/link").c_str()), 0);
  registry_entry *e = option_register_path(core_, path("bin/link").c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  unlink(path("bin/link").c_str());
  ASSERT_EQ(symlink("new/target", path("bin/link").c_str()), 0);
  // The link still exists under its path, so the held record is kept and only its target is read
  // again.
  EXPECT_EQ(option_register_path(core_, path("bin/link").c_str(), nullptr), e);

  unlink(path("bin/link").c_str());
  product_->modified = 0;
  testing::internal::CaptureStderr();
  // entry_refresh is called directly because registering a path that is gone would fail before
  // reaching the entry.
  EXPECT_EQ(entry_refresh(core_, e, nullptr), e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Couldn't read link: " + path("bin/link") + "\n");
  // Unlike a digest that cannot be computed, an unreadable link still counts as a change, although
  // the saved target remains "new/target".
  EXPECT_EQ(product_->modified, 1);
  EXPECT_EQ(saved_option("core"),
            "    <option name=\"core\">\n"
            "      <symlink dest=\"new/target\">bin/link</symlink>\n"
            "    </option>\n");
}

// Loaded from a file: an element without "md5", a directory, a FIFO, a
// package record and a script, each named like a path under the root.
class RegisterLoaded : public TempHome {
 protected:
  // The product is read from a manifest written by hand, which brings in records that registering
  // does not make, such as a package, a script and a file without a digest.
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    install_manifest("game", root_,
                     "<?xml version=\"1.0\"?>\n"
                     "<product name=\"game\" xmlversion=\"1.0\" root=\"" +
                         root_ +
                         "\" update_url=\"\">\n"
                         "  <component name=\"main\" version=\"1\" default=\"yes\">\n"
                         "    <option name=\"core\">\n"
                         "      <file>bin/game</file>\n"
                         "      <directory>share</directory>\n"
                         "      <fifo>pipe</fifo>\n"
                         "      <rpm version=\"1\" revision=\"1\" autoremove=\"no\">libfoo</rpm>\n"
                         "      <script type=\"pre-uninstall\">stop</script>\n"
                         "    </option>\n"
                         "  </component>\n"
                         "</product>\n");
    make_dirs(root_ + "/bin");
    make_dirs(root_ + "/share");
    ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0600), 0);
    // Real files stand where the package and the script records point by name, so registering
    // those paths does not fail for want of a file and reaches the records.
    write_file(root_ + "/libfoo", "a file named like the package");
    write_file(root_ + "/stop", "a file named like the script");
    write_file(root_ + "/bin/game", "hello");
    product_ = registry_open_product("game");
    ASSERT_NE(product_, nullptr);
    // The manifest has a single component with a single option, so the first of each is the one
    // wanted.
    core_ = component_first_option(product_first_component(product_));
  }
  void TearDown() override {
    // Closing may write into the temporary home, so it comes before the base class removes it.
    registry_close_product(product_);
    TempHome::TearDown();
  }
  std::string root_;
  registry_product *product_ = nullptr;
  registry_option *core_ = nullptr;
};

TEST_F(RegisterLoaded, FileWithoutDigestIsMarkedByItsFirstRefresh) {
  registry_entry *e = option_find_entry(core_, "bin/game");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(entry_refresh(core_, e, nullptr), e);
  // The manifest gave no digest, so the computed one differs from what the record held and sets
  // the mark, even though nobody changed the file.
  EXPECT_EQ(entry_is_patched(e), 1);
  EXPECT_STREQ(digest_to_hex(entry_digest(e)), kHelloMd5);
}

TEST_F(RegisterLoaded, OtherKindsAreReturnedUnchanged) {
  for (const char *name : {"share", "pipe", "libfoo", "stop"}) {
    registry_entry *e = option_find_entry(core_, name);
    ASSERT_NE(e, nullptr) << name;
    // Remembered because the paths of the package and the script name plain files on disk: their
    // records must not turn into file entries.
    int kind = entry_get_kind(e);
    EXPECT_EQ(entry_refresh(core_, e, nullptr), e);
    // Registering the path finds the record of that name and leaves it.
    EXPECT_EQ(option_register_path(core_, (root_ + "/" + name).c_str(), nullptr), e) << name;
    EXPECT_EQ(entry_get_kind(e), kind);
    EXPECT_EQ(entry_is_patched(e), 0);
  }
  // Neither refreshing nor registering touched these records, so the product has nothing to write
  // back.
  EXPECT_EQ(product_->modified, 0);
  int count = 0;
  for (registry_entry *e = option_first_entry(core_); e; e = entry_next(e)) ++count;
  // The five records of the manifest: none was added beside the existing ones and none was
  // dropped.
  EXPECT_EQ(count, 5);
}

}  // namespace

namespace {

// A file's digest is kept with its stamp (size and time) when the registry
// reads the file itself, registering or refreshing it; a digest that the
// caller gives was never read with a stamp, and a refresh with one drops
// the stamp that the file had. A file whose time is not older than the
// reading gets none: a write in the same clock tick could keep its time.
TEST_F(Register, AFileReadHereKeepsItsStamp) {
  write_file(path("bin/game"), "hello");
  // A time well in the past, so that the file is clearly older than its reading and can get a
  // stamp.
  set_mtime(path("bin/game"), 1577836800, 500000000);
  write_file(path("bin/given"), "hello");
  set_mtime(path("bin/given"), 1577836800, 500000000);
  write_file(path("bin/soon"), "hello");
  // An hour ahead of the clock, so the file cannot be older than its reading and must go without a
  // stamp.
  set_mtime(path("bin/soon"), static_cast<long>(time(nullptr)) + 3600, 500000000);
  registry_entry *game = option_register_path(core_, path("bin/game").c_str(), nullptr);
  ASSERT_NE(game, nullptr);
  ASSERT_NE(option_register_path(core_, path("bin/given").c_str(), kHelloMd5), nullptr);
  ASSERT_NE(option_register_path(core_, path("bin/soon").c_str(), nullptr), nullptr);
  // The stamp is the size, then seconds and nanoseconds: "hello" is 5 bytes, and the time is the
  // one set above.
  EXPECT_STREQ(entry_attribute(game, "stamp"), "5:1577836800.500000000");

  // Refreshed after an edit, and then with a digest given.
  write_file(path("bin/game"), "hello, world");
  // The new text is 12 bytes long and the fraction is zero, written out in nine digits:
  // "12:1577836801.000000000" is expected in the saved file.
  set_mtime(path("bin/game"), 1577836801, 0);
  write_file(path("bin/given"), "hello!");
  set_mtime(path("bin/given"), 1577836801, 0);
  EXPECT_EQ(option_register_path(core_, path("bin/game").c_str(), nullptr), game);
  registry_entry *given = option_find_entry(core_, "bin/given");
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(option_register_path(core_, path("bin/given").c_str(), nullptr), given);
  // This file had no stamp while its digest came from the caller; the refresh read it here, so it
  // gains one for the 6 bytes of "hello!".
  EXPECT_STREQ(entry_attribute(given, "stamp"), "6:1577836801.000000000");
  // The given digest was not taken from a reading of the file, so keeping the stamp would tie it
  // to a content it may not describe.
  EXPECT_EQ(entry_refresh(core_, given, kHelloMd5), given);
  EXPECT_EQ(entry_attribute(given, "stamp"), nullptr);

  // Stamps are asked for here, since saved_option otherwise strips them from the text.
  std::string saved = saved_option("core", true);
  EXPECT_NE(saved.find("stamp=\"12:1577836801.000000000\" patched=\"yes\">bin/game<"),
            std::string::npos)
      << saved;
  // The mark stems from the refresh that found "hello!" in place of "hello". It stays although the
  // given digest is again that of "hello", while the stamp is gone.
  EXPECT_NE(saved.find("<file md5=\"" + std::string(kHelloMd5) + "\" patched=\"yes\">bin/given<"),
            std::string::npos)
      << saved;
  // The dropped stamp must be missing from the file too, not only from the record.
  EXPECT_EQ(saved.find("stamp=\"6:"), std::string::npos) << saved;
  // The bracket right after the digest shows that this element has neither a stamp nor a patched
  // mark.
  EXPECT_NE(saved.find("<file md5=\"" + std::string(kHelloMd5) + "\">bin/soon<"),
            std::string::npos)
      << saved;
}

}  // namespace
