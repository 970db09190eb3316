// The in-memory registry tree.
#include "platform/registry/reg_tree.h"

#include <algorithm>

namespace registry {

// Looks up and changes keys and values in the tree that the parser fills and the registry calls
// work on. Subkeys sit in a map under their folded name, so lookup and enumeration share one
// order, while values form a vector searched from the front. Nodes keep their address while
// siblings come and go; a RegValue pointer holds only until the vector next changes.
std::u16string FoldName(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return folded;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

RegValue* RegKeyNode::FindValue(std::u16string_view valueName) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegValue& v) { return SameName(v.name, valueName); });
    return it == values.end() ? nullptr : &*it;
}

// A value that exists keeps its place and the spelling of its name; only type and data are
// replaced.
void RegKeyNode::SetValue(std::u16string_view valueName, DWORD type, std::span<const BYTE> data) {
    RegValue* value = FindValue(valueName);
    if (value == nullptr) {
        value = &values.emplace_back();
        value->name = valueName;
    }
    value->type = type;
    value->data.assign(data.begin(), data.end());
}

bool RegKeyNode::DeleteValue(std::u16string_view valueName) {
    return std::erase_if(values, [&](const RegValue& v) { return SameName(v.name, valueName); }) >
           0;
}

RegKeyNode* RegKeyNode::FindSubkey(std::u16string_view keyName) {
    auto it = subkeys.find(FoldName(keyName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

RegKeyNode& RegKeyNode::Subkey(std::u16string_view keyName, bool* created) {
    // One map operation both finds and inserts. A new entry starts as a null pointer and must be
    // filled at once, since FindSubkey's callers take null for a missing key.
    auto [it, inserted] = subkeys.try_emplace(FoldName(keyName));
    if (inserted) {
        it->second = std::make_unique<RegKeyNode>();
        it->second->name = keyName;
    }
    if (created != nullptr) *created = inserted;
    return *it->second;
}

const char* RegRootName(RegRoot root) {
    switch (root) {
        case RegRoot::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case RegRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RegRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
    }
    return "";
}

RegTree::RegTree() {
    // The array index is the RegRoot value, which Root relies on.
    for (int i = 0; i < kRegRootCount; ++i) {
        const char* name = RegRootName(static_cast<RegRoot>(i));
        roots[i].name.assign(name, name + std::char_traits<char>::length(name));
    }
}

RegKeyNode* RegTree::Find(RegRoot root, const std::vector<std::u16string>& path) {
    RegKeyNode* node = &Root(root);
    // An empty path skips the loop and gives the root itself.
    for (const std::u16string& part : path) {
        node = node->FindSubkey(part);
        if (node == nullptr) return nullptr;
    }
    return node;
}

}  // namespace registry
