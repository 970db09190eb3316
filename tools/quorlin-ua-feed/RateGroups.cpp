// The groups by rate.
#include "tools/quorlin-ua-feed/RateGroups.h"

#include <unordered_set>

RateGroups::RateGroups(IOPCServer* server, IUnknown* sink, FeedWriter& writer)
    : m_server(server), m_sink(sink), m_writer(writer) {}

HRESULT RateGroups::GroupOf(DWORD rate, ClientGroup** group) {
    std::unique_ptr<ClientGroup>& slot = m_groups[rate];
    if (!slot) {
        auto made = std::make_unique<ClientGroup>();
        HRESULT hr = made->Create(m_server.Get(), {.active = true, .rate = rate});
        if (SUCCEEDED(hr)) hr = made->Advise(m_sink.Get());
        if (FAILED(hr)) {
            m_groups.erase(rate);
            return hr;
        }
        slot = std::move(made);
    }
    *group = slot.get();
    return S_OK;
}

HRESULT RateGroups::Subscribe(DWORD rate, const std::vector<KeyedItem>& items, DWORD* revisedRate,
                              std::vector<HRESULT>* errors) {
    errors->assign(items.size(), E_INVALIDARG);
    // Only new keys, each once, go to the server.
    std::unordered_set<OPCHANDLE> seen;
    std::vector<std::string> ids;
    std::vector<OPCHANDLE> keys;
    std::vector<size_t> positions;
    for (size_t i = 0; i < items.size(); ++i) {
        if (m_keys.contains(items[i].key) || !seen.insert(items[i].key).second) continue;
        ids.push_back(items[i].itemId);
        keys.push_back(items[i].key);
        positions.push_back(i);
    }
    ClientGroup* group = nullptr;
    HRESULT hr = GroupOf(rate, &group);
    if (FAILED(hr)) return hr;
    *revisedRate = group->RevisedRate();
    if (ids.empty()) {
        if (group->Items().empty()) m_groups.erase(rate);
        return S_OK;
    }
    // The first callback may come before AddItems returns.
    m_writer.Allow(keys);
    const size_t before = group->Items().size();
    hr = group->AddItems(ids, keys);
    std::vector<OPCHANDLE> refused;
    for (size_t k = 0; k < ids.size(); ++k) {
        const GroupItem& item = group->Items()[before + k];
        (*errors)[positions[k]] = item.error;
        if (FAILED(item.error)) {
            refused.push_back(item.client);
            continue;
        }
        m_keys[item.client] = {rate, item.id, item.server};
        m_keysOfItem.emplace(item.id, item.client);
    }
    m_writer.Forget(refused);
    group->RemoveItems(refused);  // only out of Items(): the server has none of them
    if (group->Items().empty()) m_groups.erase(rate);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT RateGroups::Unsubscribe(const std::vector<OPCHANDLE>& keys) {
    std::map<DWORD, std::vector<OPCHANDLE>> byRate;
    for (const OPCHANDLE key : keys) {
        const auto at = m_keys.find(key);
        if (at == m_keys.end()) continue;
        byRate[at->second.rate].push_back(key);
        const auto [first, last] = m_keysOfItem.equal_range(at->second.itemId);
        for (auto it = first; it != last; ++it) {
            if (it->second == key) {
                m_keysOfItem.erase(it);
                break;
            }
        }
        m_keys.erase(at);
    }
    HRESULT result = S_OK;
    for (auto& [rate, rateKeys] : byRate) {
        ClientGroup& group = *m_groups.at(rate);
        const HRESULT hr = group.RemoveItems(rateKeys);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        m_writer.Forget(rateKeys);
        if (group.Items().empty()) m_groups.erase(rate);
    }
    return result;
}

std::optional<RateGroups::CachedItem> RateGroups::Find(const std::string& itemId) const {
    const auto at = m_keysOfItem.find(itemId);
    if (at == m_keysOfItem.end()) return std::nullopt;
    const Subscribed& s = m_keys.at(at->second);
    CachedItem cached{nullptr, s.server};
    if (FAILED(m_groups.at(s.rate)->Get(cached.io))) return std::nullopt;
    return cached;
}
