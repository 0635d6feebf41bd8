#pragma once

// A growable array of plain values for the few very large arrays of the program (the file
// table, its name pool). Its memory comes from allocateLarge (large_allocator.h), or it is a
// view of memory that someone else keeps alive, such as a private mapping of a file: a warm
// start then uses the pages the kernel already holds instead of filling fresh ones. Such
// memory is only read until the array grows or is written to; a private mapping takes a
// write as a copy of that page, and growth moves the values into memory of the array's own.
//
// Only trivially copyable values, and only what the program uses of a vector: new slots are
// zero (every such value here is all zero bits when default-made), storage grows
// geometrically, and reserve() takes exactly what is asked.
//
// An array that is about to be filled can have its storage populated ahead of the fill by
// helper threads (prefault(), prefault.h). The helpers belong to the storage: they go with the
// array when the array is moved or swapped, never with a copy, and they are stopped and joined
// before the storage is freed or the values move into new storage.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/large_allocator.h"
#include "platform/prefault.h"

namespace bf::platform {

template <typename T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;

    LargeArray() = default;
    LargeArray(const LargeArray& other) { append(other.data(), other.size()); }
    LargeArray(LargeArray&& other) noexcept { swap(other); }
    LargeArray& operator=(const LargeArray& other) {
        if (this != &other) {
            LargeArray copy(other);
            swap(copy);
        }
        return *this;
    }
    LargeArray& operator=(LargeArray&& other) noexcept {
        LargeArray gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~LargeArray() { release(); }

    // `size` values at `data`, which `keeper` keeps alive (and writable, when the array is
    // written to) for as long as the array uses them.
    static LargeArray view(T* data, std::size_t size, std::shared_ptr<const void> keeper) {
        LargeArray array;
        array.m_data = data;
        array.m_size = size;
        array.m_capacity = size;
        array.m_keeper = std::move(keeper);
        return array;
    }
    // True while the values lie in memory the array does not own.
    bool isView() const { return m_keeper != nullptr; }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }

    void reserve(std::size_t n) {
        if (n > m_capacity) moveTo(n);
    }
    // New slots are zero.
    void resize(std::size_t n) {
        if (n > m_capacity) moveTo(std::max(n, 2 * m_capacity));
        if (n > m_size)
            std::memset(static_cast<void*>(m_data + m_size), 0, (n - m_size) * sizeof(T));
        m_size = n;
        tellFilled();
    }
    void push_back(const T& value) {
        if (m_size == m_capacity) moveTo(std::max<std::size_t>(1, 2 * m_capacity));
        m_data[m_size++] = value;
        tellFilled();
    }
    void append(const T* values, std::size_t n) {
        if (n == 0) return;
        if (n > m_capacity - m_size) moveTo(std::max(m_size + n, 2 * m_capacity));
        std::memcpy(static_cast<void*>(m_data + m_size), values, n * sizeof(T));
        m_size += n;
        tellFilled();
    }

    // Has helper threads populate the storage, at most `lead` bytes past the values written so
    // far. Only mapped storage of the array's own (see large_allocator.h) is populated; a view,
    // a small block and an empty array are left as they are.
    void prefault(std::size_t lead) {
        stopPrefault();
        const std::size_t bytes = m_capacity * sizeof(T);
        if (m_keeper != nullptr || bytes < kLargeBlock) return;
        m_prefault = std::make_unique<Prefaulter>(m_data, bytes, lead);
        tellFilled();
    }
    // Stops and joins the helpers, if they run.
    void stopPrefault() noexcept { m_prefault.reset(); }
    // The helpers populating the storage, or null.
    Prefaulter* prefaulter() const { return m_prefault.get(); }

    void swap(LargeArray& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_keeper, other.m_keeper);
        std::swap(m_prefault, other.m_prefault);
    }

private:
    void tellFilled() {
        if (m_prefault) m_prefault->filled(m_size * sizeof(T));
    }
    void moveTo(std::size_t capacity) {
        T* fresh = static_cast<T*>(allocateLarge(capacity * sizeof(T)));
        if (m_size > 0) std::memcpy(static_cast<void*>(fresh), m_data, m_size * sizeof(T));
        const std::size_t size = m_size;
        release();
        m_data = fresh;
        m_size = size;
        m_capacity = capacity;
    }
    void release() noexcept {
        stopPrefault();
        if (m_keeper == nullptr && m_data != nullptr) {
            deallocateLarge(m_data, m_capacity * sizeof(T));
        }
        m_keeper.reset();
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::shared_ptr<const void> m_keeper;
    std::unique_ptr<Prefaulter> m_prefault;
};

}  // namespace bf::platform
