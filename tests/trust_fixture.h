// The fixtures of the tests of trustworthy registration and removal
// (registration_trust_test.cc, uninstall_trust_test.cc): a product "game"
// ("The Game") in dir()/game with a directory outside it, and two products
// alpha and beta that both record one shared launcher.
#pragma once

#include <string>

#include "test_support.h"

namespace quarvel_test {

class Trust : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    outside_ = dir() + "/outside";
    make_dirs(root_);
    make_dirs(outside_);
  }
  void file(const std::string &path, const std::string &content = "x") {
    make_dirs(path.substr(0, path.rfind('/')));
    write_file(path, content);
  }
  // A product "game" ("The Game") in root_ whose components are `xml`.
  void install(const std::string &xml) {
    manifest_ = install_manifest("game", root_, product_xml("game", root_, xml, "The Game"));
  }
  std::string header() const { return "Product: The Game\nInstalled in " + root_ + "\n"; }
  std::string log() const { return root_ + "/uninstall.log"; }

  std::string root_, outside_, manifest_;
};

inline bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class SharedItems : public Trust, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Trust::SetUp();
    shared_ = dir() + "/bin/launcher";
    file(shared_, "#! /bin/sh\n");
    for (const std::string name : {"alpha", "beta"}) {
      std::string root = dir() + "/" + name;
      make_dirs(root);
      file(root + "/own");
      // Spelled differently by the two, and still one full path.
      std::string spelled = name == "alpha" ? shared_ : dir() + "//bin/./launcher";
      install_manifest(name, root,
                       product_xml(name, root,
                                   "  <component name=\"c\" version=\"1\" default=\"yes\">"
                                   "<option name=\"o\"><file>own</file><file>" + spelled +
                                   "</file></option></component>\n"));
    }
  }
  std::string shared_;
};

}  // namespace quarvel_test
