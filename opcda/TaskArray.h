// TaskArray<T>: an array for a client, allocated with the COM task allocator and freed unless it
// is handed out.
#pragma once

#include <cstring>
#include <type_traits>

#include "platform/com/task_allocator.h"

// The elements start zeroed (no constructor runs: T is a plain OPC structure or number). The
// owner clears what the elements own (texts, VARIANTs) before the array is freed.
template <class T>
class TaskArray {
    static_assert(std::is_trivially_destructible_v<T>);

  public:
    explicit TaskArray(size_t count)
        : m_data(static_cast<T*>(CoTaskMemAlloc(sizeof(T) * (count ? count : 1)))) {
        if (m_data) std::memset(static_cast<void*>(m_data), 0, sizeof(T) * count);
    }
    ~TaskArray() { CoTaskMemFree(m_data); }
    TaskArray(const TaskArray&) = delete;
    TaskArray& operator=(const TaskArray&) = delete;

    explicit operator bool() const noexcept { return m_data != nullptr; }
    T* Get() const noexcept { return m_data; }
    T& operator[](size_t i) const noexcept { return m_data[i]; }
    // Hands the array to the client.
    T* Detach() noexcept {
        T* data = m_data;
        m_data = nullptr;
        return data;
    }

  private:
    T* m_data;
};
