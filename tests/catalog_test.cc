// The message catalogs under po/ against the messages that the
// uninstaller's sources mark for translation.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

using namespace quarvel_test;

namespace {

class Catalogs : public TempHome {
 protected:
  // Extracts the marked messages of uninstaller/ as the pot target does.
  std::string extract() {
    std::string source = QUARVEL_SOURCE_DIR;
    std::vector<std::string> args = {"--language=C++", "--keyword=_", "--keyword=N_",
                                     "--from-code=UTF-8", "-o", dir() + "/extracted.pot"};
    DIR *d = opendir((source + "/uninstaller").c_str());
    if (d == nullptr) return "";
    std::vector<std::string> files;
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 3 && (name.ends_with(".cc") || name.ends_with(".h")))
        files.push_back("uninstaller/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    args.insert(args.end(), files.begin(), files.end());
    RunOptions options;
    options.cwd = source;
    RunResult r = run("xgettext", args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir() + "/extracted.pot";
  }
};

TEST_F(Catalogs, TemplateHoldsEveryMarkedMessage) {
  std::string extracted = extract();
  ASSERT_FALSE(extracted.empty());
  RunResult r = run("msgcmp", {"--use-untranslated",
                               std::string(QUARVEL_SOURCE_DIR) + "/po/zubo-uninstall.pot",
                               extracted});
  EXPECT_EQ(r.status, 0) << "po/zubo-uninstall.pot is out of date; regenerate it with "
                            "`cmake --build build --target pot`:\n"
                         << r.err;
}

TEST_F(Catalogs, GermanTranslatesEveryMarkedMessage) {
  std::string extracted = extract();
  ASSERT_FALSE(extracted.empty());
  // Untranslated and fuzzy entries count as missing.
  RunResult r = run("msgcmp", {std::string(QUARVEL_SOURCE_DIR) + "/po/de.po", extracted});
  EXPECT_EQ(r.status, 0) << "po/de.po lacks translations:\n" << r.err;
}

}  // namespace
