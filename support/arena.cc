#include "support/arena.h"

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUARVEL_ARENA_MARKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_ARENA_MARKS 1
#endif
#endif
#ifdef QUARVEL_ARENA_MARKS
#include <sanitizer/asan_interface.h>
#endif

namespace quarvel {

namespace {

// Blocks grow from a few pages, which is all that a product of a few dozen
// entries needs, by doubling to the size of a huge page. From there each
// block is one huge page where the system grants them: a large product's
// records then take a page fault every two megabytes rather than every
// four kilobytes (with small pages, loading 100,000 entries took a sixth
// longer).
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;

// A block of kHugePage bytes at a multiple of kHugePage, or null.
void *map_huge_block() {
  size_t span = 2 * kHugePage;
  void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  uintptr_t tail = aligned + kHugePage;
  if (start + span > tail) munmap(reinterpret_cast<void *>(tail), start + span - tail);
  // Only advice: without huge pages the block is ordinary memory.
  madvise(reinterpret_cast<void *>(aligned), kHugePage, MADV_HUGEPAGE);
  return reinterpret_cast<void *>(aligned);
}

}  // namespace

struct Arena::Block {
  Block *older;
  size_t size;  // the whole block, this header included
  bool mapped;  // from map_huge_block, else from operator new
};

void Arena::mark_unreadable(void *at, size_t size) {
#ifdef QUARVEL_ARENA_MARKS
  ASAN_POISON_MEMORY_REGION(at, size);
#else
  (void)at;
  (void)size;
#endif
}

void Arena::mark_readable(void *at, size_t size) {
#ifdef QUARVEL_ARENA_MARKS
  ASAN_UNPOISON_MEMORY_REGION(at, size);
#else
  (void)at;
  (void)size;
#endif
}

Arena::~Arena() {
  Block *block = blocks_;
  while (block != nullptr) {
    Block *older = block->older;
    // What was marked goes back to the system readable, as it came.
    mark_readable(block, block->size);
    if (block->mapped)
      munmap(block, block->size);
    else
      ::operator delete(block);
    block = older;
  }
}

void *Arena::allocate_in_new_block(size_t size, size_t align) {
  constexpr size_t header = (sizeof(Block) + 15) & ~static_cast<size_t>(15);
  size_t wanted = header + size + align;
  if (wanted < size) throw std::bad_alloc();
  size_t block_size = kFirstBlock;
  if (blocks_ != nullptr)
    block_size = blocks_->size * 2;
  else
    while (block_size < expected_ && block_size < kHugePage) block_size *= 2;
  if (block_size > kHugePage) block_size = kHugePage;
  // An allocation larger than a block gets one of its own, and the current
  // block stays the one that is filled.
  bool own = wanted > block_size;
  if (own) block_size = wanted;
  void *memory = block_size == kHugePage ? map_huge_block() : nullptr;
  bool mapped = memory != nullptr;
  if (memory == nullptr) memory = ::operator new(block_size);
  auto *block = new (memory) Block{blocks_, block_size, mapped};
  reserved_ += block_size;
  char *start = static_cast<char *>(memory) + header;
  if (own && blocks_ != nullptr) {
    // Behind the newest, so that what is left of that one is still used.
    block->older = blocks_->older;
    blocks_->older = block;
    size_t pad = (align - reinterpret_cast<size_t>(start)) & (align - 1);
    return start + pad;
  }
  blocks_ = block;
  next_ = start;
  end_ = static_cast<char *>(memory) + block_size;
  return allocate(size, align);
}

const char *Arena::copy(std::string_view text) {
  char *at = static_cast<char *>(allocate(text.size() + 1, 1));
  if (!text.empty()) memcpy(at, text.data(), text.size());
  at[text.size()] = '\0';
  return at;
}

}  // namespace quarvel
