// Memory for many small objects that all go at once: each allocation takes
// the next bytes of the current block, and nothing is released until the
// arena goes. A product of a hundred thousand entries would otherwise ask
// malloc for two blocks per entry and give them back one by one on close,
// which cost about a quarter of opening and closing it.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <utility>

namespace quarvel {

class Arena {
 public:
  Arena() noexcept = default;
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena();

  // `size` bytes aligned to `align` (a power of two, at most 16); throws
  // std::bad_alloc when no memory is left. The bytes are not cleared.
  void *allocate(size_t size, size_t align) {
    size_t pad = (align - reinterpret_cast<size_t>(next_)) & (align - 1);
    if (size + pad <= static_cast<size_t>(end_ - next_)) {
      void *at = next_ + pad;
      next_ += pad + size;
      return at;
    }
    return allocate_in_new_block(size, align);
  }
  void swap(Arena &other) noexcept {
    std::swap(next_, other.next_);
    std::swap(end_, other.end_);
    std::swap(blocks_, other.blocks_);
    std::swap(reserved_, other.reserved_);
    std::swap(expected_, other.expected_);
  }
  // The address sanitizer cannot see what is freed inside an arena: what
  // holds a freed object marks its room unreadable until it is used again.
  // Nothing outside the sanitizer build.
  static void mark_unreadable(void *at, size_t size);
  static void mark_readable(void *at, size_t size);
  // About how many bytes will be taken in all, said before the first
  // allocation: the first block is then made large enough at once, where it
  // would otherwise double its way up from a few pages.
  void expect(size_t bytes) noexcept {
    if (blocks_ == nullptr) expected_ = bytes;
  }
  // A NUL-terminated copy of `text`.
  const char *copy(std::string_view text);
  // Bytes taken from the system, for tests and benchmarks.
  size_t reserved() const { return reserved_; }

 private:
  struct Block;
  void *allocate_in_new_block(size_t size, size_t align);

  char *next_ = nullptr;
  char *end_ = nullptr;
  Block *blocks_ = nullptr;  // the newest first
  size_t reserved_ = 0;
  size_t expected_ = 0;
};

// Text held by an arena: a view that reads as a NUL-terminated string,
// empty until assigned. It owns nothing, so a record holding one needs no
// destructor for it; the arena that holds the text must outlive it.
class ArenaText {
 public:
  ArenaText() noexcept = default;
  void assign(Arena &arena, std::string_view text) {
    data_ = arena.copy(text);
    size_ = text.size();
  }

  const char *c_str() const { return data_; }
  const char *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  std::string str() const { return std::string(data_, size_); }
  operator std::string_view() const { return view(); }
  char operator[](size_t at) const { return data_[at]; }
  size_t find(char c) const { return view().find(c); }
  bool operator==(std::string_view other) const { return view() == other; }
  bool operator==(const ArenaText &other) const { return view() == other.view(); }

 private:
  const char *data_ = "";
  size_t size_ = 0;
};

}  // namespace quarvel
