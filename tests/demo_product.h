// A product "demo" made through the quarvel command in a temporary HOME,
// for the tests of the commands that show what it records and forget some
// of it (cli_show_test.cc, cli_forget_test.cc).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

class DemoProduct : public quarvel_test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app";
    // base (the default) with options program and extra; docs with option
    // html, which holds a script. A file name with a line break in it can
    // only come through -0.
    quarvel_test::RunResult r = quarvel_test::run_shell_script(R"sh(
mkdir -p "$ROOT/bin" "$ROOT/doc"
echo a >"$ROOT/bin/a"; echo b >"$ROOT/bin/b"; echo c >"$ROOT/bin/c"
echo n >"$ROOT/bin/new
line"
echo d >"$ROOT/doc/d"
quarvel create demo "$ROOT" --desc "Demo & co"
quarvel component add demo base 1.0
quarvel component add demo docs 2.1
quarvel option add demo base program
quarvel option add demo base extra
quarvel option add demo docs html
quarvel register demo base program "$ROOT/bin" "$ROOT/bin/a" "$ROOT/bin/b" "$ROOT/bin/c" \
  "$ROOT/bin/new
line"
quarvel register demo docs html "$ROOT/doc" "$ROOT/doc/d"
echo 'echo html' | quarvel script add demo docs --option html pre-uninstall clean-html -
echo 'echo base' | quarvel script add demo base post-uninstall clean-base -
quarvel package add demo base program libdemo 2.0 4 --autoremove
)sh",
                                   env());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  quarvel_test::RunOptions env() const {
    quarvel_test::RunOptions options;
    options.env["ROOT"] = root_;
    return options;
  }
  nlohmann::json shown() {
    quarvel_test::RunResult r = quarvel_test::run_quarvel({"show", "demo", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  std::string manifest() const { return root_ + "/.manifest/demo.xml"; }
  std::string root_;
};
