// The fixture of the tests of an opened product's records
// (registry_records_test.cc, attribute_bound_test.cc,
// null_arguments_test.cc): open_xml() opens the product "m" in /opt/m,
// whose components fall back to its update URL, from a manifest's text.
#pragma once

#include <string>

#include "test_support.h"

namespace quarvel_test {

class Records : public TempHome {
 protected:
  registry_product *open_xml(const std::string &body) {
    std::string manifest = dir() + "/m.xml";
    write_file(manifest, "<product name='m' root='/opt/m' update_url='http://product'>" + body +
                             "</product>");
    return registry_open_product(manifest.c_str());
  }
};

}  // namespace quarvel_test
