// quarvel show, run for real in a temporary HOME: what the registry holds
// for a product, as text and as JSON.
#include <nlohmann/json.hpp>
#include <string>

#include "demo_product.h"
#include "test_support.h"

using namespace quarvel_test;
using nlohmann::json;

namespace {

// Runs the real command on one demo product and checks the same registry contents twice, first as
// exact text and then as parsed JSON. Both views list docs before base, so the JSON checks address
// components and options by position.
class CliShow : public DemoProduct {};

TEST_F(CliShow, PrintsComponentsOptionsScriptsAndPackages) {
  RunResult text = run_quarvel({"show", "demo"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The whole output is compared, so order and indentation count: an option's script sits two
  // spaces deeper than a component's own.
  EXPECT_EQ(text.out, "Product: demo\n"
                      "Description: Demo & co\n"
                      "Root: " + root_ + "\n"
                      "Manifest: " + manifest() + "\n"
                      "component docs 2.1\n"
                      "  option html: 2 items\n"
                      "    script pre-uninstall clean-html\n"
                      "component base 1.0 (default)\n"
                      "  script post-uninstall clean-base\n"
                      "  option extra: 0 items\n"
                      "  option program: 5 items\n"
                      "    package libdemo 2.0, revision 4 (removed with the product)\n");

  json j = shown();
  EXPECT_EQ(j["name"], "demo");
  EXPECT_EQ(j["description"], "Demo & co");
  EXPECT_EQ(j["manifest"], manifest());
  // Stops the test here on a wrong count, before the indexing below relies on two elements.
  ASSERT_EQ(j["components"].size(), 2u);
  const json &base = j["components"][1];
  EXPECT_EQ(base["name"], "base");
  EXPECT_EQ(base["version"], "1.0");
  EXPECT_EQ(base["default"], true);
  // JSON states false outright, where the text merely omits "(default)".
  EXPECT_EQ(j["components"][0]["default"], false);
  EXPECT_EQ(base["scripts"], json::parse(R"([{"name":"clean-base","phase":"post-uninstall"}])"));
  EXPECT_EQ(base["options"][1]["name"], "program");
  EXPECT_EQ(base["options"][1]["items"], 5);
  // Comparing the whole array also rejects extra packages or members; the revision must be a
  // string, autoremove a boolean.
  EXPECT_EQ(base["options"][1]["packages"],
            json::parse(R"([{"name":"libdemo","version":"2.0","revision":"4","autoremove":true}])"));
  EXPECT_EQ(j["components"][0]["options"][0]["scripts"],
            json::parse(R"([{"name":"clean-html","phase":"pre-uninstall"}])"));
}

}  // namespace
