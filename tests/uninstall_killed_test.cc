// Killed at any moment: a product of 20,000 files is uninstalled again and
// again (the whole product, or one component, which writes the large
// manifest back), and every run is killed at a random moment. After every
// kill the manifest must still parse and list every item that is still on
// disk, so that nothing is ever stranded. SIGKILL gives the run no chance
// to write anything, so the manifest may list more than is left; SIGTERM
// lets it write back what it removed, so the manifest must list exactly
// what is left. Between runs only what the last run removed is put back.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>

#include "test_support.h"

using namespace quarvel_test;

namespace {

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 100;  // 20,000 files in all
constexpr int kRuns = 50;

class KilledAtAnyMoment : public TempHome, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/big";
    manifest_ = root_ + "/.manifest/big.xml";
    std::string main_entries, extra_entries;
    directories_.push_back("data");
    main_entries += "<directory>data</directory>\n";
    for (int d = 0; d < kDirectories; ++d) {
      char name[32];
      snprintf(name, sizeof name, "data/d%03d", d);
      directories_.push_back(name);
      main_entries += std::string("<directory>") + name + "</directory>\n";
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        std::string file = std::string(name) + "/f" + std::to_string(f);
        files_.push_back(file);
        main_entries += "<file>" + file + "</file>\n";
      }
    }
    directories_.push_back("extra");
    for (int f = 0; f < 20; ++f) {
      std::string file = "extra/e" + std::to_string(f);
      files_.push_back(file);
      extra_entries += "<file>" + file + "</file>\n";
    }
    xml_ = product_xml("big", root_,
                       "<component name=\"extra\" version=\"1\"><option name=\"x\">" +
                           extra_entries +
                           "<directory>extra</directory></option>"
                           "<script type=\"pre-uninstall\">extra-pre</script></component>\n"
                           "<component name=\"main\" version=\"1\" default=\"yes\">"
                           "<option name=\"m\">" + main_entries + "</option></component>\n");
    all_ = files_;
    all_.insert(all_.end(), directories_.begin(), directories_.end());
    std::sort(all_.begin(), all_.end());
    restore();
  }

  // Puts back whatever the last run removed: items, manifest, script, the
  // uninstall script, the registry link; and takes away its log.
  void restore() {
    unlink((root_ + "/uninstall.log").c_str());
    make_dirs(root_ + "/.manifest/scripts");
    for (const std::string &d : directories_) mkdir((root_ + "/" + d).c_str(), 0755);
    for (const std::string &f : files_) {
      std::string path = root_ + "/" + f;
      if (access(path.c_str(), F_OK) != 0) write_file(path, "x");
    }
    write_file(manifest_, xml_);
    write_file(root_ + "/.manifest/scripts/extra-pre.sh", "#! /bin/sh\n", 0755);
    write_file(root_ + "/uninstall", deployed_uninstall_script(manifest_), 0755);
    install_link();
  }

  void install_link() {
    make_dirs(registry_dir(), 0700);
    std::string link = registry_dir() + "/big.xml";
    unlink(link.c_str());
    ASSERT_EQ(symlink(manifest_.c_str(), link.c_str()), 0);
  }

  std::vector<std::string> on_disk() const {
    return list_tree(root_, {".manifest", "uninstall", "uninstall.log"});
  }

  // What write-backs that were killed half-way left in the manifest's
  // directory: their temporary files.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const std::string &name : list_dir(root_ + "/.manifest"))
      if (name != "big.xml" && name != "scripts" && name != ".big.xml.lock")
        found.push_back(name);
    return found;
  }

  // One run of `args`, killed with `signal_number` after `delay` seconds
  // (or not at all when it ends first). Returns its exit status.
  int run_killed(const std::vector<std::string> &args, int signal_number, double delay) {
    RunOptions options;
    options.cwd = dir();
    std::unique_ptr<Child> child = spawn(uninstaller_path(), args, options);
    EXPECT_NE(child, nullptr);
    if (!child) return -1;
    struct timespec pause = {static_cast<time_t>(delay),
                             static_cast<long>((delay - static_cast<time_t>(delay)) * 1e9)};
    nanosleep(&pause, nullptr);
    kill(child->pid(), signal_number);
    RunResult r = child->finish();
    if (r.status != 0 && r.status != 128 + signal_number)
      ADD_FAILURE() << "status " << r.status << "\n" << r.out << r.err;
    if (signal_number == SIGTERM && r.status == 128 + SIGTERM && !r.err.empty()) {
      EXPECT_EQ(r.err, "Signal 15 caught. Aborting.\n");
    }
    return r.status;
  }

  double timed_run(const std::vector<std::string> &args) {
    auto start = std::chrono::steady_clock::now();
    RunOptions options;
    options.cwd = dir();
    RunResult r = run_uninstaller(args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::string root_, manifest_, xml_;
  std::vector<std::string> directories_, files_, all_;
};

TEST_P(KilledAtAnyMoment, ManifestAlwaysParsesAndCoversWhatIsLeft) {
  const int signal_number = GetParam();
  const std::vector<std::string> whole = {"big"}, component = {"big", "extra"};

  // How long each command takes uninterrupted, so that the kills fall
  // anywhere from its start to a little after its end.
  double whole_seconds = timed_run(whole);
  EXPECT_FALSE(exists(root_));
  restore();
  double component_seconds = timed_run(component);
  restore();

  // QUARVEL_KILL_SEED repeats the moments of an earlier run.
  unsigned seed = std::random_device{}();
  if (const char *fixed = getenv("QUARVEL_KILL_SEED"))
    seed = static_cast<unsigned>(strtoul(fixed, nullptr, 10));
  printf("kill moments from seed %u (QUARVEL_KILL_SEED=%u repeats them)\n", seed, seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int completed = 0, untouched = 0, cut_short = 0, write_back_cut = 0, removed_registry = 0;
  // Temporary files of cut write-backs stay until the last run, which must
  // clear them away with the product.
  size_t temporaries_before = 0;
  for (int run = 0; run < kRuns; ++run) {
    const bool whole_run = run % 2 == 0;
    const double span = 1.1 * (whole_run ? whole_seconds : component_seconds);
    const double delay = std::uniform_real_distribution<double>(0, span)(random);
    SCOPED_TRACE("run " + std::to_string(run) + (whole_run ? " (whole product)" : " (component)") +
                 " killed after " + std::to_string(delay) + " s");
    int status = run_killed(whole_run ? whole : component, signal_number, delay);

    std::vector<std::string> left = on_disk();
    if (exists(manifest_)) {
      std::optional<std::vector<std::string>> listed = manifest_items(manifest_);
      ASSERT_TRUE(listed.has_value()) << "the manifest does not parse";
      // Every item still on disk is still listed.
      std::vector<std::string> stranded;
      std::set_difference(left.begin(), left.end(), listed->begin(), listed->end(),
                          std::back_inserter(stranded));
      ASSERT_EQ(stranded, std::vector<std::string>{}) << "items on disk that nothing lists";
      std::vector<std::string> temporaries = leftovers();
      if (signal_number == SIGTERM) {
        ASSERT_EQ(*listed, left) << "the manifest lists items that were removed";
        EXPECT_EQ(temporaries, std::vector<std::string>{});
      }
      if (status == 0)
        ++completed;
      else if (temporaries.size() > temporaries_before)
        ++write_back_cut;
      else if (left == all_)
        ++untouched;
      else
        ++cut_short;
      temporaries_before = temporaries.size();
    } else {
      // The manifest goes last of all the product's records: by then
      // every item has gone.
      ASSERT_EQ(left, std::vector<std::string>{}) << "items left by a removed product";
      if (status == 0)
        ++completed;
      else
        ++removed_registry;
      temporaries_before = 0;
    }
    restore();
  }

  // A last run that is not interrupted leaves nothing behind, whatever the
  // killed runs left (lock files, temporary files of cut write-backs).
  timed_run(whole);
  EXPECT_FALSE(exists(root_));
  EXPECT_FALSE(exists(registry_dir() + "/big.xml"));

  std::cout << "[          ] " << (signal_number == SIGKILL ? "SIGKILL" : "SIGTERM") << ": "
            << kRuns << " runs survived (" << completed << " ended before the signal, "
            << untouched << " killed before removing anything, " << cut_short
            << " cut short with items left, " << write_back_cut
            << " while writing the manifest back, " << removed_registry
            << " after the manifest was gone); uninterrupted: whole product " << whole_seconds
            << " s, one component " << component_seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledAtAnyMoment, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &param_info) {
                           return param_info.param == SIGKILL ? std::string("SIGKILL")
                                                        : std::string("SIGTERM");
                         });

// ---- Signals while a product script runs ----------------------------------------------------

struct HangingScript {
  const char *name;
  const char *body;   // writes its process id to $DIR/started, then never ends
  bool hears;         // leaves $DIR/heard when the signal reaches it
};

const HangingScript kHanging[] = {
    {"HearsTheSignal",
     "trap 'echo TERM >\"$DIR/heard\"; exit 1' TERM\necho $$ >\"$DIR/started\"\n"
     "while :; do sleep 1; done\n",
     true},
    {"IgnoresTheSignal", "trap '' TERM\necho $$ >\"$DIR/started\"\nwhile :; do sleep 1; done\n",
     false},
};

class ScriptSignal : public TempHome, public ::testing::WithParamInterface<HangingScript> {};

TEST_P(ScriptSignal, ReachesTheScriptAndTheRunStopsWithTheManifestTrue) {
  std::string root = dir() + "/game";
  make_dirs(root + "/.manifest/scripts");
  write_file(root + "/f", "x");
  write_file(root + "/.manifest/scripts/hang.sh", std::string("#! /bin/sh\n") + GetParam().body,
             0755);
  std::string manifest = install_manifest(
      "game", root,
      product_xml("game", root,
                  "<component name=\"c\" version=\"1\" default=\"yes\">"
                  "<option name=\"o\"><file>f</file></option>"
                  "<script type=\"pre-uninstall\">hang</script></component>\n"));
  RunOptions options;
  options.env["DIR"] = dir();
  options.time_limit = 120;  // the harness's, against a wait that never ends
  std::unique_ptr<Child> child = spawn(uninstaller_path(), {"game", "c"}, options);
  ASSERT_TRUE(child);
  auto started = [&] { return read_file(dir() + "/started").find('\n') != std::string::npos; };
  ASSERT_TRUE(wait_until(started, 60));
  pid_t script = static_cast<pid_t>(std::stol(read_file(dir() + "/started")));
  ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
  RunResult r = child->finish();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  // After what the script's shell says of its own children.
  const std::string caught = "Signal 15 caught. Aborting.\n";
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), caught.size())), caught) << r.err;
  EXPECT_EQ(exists(dir() + "/heard"), GetParam().hears);
  // Nothing of the script's group is left running.
  EXPECT_TRUE(wait_until([&] { return kill(-script, 0) != 0 && errno == ESRCH; }, 30));
  EXPECT_TRUE(exists(root + "/f"));
  EXPECT_EQ(manifest_items(manifest), std::vector<std::string>{"f"});
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptSignal, ::testing::ValuesIn(kHanging),
                         [](const ::testing::TestParamInfo<HangingScript> &param_info) {
                           return std::string(param_info.param.name);
                         });

// ---- What a killed write-back leaves -----------------------------------------------------

class KilledWriteBack : public TempHome {};

TEST_F(KilledWriteBack, ItsTemporaryFileGoesWithTheNextLockedChange) {
  std::string root = dir() + "/game";
  make_dirs(root);
  write_file(root + "/f1", "x");
  std::string manifest = install_manifest(
      "game", root,
      product_xml("game", root,
                  "<component name=\"c1\" version=\"1\"><option name=\"o\"><file>f1</file>"
                  "</option></component>\n<component name=\"keep\" version=\"1\" "
                  "default=\"yes\"/>\n"));
  // What a write-back killed with SIGKILL between its mkstemp and its
  // rename leaves beside the manifest, and two files that only look alike.
  std::string dir_of = root + "/.manifest/";
  write_file(dir_of + ".game.xml.Ab3xY9", "<?xml version=\"1.0\"?>\n<prod");
  write_file(dir_of + ".game.xml.keep", "not ours");
  write_file(dir_of + ".other.xml.Ab3xY9", "another product's");
  RunResult r = run_uninstaller({"game", "c1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(root + "/f1"));
  EXPECT_EQ(list_dir(dir_of), (std::vector<std::string>{".game.xml.keep", ".other.xml.Ab3xY9",
                                                        "game.xml", "scripts"}));
  EXPECT_EQ(manifest_items(manifest), std::vector<std::string>{});
}

}  // namespace
