// The fixtures of the tests of reading a manifest into records, finding
// installed products and writing a product back (manifest_load_test.cc,
// installed_products_test.cc, manifest_write_test.cc): a manifest "game"
// that holds every kind of record, and a bare product "p" of given
// components and attributes.
#pragma once

#include <string>

#include "test_support.h"

namespace quarvel_test {

class RegistryFiles : public TempHome {};

// "ROOT" stands for the product's root; with_root() puts it in.
inline const char *const kGame = R"(<?xml version="1.0"?>
<product name="game" desc="A Game" xmlversion="1.0" root="ROOT" update_url="http://u">
  <component name="first" version="1" default="yes">
    <option name="o1">
      <file md5="0123456789ABCDEF0123456789abcdef" mode="755" patched="yes">bin/game</file>
      <directory>share</directory>
      <symlink dest="game">bin/link</symlink>
      <socket>odd</socket>
    </option>
    <script type="post-uninstall">cleanup</script>
  </component>
  <component name="second" version="2" update_url="">
    <option name="a"/>
    <option name="b"/>
  </component>
</product>
)";

inline std::string with_root(std::string xml, const std::string &root) {
  size_t pos = xml.find("ROOT");
  xml.replace(pos, 4, root);
  return xml;
}

inline std::string product_with(const std::string &root, const std::string &components,
                                const std::string &product_attributes = "xmlversion=\"1.0\"") {
  return "<?xml version=\"1.0\"?>\n<product name=\"p\" " + product_attributes + " root=\"" + root +
         "\" update_url=\"\">\n" + components + "</product>\n";
}

}  // namespace quarvel_test
