// The progress line of long removals, through the real zubo_uninstall with
// its standard error (and, in some tests, its standard output) on a
// pseudo-terminal, and without one.
#include <sys/types.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "terminal_run.h"
#include "test_support.h"
#include "uninstaller/console.h"

using namespace quarvel_test;

namespace {

// zubo_uninstall ARGS with its standard error on a pseudo-terminal.
TerminalRun run_on_terminal(const std::vector<std::string> &args,
                            const TerminalOptions &options = {}) {
  return quarvel_test::run_on_terminal(uninstaller_path(), args, options);
}

const std::regex kLine("\r(Removing entries: [0-9]+ of [0-9]+)?\033\\[K");

// The terminal output without the progress line's drawing and erasing.
std::string without_progress(const std::string &terminal) {
  return std::regex_replace(terminal, kLine, "");
}

struct Count {
  long done, total;
};
std::vector<Count> counts(const std::string &terminal) {
  std::vector<Count> out;
  std::regex drawn("Removing entries: ([0-9]+) of ([0-9]+)");
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), drawn);
       it != std::sregex_iterator(); ++it)
    out.push_back({std::stol((*it)[1]), std::stol((*it)[2])});
  return out;
}

class Progress : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/big";
    make_dirs(root_ + "/files");
  }

  // An option element with `present` files that exist below files/, then
  // `busy` directories there that hold a file the registry does not know
  // (each stays, with a message, and is no failure).
  std::string files_option(const std::string &name, int present, int busy) {
    std::string xml = "    <option name=\"" + name + "\">\n";
    for (int i = 0; i < present; ++i) {
      std::string path = "files/" + name + "-" + std::to_string(i);
      write_file(root_ + "/" + path, "x");
      xml += "      <file>" + path + "</file>\n";
    }
    for (int i = 0; i < busy; ++i) {
      std::string path = "files/" + name + "-busy-" + std::to_string(i);
      make_dirs(root_ + "/" + path);
      write_file(root_ + "/" + path + "/user-data", "x");
      xml += "      <directory>" + path + "</directory>\n";
    }
    return xml + "    </option>\n";
  }

  void install(const std::string &components) {
    install_manifest("big", root_, product_xml("big", root_, components, "Big product"));
    write_file(root_ + "/uninstall", deployed_uninstall_script(root_ + "/.manifest/big.xml"), 0755);
  }

  // What the removal says of a recorded directory that the user's file keeps.
  std::string kept(const std::string &name, int i) {
    return "Kept " + root_ + "/files/" + name + "-busy-" + std::to_string(i) +
           ": 1 item in it is not the product's to remove.\n";
  }

  std::string root_;
};

TEST_F(Progress, OneUpdatingLineOnTheTerminalErasedAtTheEnd) {
  install("  <component name=\"base\" version=\"1\" default=\"yes\">\n" +
          files_option("a", 1500, 2) + "  </component>\n");
  TerminalRun r = run_on_terminal({"big", "base"});
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(r.out, "Product: Big product\nInstalled in " + root_ + "\n" + kept("a", 0) + kept("a", 1));

  std::vector<Count> drawn = counts(r.terminal);
  ASSERT_FALSE(drawn.empty()) << r.terminal;
  // Rewritten in place, counting up to every entry, and redrawn by the
  // percent and after each message rather than once per entry.
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(drawn[i].total, 1502);
    if (i > 0) {
      EXPECT_GE(drawn[i].done, drawn[i - 1].done);
    }
  }
  EXPECT_EQ(drawn.back().done, 1502);
  EXPECT_LE(drawn.size(), 101u + 2u);
  EXPECT_TRUE(r.terminal.ends_with(kErase)) << "the line stays on the terminal";

  // Kept directories are no failures: nothing but the line reaches standard
  // error.
  EXPECT_EQ(without_progress(r.terminal), "");
  EXPECT_EQ(list_dir(root_ + "/files"), (std::vector<std::string>{"a-busy-0", "a-busy-1"}));
}

TEST_F(Progress, MessagesOnTheSameTerminalStartOnAClearLine) {
  // A whole product: one count over both components; a package notice and
  // a script's output in the middle, on standard output, which shares the
  // terminal with the line.
  std::string extras = "  <component name=\"extras\" version=\"1\">\n" +
                       files_option("e", 600, 0) +
                       "    <option name=\"pkg\"><rpm>libfoo</rpm></option>\n"
                       "    <script type=\"post-uninstall\">say</script>\n"
                       "  </component>\n";
  std::string base = "  <component name=\"base\" version=\"1\" default=\"yes\">\n" +
                     files_option("b", 700, 1) +
                     "    <option name=\"dirs\"><directory>files</directory></option>\n"
                     "  </component>\n";
  install(base + extras);
  make_dirs(root_ + "/.manifest/scripts");
  write_file(root_ + "/.manifest/scripts/say.sh", "#! /bin/sh\necho extras are gone\n", 0755);

  TerminalOptions options;
  options.stdout_on_terminal = true;
  TerminalRun r = run_on_terminal({"big"}, options);
  ASSERT_EQ(r.status, 0) << r.terminal;

  std::vector<Count> drawn = counts(r.terminal);
  ASSERT_FALSE(drawn.empty()) << r.terminal;
  EXPECT_EQ(drawn.front().total, 600 + 1 + 700 + 1 + 1);
  EXPECT_EQ(drawn.back().done, 600 + 1 + 700 + 1 + 1);

  const std::string notice = "Notice: the libfoo RPM was installed for this product.\n";
  const std::string said = "extras are gone\n";
  const std::string component = "Component extras has been successfully uninstalled.\n";
  // The user's file keeps its directory, which keeps "files", which keeps
  // the root; none of it is a failure, so no log is written.
  EXPECT_EQ(without_progress(r.terminal),
            "Product: Big product\nInstalled in " + root_ + "\n" + notice + said + component +
                kept("b", 0) + "Kept " + root_ +
                "/files: 1 item in it is not the product's to remove.\n"
                "Kept " + root_ + ": 1 item in it is not the product's to remove.\n"
                "Big product has been successfully uninstalled.\n");
  for (const std::string &line : {notice, said, component, kept("b", 0)})
    EXPECT_TRUE(starts_clean(r.terminal, line)) << line;
  EXPECT_EQ(list_dir(root_), (std::vector<std::string>{"files"}));
}

TEST_F(Progress, SignalMessageErasesTheLine) {
  // Standard output is a pipe that is not read until the child blocks in
  // writing a package notice to it, mid-removal; the signal then comes
  // while the line is up.
  std::string packages = "    <option name=\"pkg\">\n";
  for (int i = 0; i < 3000; ++i)
    packages += "      <rpm>package-with-a-long-name-" + std::to_string(i) + "</rpm>\n";
  install("  <component name=\"base\" version=\"1\" default=\"yes\">\n" + packages +
          "    </option>\n  </component>\n");
  TerminalOptions options;
  options.terminate_when = [](pid_t pid) {
    // Sleeping in a write to a pipe ("pipe_write", "anon_pipe_write", as
    // the kernel names it).
    std::string proc = "/proc/" + std::to_string(pid);
    return process_state(pid) == 'S' &&
           read_file(proc + "/wchan").find("pipe_write") != std::string::npos;
  };
  TerminalRun r = run_on_terminal({"big", "base"}, options);
  ASSERT_TRUE(r.terminated) << "the child never blocked on its standard output";
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_FALSE(counts(r.terminal).empty()) << r.terminal;
  EXPECT_EQ(without_progress(r.terminal), "Signal 15 caught. Aborting.\n");
  EXPECT_TRUE(starts_clean(r.terminal, "Signal 15 caught. Aborting.\n")) << r.terminal;
  EXPECT_TRUE(r.terminal.ends_with("Signal 15 caught. Aborting.\n"));
}

// The library's messages come through the same console as the command's
// own. Another product's registry link leads to a directory: the library
// says so each time the removal asks the other products what they record,
// once before the first entry and once, with the line up, for the
// directory that stays. Both start on a line of their own.
TEST_F(Progress, LibraryMessagesStartOnAClearLine) {
  install("  <component name=\"base\" version=\"1\" default=\"yes\">\n" +
          files_option("a", 1500, 1) + "  </component>\n");
  make_dirs(dir() + "/not-a-manifest");
  ASSERT_EQ(symlink((dir() + "/not-a-manifest").c_str(), (registry_dir() + "/other.xml").c_str()),
            0);
  TerminalRun r = run_on_terminal({"big", "base"});
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(r.out, "Product: Big product\nInstalled in " + root_ + "\n" + kept("a", 0));
  ASSERT_FALSE(counts(r.terminal).empty()) << r.terminal;
  const std::string said = registry_dir() + "/other.xml: the manifest is not a regular file\n";
  EXPECT_EQ(without_progress(r.terminal), said + said);
  EXPECT_TRUE(starts_clean(r.terminal, said)) << r.terminal;
}

// Where no line may appear: the terminal output is exactly the messages.
struct Quiet {
  const char *name;
  int entries;
  std::optional<std::string> term;
  unsigned short columns;
};

class ProgressQuiet : public Progress, public ::testing::WithParamInterface<Quiet> {};

TEST_P(ProgressQuiet, TerminalGetsOnlyTheMessages) {
  const Quiet &q = GetParam();
  install("  <component name=\"base\" version=\"1\" default=\"yes\">\n" +
          files_option("a", q.entries - 1, 1) + "  </component>\n");
  TerminalOptions options;
  options.term = q.term;
  options.columns = q.columns;
  options.stdout_on_terminal = true;
  TerminalRun r = run_on_terminal({"big", "base"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.terminal, "Product: Big product\nInstalled in " + root_ + "\n" + kept("a", 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressQuiet,
    ::testing::Values(Quiet{"BelowTheThreshold", static_cast<int>(kProgressThreshold) - 1, "xterm", 80},
                      Quiet{"DumbTerminal", 1500, "dumb", 80},
                      Quiet{"NoTerm", 1500, std::nullopt, 80},
                      Quiet{"TooNarrow", 1500, "xterm", 20}),
    [](const ::testing::TestParamInfo<Quiet> &param_info) { return param_info.param.name; });

TEST_F(Progress, AtTheThresholdTheLineAppears) {
  install("  <component name=\"base\" version=\"1\" default=\"yes\">\n" +
          files_option("a", kProgressThreshold - 1, 1) + "  </component>\n");
  TerminalRun r = run_on_terminal({"big", "base"});
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(counts(r.terminal).empty());
  EXPECT_EQ(counts(r.terminal).back().total, kProgressThreshold);
}

TEST_F(Progress, NothingChangesWithoutATerminal) {
  std::string extras = "  <component name=\"extras\" version=\"1\">\n" +
                       files_option("e", 1500, 1) +
                       "    <option name=\"pkg\"><rpm>libfoo</rpm></option>\n  </component>\n";
  install("  <component name=\"base\" version=\"1\" default=\"yes\">\n" +
          files_option("b", 10, 0) + "  </component>\n" + extras);
  RunOptions options;
  options.env["TERM"] = "xterm";
  RunResult r = run_uninstaller({"big"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Product: Big product\nInstalled in " + root_ +
                       "\nNotice: the libfoo RPM was installed for this product.\n" + kept("e", 0) +
                       "Component extras has been successfully uninstalled.\n"
                       "Kept " + root_ + ": 1 item in it is not the product's to remove.\n"
                       "Big product has been successfully uninstalled.\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
