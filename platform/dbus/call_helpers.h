// Helpers that stubs and proxies share: the HRESULT-first reply, per-item arrays and out-arrays
// from the task allocator.
#pragma once

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Message.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/task_allocator.h"
#include "platform/dbus/RemoteObject.h"
#include "platform/dbus/wire.h"

namespace dbus {

inline void PutHResult(sdbus::Message& message, HRESULT hr) {
    message << static_cast<int32_t>(hr);
}

// A zeroed array from the task allocator for an out-parameter; bad_alloc when out of memory.
template <class T>
T* TaskArray(size_t count) {
    void* block = CoTaskMemAlloc(count ? count * sizeof(T) : 1);
    if (!block) throw std::bad_alloc();
    std::memset(block, 0, count ? count * sizeof(T) : 1);
    return static_cast<T*>(block);
}

// Frees a task array when its filling fails half way.
template <class T>
struct TaskArrayGuard {
    T* array;
    ~TaskArrayGuard() { CoTaskMemFree(array); }
    T* Release() { return std::exchange(array, nullptr); }
};

// An array of 32-bit values (`au` or `ai`).
template <class T>
std::vector<T> GetArray32(sdbus::Message& message, const char* element) {
    std::vector<T> values;
    if (!message.enterContainer(element)) ThrowInvalidArgs("an array is missing");
    while (!AtContainerEnd(message)) {
        if constexpr (std::is_signed_v<T>) {
            int32_t value = 0;
            message >> value;
            values.push_back(static_cast<T>(value));
        } else {
            uint32_t value = 0;
            message >> value;
            values.push_back(static_cast<T>(value));
        }
    }
    message.exitContainer();
    return values;
}

inline std::vector<DWORD> GetDwords(sdbus::Message& message) {
    return GetArray32<DWORD>(message, "u");
}

inline void PutDwords(sdbus::Message& message, const DWORD* values, DWORD count) {
    message.openContainer("u");
    for (DWORD i = 0; i < count; ++i) message << static_cast<uint32_t>(values ? values[i] : 0);
    message.closeContainer();
}

inline void PutHResults(sdbus::Message& message, const HRESULT* values, DWORD count) {
    message.openContainer("i");
    for (DWORD i = 0; i < count; ++i) message << static_cast<int32_t>(values ? values[i] : 0);
    message.closeContainer();
}

// The per-item errors of a reply as a task array of exactly count entries.
inline HRESULT* GetTaskHResults(sdbus::Message& message, DWORD count) {
    const std::vector<HRESULT> errors = GetArray32<HRESULT>(message, "i");
    if (errors.size() != count) ThrowInvalidArgs("a reply with the wrong number of items");
    HRESULT* out = TaskArray<HRESULT>(count);
    std::copy(errors.begin(), errors.end(), out);
    return out;
}

// One call from a proxy: build writes the arguments; read takes the out-values from the reply
// when its HRESULT succeeded. A call that does not reach the object gives its bus HRESULT.
template <class Build, class Read>
HRESULT CallRemote(RemoteObject& remote, const char* opcInterface, const char* method, Build build,
                   Read read) {
    try {
        auto call = remote.NewCall(opcInterface, method);
        build(call);
        auto reply = remote.Call(call);
        int32_t hr = 0;
        reply >> hr;
        if (SUCCEEDED(hr)) read(reply);
        return hr;
    } catch (const sdbus::Error& error) {
        return HResultOfBusError(error.getName());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The values of a call (`a(qv)`), cleared when it ends.
struct Values {
    std::vector<VARIANT> items;
    Values() = default;
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
    ~Values() {
        for (VARIANT& v : items) VariantClear(&v);
    }
};

inline void GetValues(sdbus::Message& m, Values* values) {
    if (!m.enterContainer(kVariantSignature)) ThrowInvalidArgs("no value list");
    while (!AtContainerEnd(m)) {
        VARIANT v;
        VariantInit(&v);
        GetVariant(m, &v);
        values->items.push_back(v);
    }
    m.exitContainer();
}

inline void PutValues(sdbus::Message& m, DWORD count, const VARIANT* values) {
    m.openContainer(kVariantSignature);
    for (DWORD i = 0; i < count; ++i) PutVariant(m, values[i]);
    m.closeContainer();
}

// Text lists (`as`).
inline void PutTexts(sdbus::Message& m, const LPWSTR* texts, DWORD count) {
    m.openContainer("s");
    for (DWORD i = 0; i < count; ++i) PutText(m, texts ? texts[i] : nullptr);
    m.closeContainer();
}

inline std::vector<std::u16string> GetTexts(sdbus::Message& m) {
    std::vector<std::u16string> texts;
    if (!m.enterContainer("s")) ThrowInvalidArgs("a text list is missing");
    while (!AtContainerEnd(m)) texts.push_back(GetText(m));
    m.exitContainer();
    return texts;
}

// Pointers to texts a stub passes on as LPWSTR*.
inline std::vector<LPWSTR> TextPointers(std::vector<std::u16string>& texts) {
    std::vector<LPWSTR> pointers;
    for (std::u16string& text : texts) pointers.push_back(text.data());
    return pointers;
}

// A copy of text from the task allocator.
inline LPWSTR TaskText(const std::u16string& text) {
    LPWSTR copy = TaskArray<WCHAR>(text.size() + 1);
    std::copy(text.begin(), text.end(), copy);
    return copy;
}

// A task array of task texts, of the count the reply carries (exactly count when given).
inline LPWSTR* GetTaskTexts(sdbus::Message& m, DWORD* count, std::optional<DWORD> expected = {}) {
    const std::vector<std::u16string> texts = GetTexts(m);
    if (expected && texts.size() != *expected) ThrowInvalidArgs("a reply of the wrong length");
    LPWSTR* out = TaskArray<LPWSTR>(texts.size());
    size_t i = 0;
    try {
        for (; i < texts.size(); ++i) out[i] = TaskText(texts[i]);
    } catch (...) {
        for (size_t k = 0; k < i; ++k) CoTaskMemFree(out[k]);
        CoTaskMemFree(out);
        throw;
    }
    if (count) *count = static_cast<DWORD>(texts.size());
    return out;
}

// Frees a task array of task texts as a stub got it from its object.
inline void FreeTaskTexts(LPWSTR* texts, DWORD count) {
    for (DWORD i = 0; texts && i < count; ++i) CoTaskMemFree(texts[i]);
    CoTaskMemFree(texts);
}

// A task array of 32-bit values as the reply carries them.
template <class T>
T* GetTaskArray32(sdbus::Message& m, const char* element, DWORD* count,
                  std::optional<DWORD> expected = {}) {
    const std::vector<T> values = GetArray32<T>(m, element);
    if (expected && values.size() != *expected) ThrowInvalidArgs("a reply of the wrong length");
    T* out = TaskArray<T>(values.size());
    std::copy(values.begin(), values.end(), out);
    if (count) *count = static_cast<DWORD>(values.size());
    return out;
}

inline void NoArguments(sdbus::Message&) {}
inline void NoResults(sdbus::Message&) {}

}  // namespace dbus
