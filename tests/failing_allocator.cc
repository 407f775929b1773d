// The test binary's allocator: malloc and free, with a hook that makes one
// chosen allocation fail. It lives in a file of its own so that the
// compiler never sees it inlined next to the code that allocates.
#include <stdlib.h>

#include <new>

#include "test_support.h"

namespace {
thread_local long allocations_until_failure = 0;  // 0: never fail
}

namespace quarvel_test {
void fail_allocation_after(long count) { allocations_until_failure = count; }
bool allocation_failure_pending() { return allocations_until_failure > 0; }
}  // namespace quarvel_test

void *operator new(size_t size) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) throw std::bad_alloc();
  if (void *memory = malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *memory) noexcept { free(memory); }
void operator delete[](void *memory) noexcept { free(memory); }
void operator delete(void *memory, size_t) noexcept { free(memory); }
void operator delete[](void *memory, size_t) noexcept { free(memory); }
// The nothrow forms too, so that every allocation and release meets the
// same pair (the sanitizers check that they match).
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept { free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { free(memory); }
