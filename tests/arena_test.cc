// The arena that holds a product's entries and their paths, and the reuse
// of a freed entry's room.
#include "support/arena.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "registry/records.h"
#include "registry/stored_values.h"
#include "test_support.h"

namespace {

using quarvel::Arena;
using quarvel::ArenaText;

TEST(Arena, AllocationsAreAlignedDisjointAndKeepTheirBytesAcrossBlocks) {
  Arena arena;
  struct Taken {
    unsigned char *at;
    size_t size;
    unsigned char fill;
  };
  std::vector<Taken> taken;
  // Odd sizes and alignments, enough of them to fill many blocks, with one
  // allocation larger than any block among them.
  for (size_t i = 0; i < 40000; ++i) {
    size_t align = size_t{1} << (i % 5);
    size_t size = i == 20000 ? 5 * 1024 * 1024 : 1 + (i * 7919) % 300;
    auto *at = static_cast<unsigned char *>(arena.allocate(size, align));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % align, 0u) << i;
    unsigned char fill = static_cast<unsigned char>(i * 31);
    memset(at, fill, size);
    taken.push_back({at, size, fill});
  }
  for (const Taken &t : taken)
    for (size_t k = 0; k < t.size; k += t.size > 64 ? 61 : 1) ASSERT_EQ(t.at[k], t.fill);
  // No two allocations overlap.
  std::vector<const Taken *> by_address;
  for (const Taken &t : taken) by_address.push_back(&t);
  std::sort(by_address.begin(), by_address.end(),
            [](const Taken *a, const Taken *b) { return a->at < b->at; });
  for (size_t i = 1; i < by_address.size(); ++i)
    ASSERT_LE(by_address[i - 1]->at + by_address[i - 1]->size, by_address[i]->at);
}

TEST(Arena, ALargeAllocationLeavesTheCurrentBlockInUse) {
  Arena arena;
  char *before = static_cast<char *>(arena.allocate(100, 8));
  size_t reserved = arena.reserved();
  arena.allocate(reserved * 4, 8);
  char *after = static_cast<char *>(arena.allocate(100, 8));
  // The next small allocation still comes from the first block, right
  // behind the first one.
  EXPECT_EQ(after, before + 104);
}

TEST(Arena, WhatIsExpectedComesInOneBlock) {
  Arena grown, told;
  told.expect(1536 * 1024);
  grown.allocate(120, 8);
  told.allocate(120, 8);
  // Doubling starts from a few pages; told what is coming, the arena
  // makes its first block large enough at once, and needs no other.
  EXPECT_LT(grown.reserved(), size_t{64} * 1024);
  EXPECT_EQ(told.reserved(), size_t{2} * 1024 * 1024);
  for (int i = 0; i < 12000; ++i) told.allocate(120, 8);
  EXPECT_EQ(told.reserved(), size_t{2} * 1024 * 1024);
}

TEST(Arena, TextIsACopyThatReadsAsACString) {
  Arena arena;
  std::string source("usr/share/doc\0hidden", 20);
  ArenaText text;
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_TRUE(text.empty());
  text.assign(arena, std::string_view(source).substr(0, 13));
  source.assign(source.size(), 'x');
  EXPECT_EQ(text.view(), "usr/share/doc");
  EXPECT_STREQ(text.c_str(), "usr/share/doc");
  EXPECT_EQ(text.size(), 13u);
  EXPECT_EQ(text.find('/'), 3u);
  EXPECT_EQ(text[0], 'u');
  EXPECT_TRUE(text == "usr/share/doc");
  text.assign(arena, "");
  EXPECT_STREQ(text.c_str(), "");
}

TEST(Arena, SwappedArenasEachReleaseWhatTheyHold) {
  Arena a, b;
  const char *in_a = a.copy("kept by a");
  b.allocate(3 * 1024 * 1024, 16);
  size_t reserved_b = b.reserved();
  a.swap(b);
  EXPECT_EQ(a.reserved(), reserved_b);
  EXPECT_STREQ(in_a, "kept by a");
  // The swapped-in block keeps being filled.
  const char *next = b.copy("more");
  EXPECT_STREQ(next, "more");
}

// A product that loses and gains entries over and over, as an installer
// that replaces its files does, reuses the room of the entries it freed.
class ArenaReuse : public quarvel_test::OpenedProduct {};

TEST_F(ArenaReuse, FreedEntriesLeaveTheirRoomToNewOnes) {
  ASSERT_NE(open_xml("<component name=\"main\"><option name=\"files\"/></component>"), nullptr);
  registry_product *product = product_;
  registry_option *option = component_first_option(product_first_component(product));
  ASSERT_NE(option, nullptr);
  auto add = [&](int round) {
    for (int i = 0; i < 2000; ++i) {
      registry_entry *e = quarvel::entry_new(product, ENTRY_DIRECTORY);
      e->position = quarvel::place_last(product, e->form, "directory");
      std::string path = "d" + std::to_string(round) + "/" + std::to_string(i);
      quarvel::store_text(product, e, path.c_str());
      quarvel::option_append_entry(option, e);
    }
  };
  auto remove_all = [&] {
    while (registry_entry *e = option_first_entry(option)) ASSERT_EQ(entry_remove(e), 0);
  };
  add(0);
  remove_all();
  add(1);
  size_t reserved = product->arena.reserved();
  for (int round = 2; round < 12; ++round) {
    remove_all();
    add(round);
  }
  // Only the paths are new each round (under 16 bytes each): the records
  // take the room of those removed.
  EXPECT_LT(product->arena.reserved(), reserved + 10 * 2000 * 16);
  std::set<std::string> paths;
  for (registry_entry *e = option_first_entry(option); e; e = entry_next(e))
    paths.insert(e->path.str());
  EXPECT_EQ(paths.size(), 2000u);
  EXPECT_EQ(paths.count("d11/1999"), 1u);
}

}  // namespace
