// The step shared by the browse positions: the next child after a name, own map first, then the
// template's children that no own live child hides.
#pragma once

#include <string>

#include "platform/win32/types.h"

namespace engine {

// own and templ are child maps of one kind (templ may be null); last, started and inTemplate
// are the position's state. Runs under the tree lock.
template <class Map, class Child>
HRESULT NextChild(const Map& own, const Map* templ, std::u16string& last, bool& started,
                  bool& inTemplate, Child& out) {
    out.Reset();
    if (!inTemplate) {
        auto it = started ? own.upper_bound(last) : own.begin();
        if (it != own.end()) {
            last.assign(it->first);
            started = true;
            out = it->second;
            return S_OK;
        }
        inTemplate = true;
        started = false;
    }
    if (!templ) return S_FALSE;
    for (auto it = started ? templ->upper_bound(last) : templ->begin(); it != templ->end(); ++it) {
        auto hiding = own.find(it->first);
        if (hiding != own.end() && !hiding->second->IsDeleted()) continue;
        last.assign(it->first);
        started = true;
        out = it->second;
        return S_OK;
    }
    return S_FALSE;
}

}  // namespace engine
