// Locking a product against other runs: exclusive until closed or removed,
// a waiting run that reads the manifest afresh, lock files that never
// outlive their run, and the refusals (another run, a vanished product, a
// manifest that is not the file that was read, cut paths).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class RegistryLock : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    manifest_ = install_manifest(
        "game", root_,
        product_xml("game", root_,
                    "  <component name=\"A\" version=\"1\"><option name=\"a\"><file>a</file>"
                    "</option></component>\n"
                    "  <component name=\"B\" version=\"1\" default=\"yes\"><option name=\"b\">"
                    "<file>b</file></option></component>\n"));
    lock_file_ = root_ + "/.manifest/.game.xml.lock";
  }

  // Component names in list order.
  static std::string components(registry_product *product) {
    std::string names;
    for (registry_component *c = product_first_component(product); c; c = component_next(c))
      names += std::string(names.empty() ? "" : " ") + component_name(c);
    return names;
  }

  std::string root_, manifest_, lock_file_;
};

// A second process that opens the product by name, reports that it did,
// waits for the lock and then reports the components it finds, or the
// error number of a refusal.
class Waiter {
 public:
  explicit Waiter(const char *name) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // A lock belongs to the open file, which a forked child shares until
      // it closes it: drop everything inherited, as exec would.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != pipe_fds[1]) close(fd);
      registry_product *product = registry_open_product(name);
      std::string report = product ? "opened\n" : "unopened\n";
      if (write(pipe_fds[1], report.data(), report.size()) < 0) _exit(1);
      if (product != nullptr) {
        if (registry_lock_product(product, 1) == 0) {
          report.clear();
          for (registry_component *c = product_first_component(product); c; c = component_next(c))
            report += std::string(component_name(c)) + " ";
        } else {
          report = "errno " + std::to_string(errno);
        }
        registry_close_product(product);
        if (write(pipe_fds[1], report.data(), report.size()) < 0) _exit(1);
      }
      _exit(0);
    }
    close(pipe_fds[1]);
    fd_ = pipe_fds[0];
  }
  ~Waiter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  pid_t pid() const { return pid_; }
  // Waits until the product is open and the lock is being waited for.
  bool blocked() {
    char line[8] = {};
    if (fd_ < 0 || read(fd_, line, 7) != 7 || strcmp(line, "opened\n") != 0) return false;
    return wait_until([this] { return waiting_for_lock(pid_); });
  }
  std::string finish() {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return out;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST_F(RegistryLock, ExclusiveUntilClosedAndTheLockFileGoesWithIt) {
  registry_product *first = registry_open_product("game");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(registry_lock_product(first, 0), 0);
  EXPECT_EQ(registry_lock_product(first, 0), 0);  // held already
  EXPECT_TRUE(exists(lock_file_));

  // Reading needs no lock.
  registry_product *second = registry_open_product("game");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(components(second), "B A");
  errno = 0;
  EXPECT_EQ(registry_lock_product(second, 0), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);

  EXPECT_EQ(registry_close_product(first), 0);
  EXPECT_FALSE(exists(lock_file_));
  EXPECT_EQ(registry_lock_product(second, 0), 0);
  EXPECT_EQ(registry_close_product(second), 0);
  EXPECT_EQ(list_dir(root_ + "/.manifest"), (std::vector<std::string>{"game.xml", "scripts"}));
}

TEST_F(RegistryLock, AWaitingProcessReadsWhatTheHolderWroteBack) {
  registry_product *holder = registry_open_product("game");
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(registry_lock_product(holder, 0), 0);
  Waiter waiter("game");
  ASSERT_TRUE(waiter.blocked());
  component_remove(product_find_component(holder, "A"));
  EXPECT_EQ(registry_close_product(holder), 0);
  // Its own copy still had A; locking read the manifest again.
  EXPECT_EQ(waiter.finish(), "B ");
  EXPECT_FALSE(exists(lock_file_));
}

TEST_F(RegistryLock, AWaitingProcessFindsARemovedProductGone) {
  registry_product *holder = registry_open_product("game");
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(registry_lock_product(holder, 0), 0);
  Waiter waiter("game");
  ASSERT_TRUE(waiter.blocked());
  EXPECT_EQ(registry_remove_product(holder), 0);
  EXPECT_EQ(waiter.finish(), "errno " + std::to_string(ESTALE));
  EXPECT_FALSE(exists(root_ + "/.manifest"));
}

TEST_F(RegistryLock, ALockFileLeftByAKilledRunDoesNotHold) {
  write_file(lock_file_, "");
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(registry_lock_product(product, 0), 0);
  EXPECT_EQ(registry_close_product(product), 0);
  EXPECT_FALSE(exists(lock_file_));
}

TEST_F(RegistryLock, ChangesMadeSinceOpeningAreReadAfresh) {
  registry_product *product = registry_open_product(manifest_.c_str());
  ASSERT_NE(product, nullptr);
  // Another run rewrites the manifest (as a write-back does, by a rename).
  std::string fresh = manifest_ + ".new";
  write_file(fresh, product_xml("game", root_,
                                "  <component name=\"C\" version=\"2\"><option name=\"c\">"
                                "<file>c</file></option></component>\n"));
  ASSERT_EQ(rename(fresh.c_str(), manifest_.c_str()), 0);
  EXPECT_EQ(components(product), "B A");
  ASSERT_EQ(registry_lock_product(product, 0), 0);
  EXPECT_EQ(components(product), "C");
  registry_entry *entry = option_first_entry(component_first_option(product_first_component(product)));
  EXPECT_EQ(entry_product(entry), product);
  EXPECT_EQ(product_find_entry("c", product), entry);
  // Written back from the fresh records.
  entry_remove(entry);
  EXPECT_EQ(registry_close_product(product), 0);
  EXPECT_EQ(manifest_items(manifest_), std::vector<std::string>{});
  EXPECT_NE(read_file(manifest_).find("name=\"C\""), std::string::npos);
}

// Creating writes the first manifest, so the new product locks at once;
// and its name is taken: creating it again fails.
TEST_F(RegistryLock, ACreatedProductLocksAtOnceAndKeepsItsName) {
  std::string root = dir() + "/new";
  make_dirs(root);
  registry_product *created = registry_create_product("new", root.c_str(), nullptr, nullptr);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(registry_lock_product(created, 0), 0);
  registry_product *opened = registry_open_product("new");
  ASSERT_NE(opened, nullptr);
  errno = 0;
  EXPECT_EQ(registry_lock_product(opened, 0), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  registry_close_product(opened);
  EXPECT_EQ(registry_close_product(created), 0);
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(registry_create_product("NEW", (dir() + "/other").c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not create product NEW: a product of that name is installed already (" + root +
                "/.manifest/new.xml)\n");
  EXPECT_EQ(list_dir(root + "/.manifest"), (std::vector<std::string>{"new.xml", "scripts"}));
}

TEST_F(RegistryLock, WaitingEndsWhenASignalArrives) {
  registry_product *holder = registry_open_product("game");
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(registry_lock_product(holder, 0), 0);
  RunResult child = run_in_child([] {
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // the holder's lock among them
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART
    registry_product *product = registry_open_product("game");
    if (product == nullptr) return 10;
    alarm(1);
    int rc = registry_lock_product(product, 1);
    return rc == -1 && errno == EINTR ? 0 : 11;
  });
  EXPECT_EQ(child.status, 0);
  registry_close_product(holder);
}

// The manifest that closing would write ("%s/.manifest/%s.xml" from the
// manifest's own root and name) must be the file that was read.
TEST_F(RegistryLock, RefusesAManifestThatIsNotTheFileRead) {
  // A link of another name to the same manifest is fine.
  ASSERT_EQ(symlink(manifest_.c_str(), (registry_dir() + "/alias.xml").c_str()), 0);
  registry_product *product = registry_open_product("alias");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(registry_lock_product(product, 0), 0);
  registry_close_product(product);

  // A copy named "game" elsewhere would write over the real game.xml.
  std::string copy = root_ + "/.manifest/copy.xml";
  write_file(copy, read_file(manifest_));
  ASSERT_EQ(symlink(copy.c_str(), (registry_dir() + "/copy.xml").c_str()), 0);
  std::string before = read_file(manifest_);
  product = registry_open_product("copy");
  ASSERT_NE(product, nullptr);
  errno = 0;
  EXPECT_EQ(registry_lock_product(product, 0), -1);
  EXPECT_EQ(errno, EXDEV);
  registry_close_product(product);
  EXPECT_EQ(read_file(manifest_), before);
  EXPECT_FALSE(exists(lock_file_));

  // One named "ghost" points to a manifest that does not exist: nothing to
  // lock, and no lock file is made.
  write_file(copy, replace_all(before, "name=\"game\"", "name=\"ghost\""));
  product = registry_open_product("copy");
  ASSERT_NE(product, nullptr);
  errno = 0;
  EXPECT_EQ(registry_lock_product(product, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  registry_close_product(product);
  EXPECT_EQ(list_dir(root_ + "/.manifest"),
            (std::vector<std::string>{"copy.xml", "game.xml", "scripts"}));
}

TEST_F(RegistryLock, RefusesARootCutToItsField) {
  std::string manifest = dir() + "/long.xml";
  write_file(manifest, product_xml("long", "/" + std::string(5000, 'r'), ""));
  registry_product *product = registry_open_product(manifest.c_str());
  ASSERT_NE(product, nullptr);
  errno = 0;
  EXPECT_EQ(registry_lock_product(product, 1), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  registry_close_product(product);
}

TEST_F(RegistryLock, WithoutWriteAccessBesideTheManifestNothingIsCreated) {
  chmod(dir().c_str(), 0755);  // readable for the user, writable only for root
  RunResult child = run_in_child([&] {
    if (!drop_to_unprivileged_user()) return 77;
    registry_product *product = registry_open_product(manifest_.c_str());
    if (product == nullptr) return 10;
    int rc = registry_lock_product(product, 0);
    int error = errno;
    registry_close_product(product);
    return rc == -1 && error == EACCES ? 0 : 11;
  });
  if (child.status == 77) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(child.status, 0) << child.err;
  EXPECT_FALSE(exists(lock_file_));
}

}  // namespace
