// A removal interrupted by a signal, through the real zubo_uninstall
// binary: the manifest written back lists exactly what is still on disk.
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "registry/registry.h"
#include "test_support.h"
#include "uninstall_fixture.h"

using namespace quarvel_test;

namespace {

// ---- Interruption -----------------------------------------------------------------------

// Relative paths of everything below `root`, the registry's own files aside.
std::set<std::string> on_disk(const std::string &root) {
  static std::set<std::string> *found;
  static size_t prefix;
  std::set<std::string> result;
  found = &result;
  prefix = root.size() + 1;
  nftw(
      root.c_str(),
      [](const char *p, const struct stat *, int, struct FTW *) {
        std::string path = p;
        if (path.size() < prefix) return 0;
        std::string rel = path.substr(prefix);
        if (rel.rfind(".manifest", 0) == 0 || rel == "uninstall") return 0;
        found->insert(rel);
        return 0;
      },
      16, FTW_PHYS);
  return result;
}

class UninstallInterrupted : public Uninstall, public ::testing::WithParamInterface<int> {};

// The signal is sent by a watcher that the default component's pre-uninstall
// script starts: it waits until the first file of that component is gone,
// so the signal lands while the removal is in full swing.
TEST_P(UninstallInterrupted, ManifestListsExactlyWhatIsStillOnDisk) {
  const int signal_number = GetParam();
  const int kDirs = 200, kFiles = 100;
  std::string main_entries, extra_entries;
  for (int d = 0; d < kDirs; ++d) {
    char dir_name[32];
    snprintf(dir_name, sizeof dir_name, "big/d%03d", d);
    make_dirs(root_ + "/" + dir_name);
    main_entries += std::string("<directory>") + dir_name + "</directory>\n";
    for (int f = 0; f < kFiles; ++f) {
      std::string rel = std::string(dir_name) + "/f" + std::to_string(f);
      write_file(root_ + "/" + rel, "x");
      main_entries += "<file>" + rel + "</file>\n";
    }
  }
  for (int f = 0; f < 20; ++f) {
    file("extra/e" + std::to_string(f));
    extra_entries += "<file>extra/e" + std::to_string(f) + "</file>\n";
  }
  install("<component name=\"extra\" version=\"1\"><option name=\"x\">" + extra_entries +
          "<directory>extra</directory></option>"
          "<script type=\"pre-uninstall\">extra-pre</script></component>\n"
          "<component name=\"main\" version=\"1\" default=\"yes\">"
          "<option name=\"m\"><directory>big</directory>" +
          main_entries +
          "</option>"
          "<script type=\"pre-uninstall\">watch</script></component>\n");
  script("extra-pre", "");
  std::string first = root_ + "/big/d000/f0";
  script("watch",
         "p=$PPID\n"
         "while [ \"$(cat /proc/$p/comm 2>/dev/null)\" != zubo_uninstall ]; do\n"
         "  p=$(sed 's/.*) . //' /proc/$p/stat | cut -d' ' -f1)\n"
         "  [ \"${p:-0}\" -gt 1 ] || exit 1\n"
         "done\n"
         "( while [ -e '" +
             first +
             "' ] && kill -0 $p; do :; done\n"
             "  kill -" +
             std::to_string(signal_number) + " $p ) >/dev/null 2>&1 &\n");

  RunResult r = run_uninstaller({"game"});
  ASSERT_EQ(r.status, 128 + signal_number) << r.err;
  EXPECT_EQ(r.err, "Signal " + std::to_string(signal_number) + " caught. Aborting.\n");
  EXPECT_FALSE(exists(first));

  // The manifest is whole, names the product's remaining entries only, and
  // those are exactly the items still on disk.
  registry_product *product = registry_open_product("game");
  ASSERT_NE(product, nullptr);
  registry_component *main_component = product_first_component(product);
  ASSERT_NE(main_component, nullptr);
  EXPECT_STREQ(component_name(main_component), "main");
  EXPECT_EQ(component_next(main_component), nullptr);  // extra was done
  std::set<std::string> listed;
  for (registry_entry *e = option_first_entry(component_first_option(main_component)); e;
       e = entry_next(e))
    listed.insert(e->path.str());
  registry_close_product(product);
  EXPECT_EQ(listed, on_disk(root_));
  EXPECT_FALSE(exists(root_ + "/.manifest/scripts/extra-pre.sh"));
  EXPECT_TRUE(exists(root_ + "/.manifest/scripts/watch.sh"));
}

INSTANTIATE_TEST_SUITE_P(Signals, UninstallInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &param_info) {
                           return param_info.param == SIGINT ? std::string("SIGINT")
                                                             : std::string("SIGTERM");
                         });

}  // namespace
