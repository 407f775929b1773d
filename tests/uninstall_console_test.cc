// The uninstaller's console in-process: the library's messages, once the
// console has taken them over, come out as the library prints them
// itself; and no other code of the uninstaller writes to its standard
// output or standard error. The progress line is tested through the real
// binary on a pseudo-terminal (uninstall_progress_test.cc).
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "uninstaller/console.h"

using namespace quarvel_test;

namespace {

class ConsoleMessages : public TempHome {};

// An error (a manifest that is not there) and a warning (one written by a
// later version), each printed by the library on its own and then through
// a console that has taken over, in a child each: taking over is for the
// whole process.
TEST_F(ConsoleMessages, LibraryMessagesComeOutAsTheLibraryPrintsThem) {
  std::string root = dir() + "/later";
  install_manifest("later", root,
                   "<?xml version=\"1.0\"?>\n<product name=\"later\" xmlversion=\"2.0\" root=\"" +
                       root + "\" update_url=\"\">\n</product>\n");
  std::string absent = dir() + "/absent.xml";
  auto open_both = [&]() -> int {
    registry_product *missing = registry_open_product(absent.c_str());
    registry_product *later = registry_open_product("later");
    if (later != nullptr) registry_close_product(later);
    return missing == nullptr && later != nullptr ? 0 : 1;
  };
  RunResult plain = run_in_child(open_both);
  RunResult heard = run_in_child([&]() -> int {
    Console console;
    console.take_over();
    return open_both();
  });
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find(absent), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("Warning: This XML file was generated with a later version"),
            std::string::npos)
      << plain.err;
  EXPECT_EQ(heard.status, 0);
  EXPECT_EQ(heard.err, plain.err);
  EXPECT_EQ(heard.out, "");

  // Once the console is gone, the library prints on its own again.
  RunResult after = run_in_child([&]() -> int {
    { Console console; console.take_over(); }
    return open_both();
  });
  EXPECT_EQ(after.err, plain.err);
}

// Every line of zubo_uninstall goes through the console, so that none has
// to remember the progress line. The signal handler alone writes by
// itself, with write(2), the one call it may make there.
TEST(ConsoleOwnership, NothingElseInTheUninstallerWritesToTheStandardStreams) {
  const std::string dir = std::string(QUARVEL_SOURCE_DIR) + "/uninstaller";
  StreamWriters found = stream_writers(
      dir, "console.",
      R"(\b(printf|fprintf|vprintf|vfprintf|puts|fputs|putchar|fputc|putc|fwrite|perror)\s*\(|)"
      R"(std::(cout|cerr|clog)|\bstd(out|err)\b|STD(OUT|ERR)_FILENO)",
      [](const std::string &name, const std::string &code) {
        return name == "signals.cc" &&
               code.find("write(STDERR_FILENO, m.text, m.length)") != std::string::npos;
      });
  EXPECT_GE(found.files, 10u) << dir;
  EXPECT_EQ(found.lines, std::vector<std::string>{});
}

}  // namespace
