#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <utility>

namespace split {

// LargeBufferAllocator: memory for the decoded samples of a long input (a 20-minute stereo WAV
// is 420 MiB of them): blocks of 4 MiB and more are mapped with transparent huge pages asked for,
// so that filling them costs a page fault per 2 MiB rather than per 4 KiB (each costs tens of
// microseconds on a virtual machine); smaller ones come from operator new.
template <typename T>
struct LargeBufferAllocator {
  using value_type = T;
  static constexpr std::size_t kLarge = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  LargeBufferAllocator() = default;
  template <typename U>
  explicit LargeBufferAllocator(const LargeBufferAllocator<U>& /*other*/) noexcept {}

  T* allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLarge) return static_cast<T*>(::operator new(bytes));
    void* block =
        mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    madvise(block, rounded(bytes), MADV_HUGEPAGE);  // a hint; without it, ordinary pages
    return static_cast<T*>(block);
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kLarge) {
      ::operator delete(pointer);
    } else {
      munmap(pointer, rounded(bytes));
    }
  }
  // construct without arguments leaves a sample as it is (default-initialised): a buffer grown
  // by resize is written whole right after (by a read or a decoder), and zeroing 200 MiB first
  // would be one more pass over memory the kernel has just cleared.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
  bool operator==(const LargeBufferAllocator& /*other*/) const noexcept { return true; }

 private:
  static std::size_t rounded(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
  }
};

}  // namespace split
