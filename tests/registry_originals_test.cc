// Keeping the user's originals through the C interface: what is copied
// where, what the entry records, what is refused, and how the records read
// back from a saved manifest (both loaders).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "test_support.h"

using namespace quarvel_test;

namespace {


// The buffer takes the 32 hex digits of an MD5 digest and the closing NUL. The same text form is
// compared with the original-md5 attribute and with digest_to_hex of an entry's digest.
std::string digest_of(const std::string &path) {
  char out[33];
  EXPECT_EQ(digest_file(path.c_str(), out, 0), 0) << path;
  return out;
}

// Uses lstat, so a symlink is described itself and not its target. The result still carries the
// file type bits, which is why callers mask it with 07777 before comparing permissions.
mode_t mode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Each test starts with an open product "app" that has one component, "base", with one option,
// "files". A test that closes or removes the product itself must either open another or set
// product_ to null, since TearDown closes whatever product_ points to.
class KeepOriginal : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app";
    make_dirs(root_ + "/etc");
    product_ = registry_create_product("app", root_.c_str(), nullptr, "");
    // A fatal failure here skips the test body but not TearDown, which therefore has to cope with
    // a null product_.
    ASSERT_NE(product_, nullptr);
    component_ = component_create(product_, "base", "1.0");
    option_ = option_create(component_, "files");
    ASSERT_NE(option_, nullptr);
  }
  void TearDown() override {
    // Closing can write the manifest below root_, so it is done before the base class tears down.
    if (product_ != nullptr) registry_close_product(product_);
    TempHome::TearDown();
  }
  std::string path(const std::string &relative) const { return root_ + "/" + relative; }
  std::string originals() const { return root_ + "/.manifest/originals"; }
  std::string kept_copy(registry_entry *entry) const {
    // The attribute holds only a file name, relative to the originals directory. An entry without
    // one gives "(none)", so a comparison fails readably where a null pointer would break the
    // string.
    const char *name = entry_attribute(entry, "original");
    return name != nullptr ? originals() + "/" + name : std::string("(none)");
  }
  // Closes the product and opens it again from its saved manifest.
  void reopen() {
    // Closing ends the life of every record of the old product. Only product_ and option_ are
    // renewed below, so entries fetched earlier, and component_, must not be used after this; look
    // them up again by name or path.
    ASSERT_EQ(registry_close_product(product_), 0);
    product_ = registry_open_product("app");
    ASSERT_NE(product_, nullptr);
    option_ = component_find_option(product_find_component(product_, "base"), "files");
    ASSERT_NE(option_, nullptr);
  }

  std::string root_;
  // Null means that there is nothing for TearDown to close.
  registry_product *product_ = nullptr;
  registry_component *component_ = nullptr;
  registry_option *option_ = nullptr;
};

TEST_F(KeepOriginal, CopiesTheItemNowAndRecordsItAsTheUsers) {
  // The mode 0640 differs from the 0600 expected of the copy, so the checks below can tell the
  // recorded mode from the mode of the copy.
  write_file(path("etc/app.conf"), "mine\n", 0640);
  // With a null third argument the item itself is copied where it stands; the next test passes a
  // copy made beforehand instead.
  registry_entry *entry = option_keep_original(option_, path("etc/app.conf").c_str(), nullptr);
  ASSERT_NE(entry, nullptr) << quarvel_last_error();
  EXPECT_TRUE(entry_has_original(entry));
  EXPECT_TRUE(entry_is_preexisting(entry));
  EXPECT_EQ(entry_get_kind(entry), ENTRY_FILE);
  EXPECT_EQ(entry_get_mode(entry), 0640u);
  // The original's type and mode are attributes of their own, apart from the entry's kind and
  // mode: the latter change to 0644 after the refresh below, while these describe what the user
  // had.
  EXPECT_STREQ(entry_attribute(entry, "original-type"), "file");
  EXPECT_STREQ(entry_attribute(entry, "original-mode"), "0640");
  std::string copy = kept_copy(entry);
  EXPECT_EQ(read_file(copy), "mine\n");
  EXPECT_EQ(std::string(entry_attribute(entry, "original-md5")), digest_of(copy));
  // The copy and its directory are the user's alone, whatever the item's mode.
  EXPECT_EQ(mode_of(originals()) & 07777, 0700u);
  EXPECT_EQ(mode_of(copy) & 07777, 0600u);
  // The installer then writes and refreshes: the entry follows the item,
  // the original stays.
  write_file(path("etc/app.conf"), "theirs\n", 0644);
  // A refresh updates the entry in place and returns the same pointer, so the caller's reference
  // stays good.
  ASSERT_EQ(entry_refresh(option_, entry, nullptr), entry);
  EXPECT_EQ(entry_get_mode(entry), 0644u);
  EXPECT_EQ(std::string(digest_to_hex(entry_digest(entry))), digest_of(path("etc/app.conf")));
  EXPECT_EQ(read_file(copy), "mine\n");
}

TEST_F(KeepOriginal, TakesOverTheCallersCopyByRename) {
  write_file(path("etc/app.conf"), "theirs\n");
  // The directory must be closed to other writers, or keeping an original is refused with EPERM.
  make_dirs(originals(), 0700);
  std::string staged = originals() + "/staged";
  // The item already holds "theirs", and the unusual mode 0604 belongs to the staged file alone.
  // Finding "mine" and 0604 afterwards shows that content and mode were taken from the copy, not
  // from the item.
  write_file(staged, "mine\n", 0604);
  make_dirs(path("etc/old"), 0700);
  std::string staged_dir = originals() + "/staged-dir";
  make_dirs(staged_dir, 0751);
  // The target need not exist: the link itself is the original, and only its text is recorded, in
  // original-dest.
  ASSERT_EQ(symlink("/nowhere", (originals() + "/staged-link").c_str()), 0);

  registry_entry *file = option_keep_original(option_, path("etc/app.conf").c_str(),
                                              staged.c_str());
  ASSERT_NE(file, nullptr) << quarvel_last_error();
  EXPECT_FALSE(exists(staged));
  EXPECT_EQ(read_file(kept_copy(file)), "mine\n");
  EXPECT_STREQ(entry_attribute(file, "original-mode"), "0604");
  // The entry describes the item as it is now, the product's.
  EXPECT_EQ(std::string(digest_to_hex(entry_digest(file))), digest_of(path("etc/app.conf")));

  // A directory that the run deleted: the entry says it is gone.
  registry_entry *gone = option_keep_original(option_, path("etc/gone").c_str(),
                                              staged_dir.c_str());
  ASSERT_NE(gone, nullptr) << quarvel_last_error();
  EXPECT_EQ(entry_get_kind(gone), ENTRY_GONE);
  EXPECT_STREQ(entry_attribute(gone, "original-type"), "directory");
  EXPECT_STREQ(entry_attribute(gone, "original-mode"), "0751");

  registry_entry *link = option_keep_original(option_, path("etc/old").c_str(),
                                              (originals() + "/staged-link").c_str());
  ASSERT_NE(link, nullptr) << quarvel_last_error();
  // Kind and original type may differ: etc/old is a directory now, while what the user had there
  // was a symlink.
  EXPECT_EQ(entry_get_kind(link), ENTRY_DIRECTORY);
  EXPECT_STREQ(entry_attribute(link, "original-type"), "symlink");
  EXPECT_STREQ(entry_attribute(link, "original-dest"), "/nowhere");
}

TEST_F(KeepOriginal, RefusesWhatIsNoOriginalWithAReason) {
  write_file(path("etc/app.conf"), "mine\n");
  struct Case {
    const char *path;
    const char *copy;
    int error;
  };
  // The cases store bare pointers, so these strings need names and must live until the loop is
  // over; a temporary's c_str() would dangle.
  std::string conf = path("etc/app.conf");
  std::string dotdot = path("etc/../etc/app.conf");
  std::string own = path(".manifest/app.xml");
  std::string missing = path("etc/missing");
  // In order: an empty copy path, a path with ".." in it even though it leads to a real file, a
  // path inside the product's own .manifest, and an item that does not exist. Only the last is
  // ENOENT; the others are invalid arguments.
  for (const Case &c : {Case{conf.c_str(), "", EINVAL}, Case{dotdot.c_str(), nullptr, EINVAL},
                        Case{own.c_str(), nullptr, EINVAL},
                        Case{missing.c_str(), nullptr, ENOENT}}) {
    // Cleared for each case, so that an error left by the one before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(option_keep_original(option_, c.path, c.copy), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
    ASSERT_NE(quarvel_last_error(), nullptr) << c.path;
  }
  EXPECT_EQ(option_keep_original(nullptr, conf.c_str(), nullptr), nullptr);
  // The last case of the loop left ENOENT, so EINVAL here can only come from the call with the
  // null option.
  EXPECT_EQ(errno, EINVAL);
  // A refused call leaves no entry behind in the option.
  EXPECT_EQ(option_first_entry(option_), nullptr);
}

TEST_F(KeepOriginal, AnOriginalPastTheBoundIsNotKept) {
  std::string big = path("etc/big.db");
  {
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file sets its size to one byte past the limit without writing any data,
    // so the test stays quick and needs little disk space.
    ASSERT_EQ(ftruncate(fd, QUARVEL_ORIGINAL_MAX_BYTES + 1), 0);
    close(fd);
  }
  errno = 0;
  EXPECT_EQ(option_keep_original(option_, big.c_str(), nullptr), nullptr);
  EXPECT_EQ(errno, EFBIG);
  ASSERT_NE(quarvel_last_error(), nullptr);
  EXPECT_NE(std::string(quarvel_last_error()).find(big), std::string::npos);
  // The refusal leaves no partial copy behind.
  EXPECT_EQ(list_dir(originals()), std::vector<std::string>{});
  // Exactly at the bound it is kept.
  ASSERT_EQ(truncate(big.c_str(), QUARVEL_ORIGINAL_MAX_BYTES), 0);
  EXPECT_NE(option_keep_original(option_, big.c_str(), nullptr), nullptr) << quarvel_last_error();
}

TEST_F(KeepOriginal, TheFirstOriginalStaysAndTheProductsOwnGetsNone) {
  write_file(path("etc/app.conf"), "mine\n");
  registry_entry *entry = option_keep_original(option_, path("etc/app.conf").c_str(), nullptr);
  ASSERT_NE(entry, nullptr);
  std::string first = kept_copy(entry);
  // A second run changes it again: what it held then was the product's.
  write_file(path("etc/app.conf"), "first run\n");
  make_dirs(originals(), 0700);
  write_file(originals() + "/again", "first run\n", 0600);
  // The entry already has an original, so the call returns that same entry and keeps its first
  // copy. The copy passed in is still used up: it is deleted, not left in the directory.
  EXPECT_EQ(option_keep_original(option_, path("etc/app.conf").c_str(),
                                 (originals() + "/again").c_str()),
            entry);
  EXPECT_EQ(kept_copy(entry), first);
  EXPECT_EQ(read_file(first), "mine\n");
  EXPECT_FALSE(exists(originals() + "/again"));

  // An item the product made is its own, whatever a later run does to it.
  write_file(path("bin-tool"), "tool\n");
  // Registering the path first is what makes the item the product's own. The later keep call then
  // hands back this entry unchanged, with no original and not marked as preexisting.
  registry_entry *tool = option_register_path(option_, path("bin-tool").c_str(), nullptr);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(option_keep_original(option_, path("bin-tool").c_str(), nullptr), tool);
  EXPECT_FALSE(entry_has_original(tool));
  EXPECT_FALSE(entry_is_preexisting(tool));
  // The one copy left is that of etc/app.conf; neither the second run nor the tool added another.
  EXPECT_EQ(list_dir(originals()).size(), 1u);
}

TEST_F(KeepOriginal, TheRecordsReadBackFromTheSavedManifest) {
  write_file(path("etc/app.conf"), "mine\n");
  ASSERT_NE(option_keep_original(option_, path("etc/app.conf").c_str(), nullptr), nullptr);
  write_file(path("etc/gone.conf"), "mine too\n");
  ASSERT_NE(option_keep_original(option_, path("etc/gone.conf").c_str(), nullptr), nullptr);
  ASSERT_EQ(unlink(path("etc/gone.conf").c_str()), 0);
  // Registering a path whose item has been deleted turns its entry into a gone one, but the
  // original kept before stays attached to it.
  ASSERT_NE(option_register_path(option_, path("etc/gone.conf").c_str(), nullptr), nullptr);
  reopen();
  // Entries are found by their path relative to the product's root, although they were registered
  // with the absolute one.
  registry_entry *conf = option_find_entry(option_, "etc/app.conf");
  registry_entry *gone = option_find_entry(option_, "etc/gone.conf");
  ASSERT_TRUE(conf && gone);
  EXPECT_TRUE(entry_has_original(conf));
  EXPECT_TRUE(entry_has_original(gone));
  EXPECT_EQ(entry_get_kind(gone), ENTRY_GONE);
  EXPECT_EQ(read_file(kept_copy(gone)), "mine too\n");
  std::string manifest = read_file(root_ + "/.manifest/app.xml");
  EXPECT_NE(manifest.find(">etc/gone.conf</gone>"), std::string::npos) << manifest;

  // Written back after an edit, and read again, the records of the kept
  // originals are as they were.
  component_set_version(product_find_component(product_, "base"), "2");
  ASSERT_EQ(registry_close_product(product_), 0);
  product_ = registry_open_product("app");
  ASSERT_NE(product_, nullptr) << quarvel_last_error();
  option_ = component_find_option(product_find_component(product_, "base"), "files");
  conf = option_find_entry(option_, "etc/app.conf");
  gone = option_find_entry(option_, "etc/gone.conf");
  ASSERT_TRUE(conf && gone);
  EXPECT_TRUE(entry_has_original(conf));
  EXPECT_EQ(entry_get_kind(gone), ENTRY_GONE);
  EXPECT_TRUE(entry_has_original(gone));
  EXPECT_EQ(read_file(kept_copy(gone)), "mine too\n");
  std::string written = read_file(root_ + "/.manifest/app.xml");
  // With the version put back from "2" to "1.0" the text must equal the first manifest exactly, so
  // the edit changed nothing but the version and no attribute was lost, added or reordered.
  EXPECT_EQ(replace_all(written, "version=\"2\"", "version=\"1.0\""), manifest);
}

TEST_F(KeepOriginal, AManifestWithoutTheRecordsReadsAsBefore) {
  write_file(path("etc/app.conf"), "theirs\n");
  registry_entry *entry = option_register_path(option_, path("etc/app.conf").c_str(), nullptr);
  ASSERT_NE(entry, nullptr);
  // Marks the item as the user's without keeping a copy. The two facts are independent: after
  // reopening, the entry is preexisting and yet has no original.
  entry_set_preexisting(entry, 1);
  ASSERT_EQ(registry_close_product(product_), 0);
  std::string before = read_file(root_ + "/.manifest/app.xml");
  product_ = registry_open_product("app");
  ASSERT_NE(product_, nullptr);
  option_ = component_find_option(product_find_component(product_, "base"), "files");
  entry = option_find_entry(option_, "etc/app.conf");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry_has_original(entry));
  EXPECT_TRUE(entry_is_preexisting(entry));
  EXPECT_EQ(entry_get_kind(entry), ENTRY_FILE);
  // Touched and written back, it stays as it was.
  component_set_version(product_find_component(product_, "base"), "1.0");
  // The version was set to the value it had already, so whatever is written here must match the
  // earlier manifest byte for byte.
  ASSERT_EQ(registry_close_product(product_), 0);
  // The product is closed, so TearDown must not close it again.
  product_ = nullptr;
  EXPECT_EQ(read_file(root_ + "/.manifest/app.xml"), before);
  EXPECT_FALSE(exists(originals()));
}

TEST_F(KeepOriginal, AnOriginalsDirectoryThatOthersCanWriteIsRefused) {
  write_file(path("etc/app.conf"), "mine\n");
  make_dirs(originals(), 0700);
  // Unlike a mode given at creation, chmod is not narrowed by the umask, so the directory really
  // is writable by everyone.
  ASSERT_EQ(chmod(originals().c_str(), 0777), 0);
  errno = 0;
  EXPECT_EQ(option_keep_original(option_, path("etc/app.conf").c_str(), nullptr), nullptr);
  EXPECT_EQ(errno, EPERM);
  ASSERT_NE(quarvel_last_error(), nullptr);
  // The message names the directory at fault, not the item that was to be kept.
  EXPECT_NE(std::string(quarvel_last_error()).find(originals()), std::string::npos);
  EXPECT_EQ(list_dir(originals()), std::vector<std::string>{});
}

// The copies are the product's bookkeeping: removing what records them
// deletes them (the uninstaller has put them back by then), and removing
// the product takes their directory too; so does forgetting the product,
// which tells of every copy it deletes.
TEST_F(KeepOriginal, RemovalsAndForgettingDeleteTheCopies) {
  // The three originals are spread over a second component, a second option of "base" and the
  // fixture's own option, so each removal below can be seen to delete its own copy and no other.
  registry_component *extra = component_create(product_, "extra", "1.0");
  registry_option *more = option_create(extra, "more");
  registry_option *other = option_create(component_, "other");
  for (const char *name : {"etc/a", "etc/b", "etc/c"}) write_file(path(name), "mine\n");
  registry_entry *a = option_keep_original(option_, path("etc/a").c_str(), nullptr);
  registry_entry *b = option_keep_original(more, path("etc/b").c_str(), nullptr);
  registry_entry *c = option_keep_original(other, path("etc/c").c_str(), nullptr);
  ASSERT_TRUE(a && b && c);
  // The paths are worked out now because the entries go away with the component and the option
  // that hold them.
  std::string copy_a = kept_copy(a), copy_b = kept_copy(b), copy_c = kept_copy(c);

  int visited = 0;
  // The callback takes no captures so that it converts to a plain C function pointer; the counter
  // reaches it through the context argument.
  component_visit_bookkeeping(
      extra,
      [](const char *, int kind, registry_component *, void *context) {
        if (kind == BOOKKEEPING_ORIGINAL) ++*static_cast<int *>(context);
      },
      &visited);
  // Only etc/b was kept under "extra", so one original is visited; those of "base" are not.
  EXPECT_EQ(visited, 1);
  component_remove(extra);
  EXPECT_FALSE(exists(copy_b));
  option_remove(other);
  EXPECT_FALSE(exists(copy_c));
  EXPECT_TRUE(exists(copy_a));

  ASSERT_EQ(registry_close_product(product_), 0);
  std::vector<std::string> told;
  // Forgetting works by name on a closed product. The callback collects the path of each thing it
  // reports, among them the copy of etc/a.
  EXPECT_EQ(registry_forget_product(
                "app",
                [](const char *p, int, registry_component *, void *context) {
                  static_cast<std::vector<std::string> *>(context)->push_back(p);
                },
                &told),
            0);
  EXPECT_FALSE(exists(copy_a));
  EXPECT_NE(std::find(told.begin(), told.end(), copy_a), told.end());
  EXPECT_FALSE(exists(originals()));
  // Forgetting deletes the bookkeeping only; the item itself stays in place with its content.
  EXPECT_EQ(read_file(path("etc/a")), "mine\n");

  // Made and recorded again, and removed: nothing of it stays.
  product_ = registry_create_product("app", root_.c_str(), nullptr, "");
  ASSERT_NE(product_, nullptr);
  option_ = option_create(component_create(product_, "base", "1.0"), "files");
  ASSERT_NE(option_keep_original(option_, path("etc/b").c_str(), nullptr), nullptr);
  EXPECT_EQ(registry_remove_product(product_), 0) << quarvel_last_error();
  // Removing the product also releases it, so the pointer is cleared to keep TearDown from closing
  // it.
  product_ = nullptr;
  EXPECT_FALSE(exists(originals()));
  EXPECT_FALSE(exists(root_ + "/.manifest"));
}

}  // namespace
