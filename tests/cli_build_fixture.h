// The fixture of the tests of quarvel's registry-building subcommands
// (cli_build_test.cc, cli_register_test.cc, cli_refusals_test.cc,
// cli_deploy_test.cc and cli_concurrent_runs_test.cc): a root with a blank
// in its path, a log for the scripts to write to, a product "demo" made on
// demand, and what `files --json` lists.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace quarvel_test {

class CliBuild : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app root";  // a blank on the way, as users have
    log_ = dir() + "/scripts.log";
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    options.env["LOG"] = log_;
    options.env["UNINSTALLER"] = uninstaller_path();
    return options;
  }
  // A product "demo" with component "base" and option "program".
  void make_demo() {
    RunResult r = run_shell_script(
        "quarvel create demo \"$ROOT\"\n"
        "quarvel component add demo base 1.0\n"
        "quarvel option add demo base program\n",
        env());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string manifest() const { return root_ + "/.manifest/demo.xml"; }

  std::string root_, log_;
};

inline nlohmann::json files_json(const std::string &product) {
  RunResult r = run_quarvel({"files", product, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out);
}

// One line of `files --json` as "component option kind path".
inline std::vector<std::string> entry_lines(const nlohmann::json &files) {
  std::vector<std::string> out;
  for (const nlohmann::json &e : files["entries"])
    out.push_back(e["component"].get<std::string>() + " " +
                  (e["option"].is_null() ? std::string("-") : e["option"].get<std::string>()) +
                  " " + e["kind"].get<std::string>() + " " + e["path"].get<std::string>());
  return out;
}

}  // namespace quarvel_test
