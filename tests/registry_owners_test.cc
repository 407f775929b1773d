// registry_find_owners, which answers which other installed products record
// a path, for every path asked about in one pass over the registry: what it
// finds under each spelling of a path, the order in which the caller hears
// of each product, and relative records under their normal root.
#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class FindOwners : public TempHome {};

TEST_F(FindOwners, AnswersForEveryPathInOnePass) {
  std::string a_root = dir() + "/a", b_root = dir() + "/b";
  std::string a = install_manifest(
      "a", a_root,
      product_xml("a", a_root,
                  "<component name=\"c\" version=\"1\"><option name=\"o\"><file>x</file>"
                  "<file>" + dir() + "/shared</file><rpm>" + dir() + "/pkg</rpm></option>"
                  "</component>\n"));
  install_manifest("b", b_root,
                   product_xml("b", b_root,
                               "<component name=\"c\" version=\"1\"><option name=\"o\">"
                               "<file>../shared</file><file>" + dir() + "//shared</file>"
                               "<directory>d</directory></option></component>\n"));
  make_dirs(registry_dir());
  ASSERT_EQ(symlink((dir() + "/nowhere.xml").c_str(), (registry_dir() + "/broken.xml").c_str()),
            0);
  std::vector<std::string> asked = {dir() + "/shared", a_root + "/./x", b_root + "/d/",
                                    dir() + "/pkg", dir() + "/nobody"};
  std::vector<const char *> paths;
  for (const std::string &p : asked) paths.push_back(p.c_str());

  std::vector<std::string> seen;
  auto visitor = [](size_t index, const char *product, registry_option *option,
                    registry_entry *entry, void *context) {
    auto *out = static_cast<std::vector<std::string> *>(context);
    out->push_back(std::to_string(index) + ":" + product +
                   (option != nullptr ? std::string(":") + entry_path(entry) : ":unreadable"));
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry_find_owners(paths.data(), paths.size(), nullptr, visitor, &seen), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, (std::vector<std::string>{"1:a:" + a_root + "/x", "0:a:" + dir() + "/shared",
                                            "0:b:" + dir() + "//shared", "2:b:" + b_root + "/d",
                                            "0:broken:unreadable"}));

  // Leaving a out, by its manifest.
  seen.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry_find_owners(paths.data(), paths.size(), a.c_str(), visitor, &seen), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen, (std::vector<std::string>{"0:b:" + dir() + "//shared", "2:b:" + b_root + "/d",
                                            "0:broken:unreadable"}));
}

// Many products are read on two threads. What the caller hears (the
// visits, and the messages about manifests that cannot be read) must still
// come product by product in registry order, each broken manifest's
// messages just before its visit.
TEST_F(FindOwners, SpeaksProductByProductInRegistryOrder) {
  const std::string shared = dir() + "/shared";
  constexpr int kProducts = 40;
  for (int i = 0; i < kProducts; ++i) {
    char name[8];
    snprintf(name, sizeof name, "p%02d", i);
    const std::string root = dir() + "/" + name;
    std::string files;
    for (int f = 0; f < 200; ++f) files += "<file>f" + std::to_string(f) + "</file>";
    if (i % 5 == 1) files += "<file>" + shared + "</file>";
    std::string xml = product_xml(
        name, root, "<component name=\"c\" version=\"1\"><option name=\"o\">" + files +
                        "</option></component>\n");
    // Every third manifest breaks off in the middle.
    if (i % 3 == 2) xml.resize(xml.size() / 2);
    install_manifest(name, root, xml);
  }
  const char *paths[] = {shared.c_str()};

  struct Log {
    std::vector<std::string> lines;
  } log;
  quarvel_set_report_handler(
      [](int, const char *message, void *context) {
        static_cast<Log *>(context)->lines.push_back(std::string("M ") + message);
      },
      &log);
  auto visitor = [](size_t, const char *product, registry_option *option, registry_entry *,
                    void *context) {
    static_cast<Log *>(context)->lines.push_back(std::string("V ") + product +
                                                 (option != nullptr ? "" : " unreadable"));
  };
  const int read = registry_find_owners(paths, 1, nullptr, visitor, &log);
  quarvel_set_report_handler(nullptr, nullptr);

  int broken = 0;
  for (int i = 0; i < kProducts; ++i) broken += i % 3 == 2;
  EXPECT_EQ(read, kProducts - broken);
  // Each line belongs to the product that it names; the products come in
  // order, and a broken one is spoken about before it is visited.
  std::vector<std::string> expected_visits;
  for (int i = 0; i < kProducts; ++i) {
    char name[8];
    snprintf(name, sizeof name, "p%02d", i);
    if (i % 3 == 2)
      expected_visits.push_back(std::string("V ") + name + " unreadable");
    else if (i % 5 == 1)
      expected_visits.push_back(std::string("V ") + name);
  }
  std::vector<std::string> visits;
  int last_product = -1;
  bool spoken_of = false;
  const std::regex names_product("/p([0-9][0-9])[./]");
  for (const std::string &line : log.lines) {
    int product = last_product;
    std::smatch found;
    if (line[0] == 'V') {
      product = std::stoi(line.substr(3, 2));
    } else if (std::regex_search(line, found, names_product)) {
      product = std::stoi(found[1]);
    }
    // The XML library's lines that show the text name no file: they go
    // with the message before them.
    ASSERT_GE(product, 0) << line;
    ASSERT_GE(product, last_product) << "out of order: " << line;
    if (product != last_product) spoken_of = false;
    last_product = product;
    if (line[0] == 'M') {
      EXPECT_EQ(product % 3, 2) << line;
      spoken_of = true;
    } else {
      visits.push_back(line);
      if (product % 3 == 2) {
        EXPECT_TRUE(spoken_of) << "visited before its messages: " << line;
      }
    }
  }
  EXPECT_EQ(visits, expected_visits);
}

// Relative records are found whatever way their root is written, and a
// root that only shares the first letters of an asked path finds nothing.
TEST_F(FindOwners, ComparesRelativeRecordsUnderTheirNormalRoot) {
  const std::string files =
      "<component name=\"c\" version=\"1\"><option name=\"o\"><file>y</file>"
      "<file>./z/</file></option></component>\n";
  install_manifest("odd", dir() + "/c", product_xml("odd", dir() + "//c/./", files));
  install_manifest("sibling", dir() + "/c2", product_xml("sibling", dir() + "/c2", files));
  std::vector<std::string> asked = {dir() + "/c/y", dir() + "/c/z", dir() + "/c2y"};
  std::vector<const char *> paths;
  for (const std::string &p : asked) paths.push_back(p.c_str());

  std::vector<std::string> seen;
  auto visitor = [](size_t index, const char *product, registry_option *, registry_entry *,
                    void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(std::to_string(index) + ":" +
                                                                product);
  };
  EXPECT_EQ(registry_find_owners(paths.data(), paths.size(), nullptr, visitor, &seen), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"0:odd", "1:odd"}));
}

}  // namespace
