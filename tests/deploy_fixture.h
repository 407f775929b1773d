// The fixture of the tests of deploying the uninstaller (deploy_*_test.cc):
// a product "prod" in dir()/product, a new uninstaller to deploy and fake
// uninstallers that answer --version and note where they ran; and the
// helpers those tests share.
#pragma once

#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quarvel/quarvel.h"
#include "support/text.h"
#include "test_support.h"

namespace quarvel_test {

inline bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

inline mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

inline std::set<std::string> temp_copies() {
  std::set<std::string> names;
  glob_t found;
  if (glob("/tmp/quarvel-bin.*", 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) names.insert(found.gl_pathv[i]);
  globfree(&found);
  return names;
}

// Every temporary copy that appeared since `before` must be gone. Copies
// made by tests running in parallel disappear within moments; one that was
// left behind stays.
inline void expect_no_new_temp_copies(const std::set<std::string> &before) {
  std::set<std::string> left;
  for (int attempt = 0; attempt < 50; ++attempt) {
    left.clear();
    for (const std::string &name : temp_copies())
      if (!before.count(name)) left.insert(name);
    if (left.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const std::string &name : left) ADD_FAILURE() << "left behind: " << name;
}

// Whether the deployed directory of this machine is named "x86".
inline bool on_x86() {
  struct utsname record;
  if (uname(&record) != 0) return false;
  std::string m = record.machine;
  return m == "x86_64" || m == "amd64" || (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86");
}

class Deploy : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/product";
    make_dirs(root_);
    product_ = registry_create_product("prod", root_.c_str(), "A product", "");
    ASSERT_NE(product_, nullptr);
    locale_ = dir() + "/locale";
    new_ = dir() + "/new-uninstall";
    query_log_ = dir() + "/queries.log";
  }
  void TearDown() override {
    if (product_ != nullptr) registry_close_product(product_);
    TempHome::TearDown();
  }

  // Below the current $HOME, which some tests change.
  std::string installed() const { return std::string(getenv("HOME")) + "/.zubo/installed"; }
  std::string arch_dir() const {
    return installed() + "/bin/" + platform_os_name() + "/" + platform_arch_name();
  }
  std::string deployed() const { return arch_dir() + "/uninstall"; }
  std::string catalog_root() const { return installed() + "/locale"; }
  std::string catalog(const std::string &lang) const {
    return catalog_root() + "/" + lang + "/LC_MESSAGES/zubo-uninstall.mo";
  }
  std::string script() const { return root_ + "/uninstall"; }

  // A program that answers --version with `output` and records the path it
  // was run as.
  std::string fake_uninstaller(const std::string &output, const std::string &tag) const {
    return "#!/bin/sh\n# " + tag + "\nprintf '%s\\n' \"$0\" >> " +
           quarvel::shell_quote(query_log_.c_str()) + "\nprintf '%s\\n' " +
           quarvel::shell_quote(output.c_str()) + "\n";
  }
  void put_deployed(const std::string &output) {
    make_dirs(arch_dir());
    write_file(deployed(), fake_uninstaller(output, "deployed"), 0755);
  }
  // Not executable where it lies: the version query runs a copy.
  void put_new(const std::string &output, int mode = 0644, const std::string &padding = "") {
    write_file(new_, fake_uninstaller(output, "new") + padding, mode);
  }
  void put_catalog(const std::string &lang) {
    make_dirs(locale_ + "/" + lang + "/LC_MESSAGES");
    write_file(locale_ + "/" + lang + "/LC_MESSAGES/zubo-uninstall.mo", "catalog " + lang);
  }
  int deploy(const char *locale_dir) {
    return deploy_uninstaller(product_, new_.c_str(), locale_dir);
  }
  std::vector<std::string> queried() const { return lines(read_file(query_log_)); }

  std::string root_, locale_, new_, query_log_;
  registry_product *product_ = nullptr;
};

}  // namespace quarvel_test
