// The in-memory form of the registry store: the three root keys and their trees.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace registry {

struct RegValue {
    std::u16string name;  // as first written; "" is the default value
    DWORD type = 0;
    std::vector<BYTE> data;  // exactly the bytes that were set
};

// Names compare case-insensitively (ASCII), keep the case they were created with, and subkeys
// enumerate in that order, as on Windows. Values enumerate in the order they were created.
std::u16string FoldName(std::u16string_view name);
bool SameName(std::u16string_view a, std::u16string_view b);

struct RegKeyNode {
    std::u16string name;
    std::vector<RegValue> values;
    std::map<std::u16string, std::unique_ptr<RegKeyNode>> subkeys;  // by FoldName

    RegValue* FindValue(std::u16string_view valueName);
    // Replaces the data of a value of that name, or appends a new one.
    void SetValue(std::u16string_view valueName, DWORD type, std::span<const BYTE> data);
    bool DeleteValue(std::u16string_view valueName);
    RegKeyNode* FindSubkey(std::u16string_view keyName);
    // The subkey of that name, made when missing; `created` says which.
    RegKeyNode& Subkey(std::u16string_view keyName, bool* created = nullptr);
};

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine };
constexpr int kRegRootCount = 3;
const char* RegRootName(RegRoot root);

struct RegTree {
    RegKeyNode roots[kRegRootCount];
    ULONGLONG lastWriteTime = 0;  // FILETIME of the store file, 0 when there is none

    RegTree();
    RegKeyNode& Root(RegRoot root) { return roots[static_cast<int>(root)]; }
    // The key at that path below the root, or null.
    RegKeyNode* Find(RegRoot root, const std::vector<std::u16string>& path);
};

}  // namespace registry
