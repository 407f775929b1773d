// Two threads, each with its own product, call the operations that answer
// in shared buffers in lock step: what one thread was handed must not change
// when the other thread calls the same operation.
#include <barrier>
#include <string>
#include <thread>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

class Threads : public TempHome {};

struct Answers {
  const char *path = nullptr;
  const char *attribute = nullptr;
  const char *escaped = nullptr;
  const char *hex = nullptr;
  const unsigned char *digest = nullptr;
  const char *script = nullptr;
  const char *first_product = nullptr;
};

TEST_F(Threads, SharedBuffersBelongToTheCallingThread) {
  const std::string digest_a = "900150983cd24fb0d6963f7d28e17f72";
  const std::string digest_b = "d41d8cd98f00b204e9800998ecf8427e";
  std::string manifest[2];
  for (int i = 0; i < 2; ++i) {
    std::string name = i == 0 ? "alpha" : "beta";
    manifest[i] = install_manifest(
        name, dir() + "/" + name,
        "<product name='" + name + "' root='" + dir() + "/" + name +
            "'><component name='c'><option name='o'><symlink dest='to-" + name + "'>bin/" +
            name + "</symlink></option></component></product>");
  }

  std::barrier step(2);
  Answers answers[2];
  std::string failures[2];
  auto work = [&](int i) {
    const std::string name = i == 0 ? "alpha" : "beta";
    registry_product *product = registry_open_product(manifest[i].c_str());
    if (product == nullptr) {
      failures[i] = "cannot open " + manifest[i];
      step.arrive_and_drop();
      return;
    }
    registry_entry *entry = option_first_entry(component_first_option(product_first_component(product)));
    Answers &mine = answers[i];
    // Each thread asks in turn, so that the other's call falls between a
    // thread's call and its check.
    for (int turn = 0; turn < 2; ++turn) {
      if (turn == i) {
        mine.path = entry_path(entry);
        mine.attribute = entry_attribute(entry, "dest");
        mine.escaped = xml_escape(i == 0 ? "a&b" : "c<d");
        mine.hex = digest_to_hex(digest_from_hex((i == 0 ? digest_a : digest_b).c_str()));
        mine.digest = digest_from_hex((i == 0 ? digest_a : digest_b).c_str());
        mine.script = product_script_path(product, name.c_str());
        mine.first_product = registry_first_product();
      }
      step.arrive_and_wait();
    }
    std::string expected_root = dir() + "/" + name;
    if (mine.path != expected_root + "/bin/" + name) failures[i] += "entry_path ";
    if (mine.attribute != "to-" + name) failures[i] += "entry_attribute ";
    if (std::string(mine.escaped) != (i == 0 ? "a&amp;b" : "c&lt;d")) failures[i] += "xml_escape ";
    if (mine.hex != (i == 0 ? digest_a : digest_b)) failures[i] += "digest_to_hex ";
    if (digest_to_hex(mine.digest) != (i == 0 ? digest_a : digest_b))
      failures[i] += "digest_from_hex ";
    if (mine.script != expected_root + "/.manifest/scripts/" + name + ".sh")
      failures[i] += "product_script_path ";
    // Both threads enumerate the same registry: each keeps its own cursor.
    if (mine.first_product == nullptr || std::string(mine.first_product) != "alpha" ||
        registry_next_product() == nullptr || registry_next_product() != nullptr)
      failures[i] += "enumeration ";
    registry_close_product(product);
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
}

}  // namespace
