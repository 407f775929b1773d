// Where the registry keeps everything. These paths are also stored (in the
// registry links and the uninstall script), so a product made by an earlier
// version must be found under the same text: a root given with a slash at
// its end keeps it, and nothing is cut or cleaned.
#include "registry/locations.h"

#include <stdlib.h>

#include <functional>
#include <string>

#include "test_support.h"

using namespace quarvel_test;

namespace {

struct LocationCase {
  const char *what;
  std::function<std::string()> compose;
  const char *expected;
};

void PrintTo(const LocationCase &c, std::ostream *out) { *out << c.what; }

class Locations : public ::testing::TestWithParam<LocationCase> {};

TEST_P(Locations, AreComposedAsStored) {
  EXPECT_EQ(GetParam().compose(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Locations,
    ::testing::Values(
        LocationCase{"zubo", [] { return quarvel::zubo_directory("/home/u"); }, "/home/u/.zubo"},
        LocationCase{"installed", [] { return quarvel::installed_directory("/home/u"); },
                     "/home/u/.zubo/installed"},
        LocationCase{"link", [] { return quarvel::registry_link("/r", "app"); }, "/r/app.xml"},
        // A name that already ends in ".xml" gets the suffix again: the
        // link of product "a.xml" is "a.xml.xml".
        LocationCase{"link of a name with the suffix",
                     [] { return quarvel::registry_link("/r", "a.xml"); }, "/r/a.xml.xml"},
        LocationCase{"manifest directory", [] { return quarvel::manifest_directory("/opt/app"); },
                     "/opt/app/.manifest"},
        LocationCase{"manifest", [] { return quarvel::manifest_path("/opt/app", "app"); },
                     "/opt/app/.manifest/app.xml"},
        LocationCase{"manifest below a root with a final slash",
                     [] { return quarvel::manifest_path("/opt/app/", "app"); },
                     "/opt/app//.manifest/app.xml"},
        LocationCase{"scripts", [] { return quarvel::scripts_directory("/opt/app"); },
                     "/opt/app/.manifest/scripts"},
        LocationCase{"script", [] { return quarvel::script_file("/opt/app", "app-pre"); },
                     "/opt/app/.manifest/scripts/app-pre.sh"},
        LocationCase{"lock", [] { return quarvel::lock_file("/opt/app/.manifest/app.xml"); },
                     "/opt/app/.manifest/.app.xml.lock"},
        LocationCase{"lock of a bare name", [] { return quarvel::lock_file("app.xml"); },
                     "./.app.xml.lock"},
        LocationCase{"uninstall script", [] { return quarvel::uninstall_script_path("/opt/app"); },
                     "/opt/app/uninstall"},
        LocationCase{"catalog root", [] { return quarvel::catalog_root("/home/u"); },
                     "/home/u/.zubo/installed/locale"},
        LocationCase{"catalog file",
                     [] { return quarvel::catalog_file("/home/u/.zubo/installed/locale", "de"); },
                     "/home/u/.zubo/installed/locale/de/LC_MESSAGES/zubo-uninstall.mo"}));

// A link's file name and the product it stands for. The last ".xml" is
// the suffix, so a name that holds ".xml" elsewhere keeps it.
struct LinkNameCase {
  const char *file;
  const char *product;
  bool is_link;  // a file that the registry's link pattern matches
};

class LinkNames : public ::testing::TestWithParam<LinkNameCase> {};

TEST_P(LinkNames, GiveTheProductBeforeTheLastSuffix) {
  const LinkNameCase &c = GetParam();
  EXPECT_EQ(quarvel::link_product_name(c.file), c.product);
  EXPECT_EQ(quarvel::is_link_file_name(c.file), c.is_link);
  if (c.is_link) {
    EXPECT_EQ(quarvel::link_file_name(c.product), c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkNames,
    ::testing::Values(LinkNameCase{"app.xml", "app", true},
                      LinkNameCase{"Editor.xml-kit.xml", "Editor.xml-kit", true},
                      LinkNameCase{"a.xml.xml", "a.xml", true},
                      LinkNameCase{"x.xml", "x", true},
                      LinkNameCase{"My App 2.xml", "My App 2", true},
                      // Hidden files (a manifest's temporary file, say) and
                      // the bare suffix are no links.
                      LinkNameCase{".app.xml", ".app", false},
                      LinkNameCase{".xml", "", false},
                      LinkNameCase{"app.xml.bak", "app", false},
                      LinkNameCase{"app.XML", "app.XML", false},
                      LinkNameCase{"app", "app", false}),
    [](const ::testing::TestParamInfo<LinkNameCase> &param_info) {
      return case_name(param_info.index, param_info.param.file);
    });

// The registry directory follows HOME and QUARVEL_XML_BASE as they are when
// it is asked for, not as they were when the library was loaded.
class RegistryDirectory : public TempHome {};

TEST_F(RegistryDirectory, FollowsHomeAndBase) {
  EXPECT_EQ(quarvel::registry_directory(), home() + "/.zubo/installed/.");
  setenv("QUARVEL_XML_BASE", "test", 1);
  EXPECT_EQ(quarvel::registry_directory(), home() + "/.zubo/installed/test");
  setenv("HOME", "/elsewhere", 1);
  EXPECT_EQ(quarvel::registry_directory(), "/elsewhere/.zubo/installed/test");
}

// The pattern matches the links in the registry directory and nothing
// else, whatever glob characters the home directory and base hold.
TEST_F(RegistryDirectory, LinkPatternEscapesTheDirectory) {
  setenv("HOME", "/h*me/[u]", 1);
  setenv("QUARVEL_XML_BASE", "b?se\\x", 1);
  EXPECT_EQ(quarvel::registry_link_pattern(), "/h\\*me/\\[u\\]/.zubo/installed/b\\?se\\\\x/*.xml");
  unsetenv("QUARVEL_XML_BASE");
  setenv("HOME", home().c_str(), 1);
  EXPECT_EQ(quarvel::registry_link_pattern(), home() + "/.zubo/installed/./*.xml");
}

TEST_F(RegistryDirectory, TheUninstallerGoesBelowSystemAndArchitecture) {
  setenv("TARVO_ARCH", "arm", 1);
  quarvel::UninstallerLocations at = quarvel::uninstaller_locations("/home/u");
  const std::string system = platform_os_name();
  EXPECT_EQ(at.catalog_root, "/home/u/.zubo/installed/locale");
  EXPECT_EQ(at.program_root, "/home/u/.zubo/installed/bin");
  EXPECT_EQ(at.system_dir, "/home/u/.zubo/installed/bin/" + system);
  EXPECT_EQ(at.arch_dir, "/home/u/.zubo/installed/bin/" + system + "/arm");
  EXPECT_EQ(at.program, "/home/u/.zubo/installed/bin/" + system + "/arm/uninstall");
}

}  // namespace
