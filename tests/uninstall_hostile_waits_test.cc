// What could make a command wait, through the real binaries: a registry
// link to a FIFO, a FIFO where the lock file goes, and a manifest of
// 200,000 attributes interrupted while it is read. Nothing waits for
// ever, and nothing is removed.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "hostile_fixture.h"
#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Every run here has a time limit in the harness: a command that waits on
// a FIFO is killed (137) instead of hanging the suite.
RunOptions limited() {
  RunOptions options;
  options.time_limit = 60;
  return options;
}

TEST_F(Hostile, ARegistryLinkToAFifoIsReportedAndNothingWaits) {
  file("f");
  install(
      product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
              "<file>f</file></option></component>\n"));
  std::string fifo = dir() + "/silent.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink(fifo.c_str(), (registry_dir() + "/silent.xml").c_str()), 0);

  RunResult listing = run_uninstaller({"-l"}, limited());
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "Installed products:\n\tgame: installed in " + root_ +
                             "\n\tsilent:  Error while accessing product info\n");
  EXPECT_NE(listing.err.find("silent: its manifest " + fifo + " cannot be read; "),
            std::string::npos)
      << listing.err;
  EXPECT_NE(listing.err.find(registry_dir() + "/silent.xml: the manifest is not a regular file"),
            std::string::npos)
      << listing.err;
  RunResult list = run_quarvel({"list"}, limited());
  EXPECT_NE(list.status, 137);
  EXPECT_NE(list.out.find("game"), std::string::npos) << list.out;
  RunResult owner = run_quarvel({"owner", root_ + "/f"}, limited());
  EXPECT_NE(owner.status, 137) << owner.err;
  EXPECT_NE(owner.out.find("game"), std::string::npos) << owner.out;
  RunResult removal = run_uninstaller({"silent"}, limited());
  EXPECT_EQ(removal.status, 1);
  EXPECT_TRUE(exists(root_ + "/f"));
}

TEST_F(Hostile, AFifoAtTheLockPathIsNamedWithWhatToDo) {
  file("f");
  std::string manifest =
      install(product("<component name=\"c\" version=\"1\" default=\"yes\"><option name=\"o\">"
                      "<file>f</file></option></component>\n"));
  std::string lock = root_ + "/.manifest/.game.xml.lock";
  ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
  std::string before = read_file(manifest);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"game", "c"}, std::vector<std::string>{"game"}}) {
    RunResult r = run_uninstaller(args, limited());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "The lock file is not a regular file: remove the stale lock file " + lock + "\n");
  }
  RunResult edit = run_quarvel({"component", "add", "game", "more", "1.0"}, limited());
  EXPECT_EQ(edit.status, 1);
  EXPECT_NE(edit.err.find("remove the stale lock file " + lock), std::string::npos) << edit.err;
  EXPECT_TRUE(exists(root_ + "/f"));
  EXPECT_EQ(read_file(manifest), before);
}

// Whether process `pid` has `path` open.
bool has_open(pid_t pid, const std::string &path) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(fds.c_str()), closedir);
  if (!dir) return false;
  while (const struct dirent *d = readdir(dir.get())) {
    char target[PATH_MAX];
    ssize_t n = readlink((fds + "/" + d->d_name).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
  }
  return false;
}

// Whether process `pid` has ended (and waits to be reaped).
bool ended(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
}

// libxml2 checks each attribute of an element against all the earlier
// ones: 200,000 of them once took over a minute, deaf to signals.
TEST_F(Hostile, TwoHundredThousandAttributesEndPromptlyOnAnInterrupt) {
  file("f");
  std::string attributes;
  for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i) + "=\"x\"";
  std::string manifest =
      install(product("<component name=\"c\" version=\"1\" default=\"yes\"" + attributes +
                      "><option name=\"o\"><file>f</file></option></component>\n"));
  std::string before = read_file(manifest);
  std::unique_ptr<Child> child = spawn(uninstaller_path(), {"game"}, limited());
  ASSERT_TRUE(child);
  // The interrupt goes while the manifest is being read, or once the run
  // has ended by itself; a fixed pause would guess at either.
  ASSERT_TRUE(wait_until([&] { return has_open(child->pid(), manifest) || ended(child->pid()); }));
  kill(child->pid(), SIGINT);
  RunResult r = child->finish();
  // Refused before the interrupt, or ended by it: either way at once, and
  // the removal never started.
  EXPECT_TRUE(r.status == 1 || r.status == 128 + SIGINT) << r.status << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(exists(root_ + "/f"));
  EXPECT_EQ(read_file(manifest), before);
}

}  // namespace
