// The Win32 registry calls: handles name a root and a key path, and every call works on the
// store's current tree, so a key changed by another process is seen at the next call.
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/registry/RegistryStore.h"
#include "platform/registry/reg_tree.h"
#include "platform/win32/codepage.h"

using registry::RegKeyNode;
using registry::RegRoot;
using registry::RegTree;
using registry::RegValue;

namespace {

// Carries out the registry calls on the tree that RegistryStore provides. A call turns its HKEY
// into a copy of a KeyHandle with Resolve, tests the stored access where it needs a right, and
// hands a lambda to Read or Write, which finds the key by its path. Results are copied to the
// caller's buffers inside the lambda, while the tree is held still. Guarded wraps this work and
// turns an allocation failure into an error code. For kWriteRights, DeleteKey asks for at least
// one of the rights, not for all of them.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;

// What an opened HKEY points to. It holds a path and no node pointer, so it outlives a re-read of
// the tree, and it works again if its key is deleted and later created anew.
struct KeyHandle {
    RegRoot root;
    // The names below the root, as the callers spelled them; empty for the root itself.
    std::vector<std::u16string> path;
    // The rights asked for at opening; the later calls test them.
    REGSAM access;
};

// Lock rules: g_handlesMutex guards g_handles, the set of open handles, so that a closed or
// made-up handle is refused instead of followed.
std::mutex g_handlesMutex;
// Each entry is allocated by NewHandle and belongs to the set until RegCloseKey takes it out and
// deletes it.
std::unordered_set<KeyHandle*> g_handles;

// Returns a copy, so a call can finish its work even if another thread closes the handle
// meanwhile. The predefined keys have no entry in the set and get full access.
std::optional<KeyHandle> Resolve(HKEY key) {
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    // The distance from 0x80000000 is used as the RegRoot value, so 0x80000002 gives 2,
    // LocalMachine. Reordering the enum would swap the roots.
    if (value >= 0x80000000u && value <= 0x80000002u) {
        return KeyHandle{static_cast<RegRoot>(value - 0x80000000u), {}, KEY_ALL_ACCESS};
    }
    std::lock_guard lock(g_handlesMutex);
    auto* handle = static_cast<KeyHandle*>(key);
    // Compares addresses only; the pointer is followed just after it was found, and still under
    // the lock, so RegCloseKey cannot delete the handle during the copy.
    if (!g_handles.contains(handle)) return std::nullopt;
    return *handle;
}

HKEY NewHandle(KeyHandle handle) {
    auto* made = new KeyHandle(std::move(handle));
    std::lock_guard lock(g_handlesMutex);
    g_handles.insert(made);
    return made;
}

// A name the store file can hold: no line breaks, no lone surrogates.
bool StorableName(std::u16string_view name) {
    // The store's syntax is made of lines, so a break inside a name would cut its line in two.
    if (name.find_first_of(u"\r\n") != std::u16string_view::npos) return false;
    return Utf8ToUtf16(Utf16ToUtf8(name)) == name;
}

// Splits "A\B\C" into its key names; a trailing backslash is allowed, empty names are not.
LONG SplitPath(LPCWSTR subKey, std::vector<std::u16string>& parts) {
    // A null or empty subKey adds nothing, so the path goes on naming the handle's own key. Names
    // are appended, which lets callers pass a path that already starts with the base key.
    if (subKey == nullptr) return ERROR_SUCCESS;
    std::u16string_view rest(subKey);
    while (!rest.empty()) {
        size_t slash = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, slash);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (part.size() > kMaxRegKeyNameLength || !StorableName(part)) {
            return ERROR_INVALID_PARAMETER;
        }
        parts.emplace_back(part);
        if (slash == std::u16string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return ERROR_SUCCESS;
}

// The key a handle names in the current tree; a handle whose key is gone gives
// ERROR_KEY_DELETED.
LONG FindKey(RegTree& tree, const KeyHandle& handle, RegKeyNode*& node) {
    node = tree.Find(handle.root, handle.path);
    return node == nullptr ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// A null name and an empty one both mean the default value.
std::u16string ValueName(LPCWSTR name) {
    return name == nullptr ? std::u16string() : name;
}

// Copies `bytes` out with the RegQueryValueEx size rules.
LONG CopyData(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD dataSize) {
    // Without dataSize no size can be reported, which is fine for a caller that wants only the
    // type or to know that the value exists.
    if (dataSize == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    // The room must be read before the size overwrites it. With room for 4 bytes and 10 needed,
    // the caller gets ERROR_MORE_DATA, a size of 10 and an untouched buffer.
    const DWORD room = *dataSize;
    *dataSize = needed;
    if (room < needed) return ERROR_MORE_DATA;
    // An empty vector may give a null data(), which memcpy must not be handed.
    if (needed > 0) std::memcpy(data, bytes.data(), needed);
    return ERROR_SUCCESS;
}

// Copies a name with a terminator into a buffer of *length characters.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD length) {
    if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
    const DWORD needed = static_cast<DWORD>(name.size());
    // The length includes the terminator on failure but not on success: for the name Run it is 4
    // when the buffer is too short, ready to use as the next buffer size, and 3 after a copy.
    if (*length < needed + 1) {
        *length = needed + 1;
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[needed] = 0;
    *length = needed;
    return ERROR_SUCCESS;
}

// Runs a registry call with a fresh StoreProblem(), turning an allocation failure into the
// registry's out-of-memory code.
template <typename Call>
LONG Guarded(Call&& call) {
    // Cleared at the start, so that a text found after the call does not stem from an earlier one
    // on this thread.
    registry::SetStoreProblem({});
    try {
        return static_cast<LONG>(call());
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

}  // namespace

// Gives out a handle only if the key exists at this moment. The desired rights are just stored in
// the handle, for the calls that use it later.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> base = Resolve(key);
        if (!base) return ERROR_INVALID_HANDLE;
        KeyHandle opened{base->root, base->path, desired};
        if (LONG error = SplitPath(subKey, opened.path); error != ERROR_SUCCESS) return error;
        DWORD error = registry::RegistryStore::Instance().Read([&](RegTree& tree) -> DWORD {
            // Tells two cases apart: the base handle's own key is gone, or only the key asked for
            // below it is missing.
            if (tree.Find(base->root, base->path) == nullptr) return ERROR_KEY_DELETED;
            return tree.Find(opened.root, opened.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
        if (error == ERROR_SUCCESS) *result = NewHandle(std::move(opened));
        return error;
    });
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/,
                     DWORD options, REGSAM desired, LPSECURITY_ATTRIBUTES /*security*/,
                     PHKEY result, LPDWORD disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Only keys that are kept in the store can be created, so any other option is refused.
    if (options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> base = Resolve(key);
        if (!base) return ERROR_INVALID_HANDLE;
        if (subKey != nullptr && subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
        KeyHandle opened{base->root, base->path, desired};
        if (LONG error = SplitPath(subKey, opened.path); error != ERROR_SUCCESS) return error;
        // The parser has the same limit; a deeper key, once saved, would make the whole file fail
        // to load.
        if (opened.path.size() > kMaxRegKeyDepth) return ERROR_INVALID_PARAMETER;
        auto& store = registry::RegistryStore::Instance();
        bool exists = false;
        // Looks before it writes, so opening a key that exists needs neither KEY_CREATE_SUB_KEY
        // nor a store that can be written.
        DWORD error = store.Read([&](RegTree& tree) -> DWORD {
            if (tree.Find(base->root, base->path) == nullptr) return ERROR_KEY_DELETED;
            exists = tree.Find(opened.root, opened.path) != nullptr;
            return ERROR_SUCCESS;
        });
        if (error == ERROR_SUCCESS && !exists) {
            if ((base->access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
            error = store.Write([&](RegTree& tree, bool& changed) -> DWORD {
                // Looked up again because Write re-reads the file, and another process may have
                // deleted the base key since the Read.
                RegKeyNode* node = tree.Find(base->root, base->path);
                if (node == nullptr) return ERROR_KEY_DELETED;
                // Starts at the first name below the base key. If A exists and A\B is asked for,
                // the first step returns A and the second creates B, which sets changed.
                for (size_t i = base->path.size(); i < opened.path.size(); ++i) {
                    bool created = false;
                    node = &node->Subkey(opened.path[i], &created);
                    changed = changed || created;
                }
                // If nothing had to be created, another writer made the key after the Read; the
                // caller is told that it existed, and changed stays false, so no file is written.
                exists = !changed;
                return ERROR_SUCCESS;
            });
        }
        if (error != ERROR_SUCCESS) return error;
        if (disposition != nullptr) {
            *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
        }
        *result = NewHandle(std::move(opened));
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> handle = Resolve(key);
        if (!handle) return ERROR_INVALID_HANDLE;
        if ((handle->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
        // Tested before the lookup, so that a call with bad arguments does not write to type.
        if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
        return registry::RegistryStore::Instance().Read([&](RegTree& tree) -> DWORD {
            RegKeyNode* node = nullptr;
            if (LONG error = FindKey(tree, *handle, node); error != ERROR_SUCCESS) return error;
            const RegValue* value = node->FindValue(ValueName(valueName));
            if (value == nullptr) return ERROR_FILE_NOT_FOUND;
            // Set ahead of the size check, so a caller whose buffer is too small still learns the
            // type.
            if (type != nullptr) *type = value->type;
            return CopyData(value->data, data, dataSize);
        });
    });
}

// Stores the bytes just as given and adds no terminator; a REG_SZ without one is kept and goes
// into the file as hex(1):.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> handle = Resolve(key);
        if (!handle) return ERROR_INVALID_HANDLE;
        if ((handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
        if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
        const std::u16string name = ValueName(valueName);
        if (!StorableName(name)) return ERROR_INVALID_PARAMETER;
        // The bytes stay in the caller's buffer until SetValue copies them inside Write, which
        // runs before this call returns.
        const std::span<const BYTE> bytes(data, data == nullptr ? 0 : dataSize);
        return registry::RegistryStore::Instance().Write([&](RegTree& tree, bool& changed) {
            RegKeyNode* node = nullptr;
            if (LONG error = FindKey(tree, *handle, node); error != ERROR_SUCCESS) return error;
            node->SetValue(name, type, bytes);
            changed = true;  // written even when equal, so a read-only store always says so
            return static_cast<LONG>(ERROR_SUCCESS);
        });
    });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> handle = Resolve(key);
        if (!handle) return ERROR_INVALID_HANDLE;
        if ((handle->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
        return registry::RegistryStore::Instance().Write([&](RegTree& tree, bool& changed) {
            RegKeyNode* node = nullptr;
            if (LONG error = FindKey(tree, *handle, node); error != ERROR_SUCCESS) return error;
            // When there was no such value, changed stays false, so the file is not rewritten and
            // the caller gets ERROR_FILE_NOT_FOUND.
            changed = node->DeleteValue(ValueName(valueName));
            return static_cast<LONG>(changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        });
    });
}

namespace {

// Removes the key `subKey` below the handle's key; with `wholeTree` its subkeys go too.
LONG DeleteKey(HKEY key, LPCWSTR subKey, bool wholeTree) {
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> handle = Resolve(key);
        if (!handle) return ERROR_INVALID_HANDLE;
        if ((handle->access & kWriteRights) == 0) return ERROR_ACCESS_DENIED;
        std::vector<std::u16string> relative;
        if (LONG error = SplitPath(subKey, relative); error != ERROR_SUCCESS) return error;
        return registry::RegistryStore::Instance().Write([&](RegTree& tree, bool& changed) {
            RegKeyNode* parent = nullptr;
            if (LONG error = FindKey(tree, *handle, parent); error != ERROR_SUCCESS) return error;
            if (relative.empty()) {  // RegDeleteTreeW(key, nullptr): empty the key itself
                // The key itself stays, so the handle remains usable. If it was empty already,
                // changed is false and nothing is saved.
                changed = !parent->subkeys.empty() || !parent->values.empty();
                parent->subkeys.clear();
                parent->values.clear();
                return static_cast<LONG>(ERROR_SUCCESS);
            }
            // Stops one name short, because the entry has to be erased from its parent's map: for
            // A\B\C it follows A and B. A missing step leaves parent null, which ends the loop and
            // leads to ERROR_FILE_NOT_FOUND.
            for (size_t i = 0; i + 1 < relative.size() && parent != nullptr; ++i) {
                parent = parent->FindSubkey(relative[i]);
            }
            RegKeyNode* victim = parent ? parent->FindSubkey(relative.back()) : nullptr;
            if (victim == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
            if (!wholeTree && !victim->subkeys.empty())
                return static_cast<LONG>(ERROR_ACCESS_DENIED);
            // Frees the node and, through the owned pointers, everything below it; victim must not
            // be used after this.
            parent->subkeys.erase(registry::FoldName(relative.back()));
            changed = true;
            return static_cast<LONG>(ERROR_SUCCESS);
        });
    });
}

}  // namespace

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    // DeleteKey takes an empty path as an order to empty the handle's own key, so it must not get
    // one from here.
    if (subKey == nullptr || subKey[0] == 0) return ERROR_INVALID_PARAMETER;
    return DeleteKey(key, subKey, false);
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    return DeleteKey(key, subKey, true);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD /*reserved*/,
                   LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> handle = Resolve(key);
        if (!handle) return ERROR_INVALID_HANDLE;
        if ((handle->access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
        return registry::RegistryStore::Instance().Read([&](RegTree& tree) -> DWORD {
            RegKeyNode* node = nullptr;
            if (LONG error = FindKey(tree, *handle, node); error != ERROR_SUCCESS) return error;
            if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
            // Counts through the map in folded-name order. Each call sees the current tree, so
            // after a deletion the later subkeys move down one index, and a loop that deletes
            // while counting up would skip some.
            auto it = std::next(node->subkeys.begin(), index);
            if (LONG error = CopyName(it->second->name, name, nameLength); error != ERROR_SUCCESS) {
                return error;
            }
            // The tree holds no class names, so an empty one is reported.
            if (keyClass != nullptr && classLength != nullptr && *classLength > 0) keyClass[0] = 0;
            if (classLength != nullptr) *classLength = 0;
            // There is one time for the whole store file, so every key reports the same.
            if (lastWriteTime != nullptr) *lastWriteTime = UInt64ToFileTime(tree.lastWriteTime);
            return ERROR_SUCCESS;
        });
    });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                   LPDWORD /*reserved*/, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return Guarded([&]() -> DWORD {
        std::optional<KeyHandle> handle = Resolve(key);
        if (!handle) return ERROR_INVALID_HANDLE;
        if ((handle->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
        if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
        return registry::RegistryStore::Instance().Read([&](RegTree& tree) -> DWORD {
            RegKeyNode* node = nullptr;
            if (LONG error = FindKey(tree, *handle, node); error != ERROR_SUCCESS) return error;
            if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
            const RegValue& value = node->values[index];
            LONG nameError = CopyName(value.name, valueName, valueNameLength);
            // Only missing name arguments stop the call here. With a name buffer that is too
            // small, type and data are still handed out, and the name's error is returned at the
            // end.
            if (nameError == ERROR_INVALID_PARAMETER) return nameError;
            if (type != nullptr) *type = value.type;
            LONG dataError = CopyData(value.data, data, dataSize);
            return nameError != ERROR_SUCCESS ? nameError : dataError;
        });
    });
}

LONG RegCloseKey(HKEY key) {
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    if (value >= 0x80000000u && value <= 0x80000002u) return ERROR_SUCCESS;  // predefined keys
    auto* handle = static_cast<KeyHandle*>(key);
    {
        std::lock_guard lock(g_handlesMutex);
        // The erase decides who may delete: if two threads close the same handle, one finds it and
        // the other gets ERROR_INVALID_HANDLE. Once it is out of the set, Resolve no longer finds
        // it, so the delete needs no lock.
        if (g_handles.erase(handle) == 0) return ERROR_INVALID_HANDLE;
    }
    delete handle;
    return ERROR_SUCCESS;
}

// Has nothing to write, since a Write saves its change itself or leaves it to the transaction
// around it; only the handle is checked.
LONG RegFlushKey(HKEY key) {
    return Resolve(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Calls that body makes on this thread join the transaction. They pass through Guarded as well, so
// each of them clears the problem text again.
LONG registry::RunTransaction(const std::function<LONG()>& body) {
    return Guarded([&] {
        return RegistryStore::Instance().Transact([&] { return static_cast<DWORD>(body()); });
    });
}
