// Fuzz target: arbitrary bytes as a registry store file. What parses must format to a text that
// parses to the same tree (names in their case, values in order, types and bytes exact), and
// formatting that tree again must give the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry/reg_text.h"

namespace {

using registry::RegKeyNode;

bool SameValues(const RegKeyNode& a, const RegKeyNode& b) {
    if (a.values.size() != b.values.size()) return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const auto& x = a.values[i];
        const auto& y = b.values[i];
        if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
    return true;
}

// Iterative, so a deep key path costs no stack here.
bool SameTree(const RegKeyNode& first, const RegKeyNode& second) {
    std::vector<std::pair<const RegKeyNode*, const RegKeyNode*>> pending{{&first, &second}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->name != b->name || !SameValues(*a, *b) || a->subkeys.size() != b->subkeys.size())
            return false;
        for (auto ai = a->subkeys.begin(), bi = b->subkeys.begin(); ai != a->subkeys.end();
             ++ai, ++bi) {
            if (ai->first != bi->first) return false;
            pending.emplace_back(ai->second.get(), bi->second.get());
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    registry::RegTree parsed;
    registry::RegParseError error;
    if (!registry::ParseRegText(text, parsed, error)) {
        if (error.line < 1 || error.message.empty()) __builtin_trap();
        return 0;
    }
    const std::string formatted = registry::FormatRegText(parsed);
    registry::RegTree reparsed;
    if (!registry::ParseRegText(formatted, reparsed, error)) __builtin_trap();
    for (int i = 0; i < registry::kRegRootCount; ++i) {
        if (!SameTree(parsed.roots[i], reparsed.roots[i])) __builtin_trap();
    }
    if (registry::FormatRegText(reparsed) != formatted) __builtin_trap();
    return 0;
}
