// The fixture of the tests of hostile manifests through the real
// zubo_uninstall (uninstall_unreadable_manifests_test.cc,
// uninstall_entity_references_test.cc and uninstall_hostile_*_test.cc): a
// product "game" ("The Game") in dir()/root and a directory outside it,
// each holding a bait file that no record names and that must never go.
#pragma once

#include <string>

#include "test_support.h"

namespace quarvel_test {

class Hostile : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/root";
    outside_ = dir() + "/outside";
    make_dirs(root_ + "/.manifest/scripts");
    make_dirs(outside_);
    bait(root_ + "/bait");
    bait(outside_ + "/bait");
  }

  static void bait(const std::string &path) { write_file(path, "bait"); }
  void file(const std::string &relative) {
    size_t slash = relative.rfind('/');
    if (slash != std::string::npos) make_dirs(root_ + "/" + relative.substr(0, slash));
    write_file(root_ + "/" + relative, "x");
  }
  std::string install(const std::string &xml) {
    manifest_ = install_manifest("game", root_, xml);
    return manifest_;
  }
  std::string product(const std::string &components) {
    return product_xml("game", root_, components, "The Game");
  }
  // The product with a document type declaration holding `subset`.
  std::string declaring(const std::string &subset, const std::string &components) {
    std::string xml = product(components);
    size_t body = xml.find('\n') + 1;
    return xml.substr(0, body) + "<!DOCTYPE product [\n" + subset + "]>\n" + xml.substr(body);
  }
  std::string header() const { return "Product: The Game\nInstalled in " + root_ + "\n"; }

  std::string root_, outside_, manifest_;
};

}  // namespace quarvel_test
