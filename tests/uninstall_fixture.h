// The fixture of the tests of whole removals through the real
// zubo_uninstall binary (uninstall_removal_test.cc,
// uninstall_write_access_test.cc, uninstall_interrupted_test.cc).
#pragma once

#include <string>
#include <vector>

#include "registry/registry.h"
#include "test_support.h"

namespace quarvel_test {

// A product "game" installed in `root_` (dir()/game), with its files on disk.
class Uninstall : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = dir() + "/game";
    make_dirs(root_);
  }
  // Creates the file root_/rel (and its directories) with a little content.
  void file(const std::string &rel, const std::string &content = "data\n") {
    std::string path = root_ + "/" + rel;
    make_dirs(path.substr(0, path.rfind('/')));
    write_file(path, content);
  }
  void script(const std::string &name, const std::string &body) {
    write_file(root_ + "/.manifest/scripts/" + name + ".sh", "#! /bin/sh\n" + body, 0755);
  }
  // A script body that appends `tag` and its working directory to dir()/log.
  std::string log_line(const std::string &tag) const {
    return "echo \"" + tag + " $(pwd)\" >> '" + dir() + "/log'\n";
  }
  void install(const std::string &children, const std::string &desc = "The Game") {
    manifest_ = install_manifest("game", root_, product_xml("game", root_, children, desc));
  }
  std::string header() const { return "Product: The Game\nInstalled in " + root_ + "\n"; }
  // "component:stored path" of every entry left in the manifest, in list
  // order, component scripts included.
  std::vector<std::string> manifest_entries() const {
    std::vector<std::string> out;
    registry_product *product = registry_open_product(manifest_.c_str());
    EXPECT_NE(product, nullptr) << manifest_;
    if (product == nullptr) return out;
    for (registry_component *c = product_first_component(product); c; c = component_next(c)) {
      for (registry_entry *e = c->scripts; e; e = e->next)
        out.push_back(std::string(component_name(c)) + ":" + e->path.str());
      for (registry_option *o = component_first_option(c); o; o = option_next(o))
        for (registry_entry *e = option_first_entry(o); e; e = entry_next(e))
          out.push_back(std::string(component_name(c)) + ":" + e->path.str());
    }
    registry_close_product(product);
    return out;
  }

  std::string root_, manifest_;
};

}  // namespace quarvel_test
