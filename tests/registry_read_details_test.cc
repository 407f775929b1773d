// Reading a product's details from the start of its manifest only: the
// same details as opening the whole product, the same refusals for what is
// read, and nothing of what follows the product element.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Manifests are written under the temporary home, read through registry_read_product_details, and
// the answer is held against registry_open_product on the same file or name. The reader fills a
// product_details that the caller owns and returns 0 or -1; opening hands back a product that has
// to be closed. Successful reads are compared field by field, while the parameterised cases give
// both calls text that each must refuse and look for the reason in the collected messages. A test
// that sets a message handler puts nullptr back before it ends.
class ReadDetails : public TempHome {
 protected:
  // Opens `file` both ways and expects the same details.
  void expect_same_details(const std::string &file) {
    registry_product *product = registry_open_product(file.c_str());
    product_details read;
    // The nonzero fill keeps a field that the reader forgets to set from passing as null or empty
    // by luck.
    memset(&read, 0x55, sizeof read);
    // The reader runs even when opening failed, so it is also exercised on manifests that do not
    // open; its result is then ignored.
    int result = registry_read_product_details(file.c_str(), &read);
    if (product == nullptr) {
      // What does not open at all may still have a sound product element;
      // only what opens is compared.
      return;
    }
    // ASSERT_EQ leaves only this helper, so a loop that calls it still goes on to the next
    // manifest.
    ASSERT_EQ(result, 0) << file << ": " << (quarvel_last_error() ? quarvel_last_error() : "");
    // These details come from the open product, so the comparisons must stay before
    // registry_close_product.
    const product_details *whole = product_get_details(product);
    EXPECT_STREQ(read.name, whole->name) << file;
    EXPECT_STREQ(read.desc, whole->desc) << file;
    EXPECT_STREQ(read.root, whole->root) << file;
    EXPECT_STREQ(read.update_url, whole->update_url) << file;
    EXPECT_STREQ(read.manifest_file, whole->manifest_file) << file;
    registry_close_product(product);
  }
};

// Every manifest of the fuzzing corpus that opens gives the same details.
TEST_F(ReadDetails, AreThoseThatOpeningTheWholeProductGives) {
  const std::string corpus = std::string(QUARVEL_FUZZ_DIR) + "/corpus/manifest";
  std::vector<std::string> names = list_dir(corpus);
  ASSERT_FALSE(names.empty());
  quarvel_set_message_handler([](const char *, void *) {}, nullptr);
  size_t opened = 0;
  for (const std::string &name : names) {
    std::string copy = dir() + "/" + name;
    // Both calls work on a copy, so nothing the registry does to a manifest reaches the corpus.
    write_file(copy, read_file(corpus + "/" + name));
    if (registry_product *p = registry_open_product(copy.c_str())) {
      ++opened;
      registry_close_product(p);
    }
    expect_same_details(copy);
  }
  quarvel_set_message_handler(nullptr, nullptr);
  // expect_same_details passes silently over a manifest that does not open; without this count the
  // test could succeed having compared nothing.
  EXPECT_GT(opened, 0u);
}

// The product element is left open for each test to complete. The escaped ampersand in the root
// shows whether references are decoded: "/opt/&amp;app" must be read as "/opt/&app".
const char kHead[] =
    "<?xml version=\"1.0\"?>\n"
    "<product name=\"app\" desc=\"An app\" xmlversion=\"1.0\" root=\"/opt/&amp;app\">\n";

TEST_F(ReadDetails, FindTheProductByNameAndReadReferencesAsOpeningDoes) {
  std::string manifest = install_manifest(
      "app", dir() + "/app",
      std::string(kHead) + "<component name=\"base\" version=\"1\"/>\n</product>\n");
  product_details d;
  // The manifest was installed as "app": finding a product by name ignores case.
  ASSERT_EQ(registry_read_product_details("APP", &d), 0) << quarvel_last_error();
  EXPECT_STREQ(d.name, "app");
  EXPECT_STREQ(d.desc, "An app");
  EXPECT_STREQ(d.root, "/opt/&app");
  // The path is built from the root attribute and the name, "/opt/&app" + "/.manifest/" +
  // "app.xml", and not from the directory where the test installed the file.
  EXPECT_EQ(std::string(d.manifest_file), "/opt/&app/.manifest/app.xml");
  expect_same_details(manifest);
}

TEST_F(ReadDetails, DoNotReadWhatFollowsTheProductElement) {
  // Opening refuses this manifest (its end is damaged, and compressed);
  // the details are still there to list.
  std::string body = std::string(kHead) + "<component name=\"base\"><oops></product>\n";
  // The empty manifest puts the name in place; the compressed text then replaces it at the same
  // path.
  install_manifest("app", dir() + "/app", "");
  write_gzip(dir() + "/app/.manifest/app.xml", body);
  quarvel_set_message_handler([](const char *, void *) {}, nullptr);
  EXPECT_EQ(registry_open_product("app"), nullptr);
  quarvel_set_message_handler(nullptr, nullptr);
  product_details d;
  ASSERT_EQ(registry_read_product_details("app", &d), 0) << quarvel_last_error();
  EXPECT_STREQ(d.root, "/opt/&app");
}

struct Refused {
  const char *what;
  std::string xml;
  const char *message;  // part of the message
};

// Googletest calls this to show a failed case; without it the struct would be printed as raw
// bytes.
void PrintTo(const Refused &r, std::ostream *out) { *out << r.what; }

class ReadDetailsRefuse : public ReadDetails, public ::testing::WithParamInterface<Refused> {};

TEST_P(ReadDetailsRefuse, WhatOpeningRefuses) {
  std::string manifest = install_manifest("app", dir() + "/app", GetParam().xml);
  std::vector<std::string> seen;
  quarvel_set_message_handler(
      [](const char *m, void *c) { static_cast<std::vector<std::string> *>(c)->push_back(m); },
      &seen);
  product_details d;
  // Cleared so that the EINVAL below can only come from this call.
  errno = 0;
  EXPECT_EQ(registry_read_product_details("app", &d), -1);
  EXPECT_EQ(errno, EINVAL);
  std::string said;
  for (const std::string &m : seen) said += m + "\n";
  // The messages are joined before the product is opened, so the expected text has to come from
  // the details reader itself.
  EXPECT_NE(said.find(GetParam().message), std::string::npos) << said;
  EXPECT_EQ(registry_open_product("app"), nullptr);
  quarvel_set_message_handler(nullptr, nullptr);
}

std::string many_attributes() {
  std::string xml = "<product name=\"app\" root=\"/opt/app\"";
  // With name and root this makes 1102 attributes, above the limit of 1024. The numbered names
  // differ because a repeated attribute would be refused for another reason.
  for (int i = 0; i < 1100; ++i) xml += " a" + std::to_string(i) + "=\"x\"";
  return xml + "/>\n";
}

// Both document type cases expect the same message: the declaration itself is refused, with or
// without an external entity. The last two cases ask only that the message name the manifest.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDetailsRefuse,
    ::testing::Values(
        Refused{"external entity",
                "<!DOCTYPE product [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
                "<product name=\"app\" root=\"/opt/&e;\"/>\n",
                "declares a document type"},
        Refused{"document type", "<!DOCTYPE product>\n<product name=\"app\" root=\"/opt/app\"/>\n",
                "declares a document type"},
        Refused{"undeclared entity", "<product name=\"app\" root=\"/opt/&e;\"/>\n",
                "Entity 'e' not defined"},
        Refused{"many attributes", many_attributes(), "more than 1024 attributes"},
        Refused{"marked value that does not decode",
                "<product name=\"app\" root=\"/opt/app\" desc=\"%zz\" encoded=\"desc\"/>\n",
                "encoded"},
        Refused{"damaged before the product element", "<!DOCTYPE product [<!ENTITY\n", "app.xml"},
        Refused{"no element", "<?xml version=\"1.0\"?>\n", "app.xml"}));

TEST_F(ReadDetails, ANameWithoutAProductIsENOENT) {
  product_details d;
  errno = 0;
  EXPECT_EQ(registry_read_product_details("nothing", &d), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(registry_read_product_details(nullptr, &d), -1);
  EXPECT_EQ(errno, EINVAL);
  // A missing output gives EINVAL even for a name that would give ENOENT, so the arguments are
  // judged before the lookup.
  EXPECT_EQ(registry_read_product_details("nothing", nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
