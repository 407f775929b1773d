// The fixture of the tests of quarvel track: a product "demo" with an
// option base/files whose root is dir()/"app root", a source tree to copy
// from, and the entries that the registry then holds.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace quarvel_test {

class CliTrack : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/app root";
    src_ = dir() + "/src";
    watched_ = dir() + "/applications";
    RunResult r = run_shell_script(
        "quarvel create demo \"$ROOT\"\n"
        "quarvel component add demo base 1.0\n"
        "quarvel option add demo base files\n",
        env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The tree that the "installer" copies: a program, a link to it, a
    // link that leads nowhere, and a nested directory.
    make_dirs(src_ + "/bin");
    make_dirs(src_ + "/share/doc/demo");
    write_file(src_ + "/bin/demo", "#!/bin/sh\necho demo\n", 0755);
    ASSERT_EQ(symlink("demo", (src_ + "/bin/demo-link").c_str()), 0);
    ASSERT_EQ(symlink("../nowhere", (src_ + "/bin/dangling").c_str()), 0);
    write_file(src_ + "/share/doc/demo/README", "read me\n");
  }
  RunOptions env() const {
    RunOptions options;
    options.env["ROOT"] = root_;
    options.env["SRC"] = src_;
    options.env["APPS"] = watched_;
    options.time_limit = 60;
    return options;
  }
  virtual bool snapshot() const { return false; }
  std::vector<std::string> track_args(const std::vector<std::string> &args) const {
    std::vector<std::string> all{"track"};
    if (snapshot()) all.push_back("--snapshot");
    all.insert(all.end(), {"demo", "base", "files"});
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  RunResult track(const std::vector<std::string> &args) const {
    return run_quarvel(track_args(args), env());
  }
  // The entries of `files --json` as "kind path", with " preexisting" for
  // an item marked so, in list order.
  std::vector<std::string> entries() const {
    RunResult r = run_quarvel({"files", "demo", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    nlohmann::json files = nlohmann::json::parse(r.out);
    for (const nlohmann::json &e : files["entries"])
      out.push_back(e["kind"].get<std::string>() + " " + e["path"].get<std::string>() +
                    (e.value("preexisting", false) ? " preexisting" : ""));
    return out;
  }
  std::vector<std::string> sorted_entries() const {
    std::vector<std::string> got = entries();
    std::sort(got.begin(), got.end());
    return got;
  }
  std::string manifest() const { return root_ + "/.manifest/demo.xml"; }
  // Two installers append a line each to the user's file `profile` in the
  // watched directory: demo's, then that of a second product, "other",
  // with a root of its own beside demo's.
  void two_installers_append(const std::string &profile) const {
    ASSERT_EQ(profile, watched_ + "/profile");
    RunResult first =
        track({"--watch", watched_, "--", "sh", "-ec", "echo demo >>\"$APPS/profile\"\n"});
    ASSERT_EQ(first.status, 0) << first.err;
    RunResult second = run_shell_script(
        "quarvel create other \"$ROOT/../other root\"\n"
        "quarvel component add other base 1.0\n"
        "quarvel option add other base files\n"
        "quarvel track --watch \"$APPS\" other base files -- sh -ec "
        "'echo other >>\"$APPS/profile\"'\n",
        env());
    ASSERT_EQ(second.status, 0) << second.err;
  }

  std::string root_, src_, watched_;
};

}  // namespace quarvel_test
