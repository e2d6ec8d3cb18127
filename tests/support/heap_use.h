#pragma once
// Heap bytes in use, for tests that bound what a small hostile input may allocate. Under ASan or TSan the
// sanitizer's allocator counts them and a hook sees every allocation, so the peak and the largest single request
// are known as well (they read 0 elsewhere); other builds take the in-use figure from glibc.
#include <cstddef>

namespace qxn::test {

class HeapUse {
 public:
  // Starts a watch: peak() and largest() count from here.
  HeapUse();
  ~HeapUse();
  HeapUse(const HeapUse&) = delete;
  HeapUse& operator=(const HeapUse&) = delete;

  // Bytes in use now.
  static size_t inUse();
  // Whether peak() and largest() are measured in this build.
  static bool watched();
  // Growth above the start: now, at the highest point since the start, and the largest single allocation.
  size_t growth() const;
  size_t peakGrowth() const;
  size_t largest() const;

 private:
  size_t start_;
};

}  // namespace qxn::test
