/*
 * Compares heap use with the figure taken at construction. Sanitizer builds install a malloc hook
 * that raises two process-wide maxima while a watch is alive, and each constructor restarts them;
 * other builds ask glibc on demand.
 */
#include "support/heap_use.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QXN_HEAP_COUNTED 1
#endif
#endif
#if !defined(QXN_HEAP_COUNTED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define QXN_HEAP_COUNTED 1
#endif

#ifdef QXN_HEAP_COUNTED
#include <sanitizer/allocator_interface.h>
#endif

namespace qxn::test {
namespace {

std::atomic<int> watches{0};
std::atomic<size_t> peakBytes{0};
std::atomic<size_t> largestBytes{0};

#ifdef QXN_HEAP_COUNTED
void onMalloc(const volatile void*, size_t size) {
  if (watches.load(std::memory_order_relaxed) == 0) return;
  size_t now = __sanitizer_get_current_allocated_bytes();
  size_t seen = peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a figure at
  // least as high.
  while (now > seen && !peakBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  seen = largestBytes.load(std::memory_order_relaxed);
  while (size > seen && !largestBytes.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
void onFree(const volatile void*) {}

bool installHooks() {
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
  return true;
}
#endif

}  // namespace

size_t HeapUse::inUse() {
#ifdef QXN_HEAP_COUNTED
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  // glibc counts blocks it got through mmap apart from those in its arenas, so both are added.
  return m.uordblks + m.hblkhd;
#endif
}

bool HeapUse::watched() {
#ifdef QXN_HEAP_COUNTED
  return true;
#else
  return false;
#endif
}

HeapUse::HeapUse() : start_(inUse()) {
#ifdef QXN_HEAP_COUNTED
  // The static makes installation happen once, however many watches are made.
  static const bool installed = installHooks();
  (void)installed;
#endif
  peakBytes = start_;
  largestBytes = 0;
  ++watches;
}

HeapUse::~HeapUse() { --watches; }

size_t HeapUse::growth() const {
  size_t now = inUse();
  // Frees can bring use below the start; the unsigned difference would wrap, so this gives 0.
  return now > start_ ? now - start_ : 0;
}

size_t HeapUse::peakGrowth() const {
  size_t peak = std::max(peakBytes.load(), inUse());
  return peak > start_ ? peak - start_ : 0;
}

size_t HeapUse::largest() const { return largestBytes.load(); }

}  // namespace qxn::test
