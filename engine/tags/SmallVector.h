// SmallVector: a vector of plain values that keeps the first N inside itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

// A tag holds one client item and one channel key in the common case; a std::vector would put
// each in a heap block of its own, and a hundred thousand tags would pay 64 bytes and two cache
// misses apiece. Growth throws std::bad_alloc, as std::vector does. Not thread-safe: the owner's
// lock guards it.
template <typename T, std::uint32_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
    static_assert(N > 0);

  public:
    SmallVector() noexcept {}
    ~SmallVector() {
        if (OnHeap()) delete[] m_heap;
    }
    SmallVector(const SmallVector&) = delete;
    SmallVector& operator=(const SmallVector&) = delete;

    T* data() noexcept { return OnHeap() ? m_heap : m_inline; }
    const T* data() const noexcept { return OnHeap() ? m_heap : m_inline; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + m_size; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + m_size; }
    std::uint32_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }

    void push_back(const T& value) {
        if (m_size == m_capacity) Grow();
        data()[m_size++] = value;
    }
    // Returns the position after the erased element, as std::vector does.
    T* erase(T* position) noexcept {
        T* last = end();
        std::memmove(position, position + 1, sizeof(T) * static_cast<size_t>(last - position - 1));
        --m_size;
        return position;
    }
    // Keeps the capacity: a tag whose items come and go reuses its block.
    void clear() noexcept { m_size = 0; }

  private:
    bool OnHeap() const noexcept { return m_capacity > N; }
    void Grow() {
        const std::uint32_t capacity = m_capacity * 2;
        T* grown = new T[capacity];
        std::memcpy(grown, data(), sizeof(T) * m_size);
        if (OnHeap()) delete[] m_heap;
        m_heap = grown;
        m_capacity = capacity;
    }

    union {
        T m_inline[N];
        T* m_heap;
    };
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = N;
};
