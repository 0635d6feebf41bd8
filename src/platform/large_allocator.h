#pragma once

// An allocator for the few very large arrays of the program (the file table, its name pool).
// Fresh memory is expensive to touch one 4 KiB page at a time: a table of a million entries
// takes tens of thousands of page faults. Blocks of 2 MiB and more are therefore mapped
// directly and marked for transparent huge pages, which cuts the faults by up to 512 times;
// smaller blocks come from the ordinary heap.

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace bf::platform {

inline constexpr std::size_t kLargeBlock = std::size_t{2} << 20;

inline void* allocateLarge(std::size_t bytes) {
    if (bytes < kLargeBlock) return ::operator new(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the block still works
    return p;
}

inline void deallocateLarge(void* p, std::size_t bytes) noexcept {
    if (bytes < kLargeBlock) {
        ::operator delete(p);
    } else {
        ::munmap(p, bytes);
    }
}

template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { deallocateLarge(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace bf::platform
