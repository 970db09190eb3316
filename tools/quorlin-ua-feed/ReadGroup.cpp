// The read group.
#include "tools/quorlin-ua-feed/ReadGroup.h"

#include <map>
#include <unordered_set>

#include "platform/com/task_allocator.h"
#include "tools/quorlin-ua-feed/value_from_json.h"

namespace {

// The values go to Write as an array of VARIANT.
static_assert(sizeof(CVariant) == sizeof(VARIANT));

// One IOPCSyncIO::Read: the handles and where each answer goes.
struct ReadBatch {
    ComPtr<IOPCSyncIO> io;
    OPCDATASOURCE source;
    std::vector<OPCHANDLE> handles;
    std::vector<size_t> positions;
};

HRESULT RunBatch(ReadBatch& batch, std::vector<ReadAnswer>* answers) {
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = batch.io->Read(batch.source, static_cast<DWORD>(batch.handles.size()),
                                      batch.handles.data(), &states, &errors);
    for (size_t k = 0; k < batch.positions.size(); ++k) {
        ReadAnswer& a = (*answers)[batch.positions[k]];
        if (FAILED(hr) || !states || !errors) {
            a.error = FAILED(hr) ? hr : E_POINTER;
            continue;
        }
        a.value = CVariant::Adopt(states[k].vDataValue);
        a.quality = states[k].wQuality;
        a.time = states[k].ftTimeStamp;
        a.error = errors[k];
    }
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return hr;
}

}  // namespace

HRESULT ReadGroup::Ensure(const std::vector<std::string>& ids,
                          std::unordered_map<std::string, HRESULT>* failures) {
    std::vector<std::string> missing;
    std::vector<OPCHANDLE> clients;
    std::unordered_set<std::string> asked;
    for (const std::string& id : ids) {
        if (m_known.contains(id) || !asked.insert(id).second) continue;
        missing.push_back(id);
        clients.push_back(m_nextClient++);
    }
    if (missing.empty()) return S_OK;
    HRESULT hr = S_OK;
    if (!m_created) {
        hr = m_group.Create(m_server.Get(), {.active = false});
        m_created = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) hr = m_group.AddItems(missing, clients);
    if (FAILED(hr)) {
        for (const std::string& id : missing) (*failures)[id] = hr;
        m_group.RemoveItems(clients);
        return hr;
    }
    // The new items are the last ones of the group.
    std::vector<OPCHANDLE> refused;
    const std::vector<GroupItem>& all = m_group.Items();
    for (size_t i = all.size() - missing.size(); i < all.size(); ++i) {
        const GroupItem& item = all[i];
        if (FAILED(item.error)) {
            (*failures)[item.id] = item.error;
            refused.push_back(item.client);
        } else {
            m_known[item.id] = {item.server, item.canonical};
        }
    }
    m_group.RemoveItems(refused);
    return S_OK;
}

HRESULT ReadGroup::Read(OPCDATASOURCE source, const std::vector<std::string>& ids,
                        const RateGroups& subscribed, std::vector<ReadAnswer>* answers) {
    answers->assign(ids.size(), {});
    std::map<IOPCSyncIO*, ReadBatch> batches;
    std::vector<std::string> direct;
    std::vector<size_t> directPositions;
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto cached = source == OPC_DS_CACHE ? subscribed.Find(ids[i]) : std::nullopt;
        if (!cached) {
            direct.push_back(ids[i]);
            directPositions.push_back(i);
            continue;
        }
        ReadBatch& batch = batches[cached->io.Get()];
        batch.io = cached->io;
        batch.source = OPC_DS_CACHE;
        batch.handles.push_back(cached->server);
        batch.positions.push_back(i);
    }
    std::unordered_map<std::string, HRESULT> failures;
    HRESULT result = Ensure(direct, &failures);
    if (!direct.empty() && SUCCEEDED(result)) {
        ReadBatch device{nullptr, OPC_DS_DEVICE, {}, {}};
        for (size_t k = 0; k < direct.size(); ++k) {
            const auto known = m_known.find(direct[k]);
            if (known == m_known.end()) {
                (*answers)[directPositions[k]].error = failures.at(direct[k]);
                continue;
            }
            device.handles.push_back(known->second.server);
            device.positions.push_back(directPositions[k]);
        }
        result = device.handles.empty() ? S_OK : m_group.Get(device.io);
        if (SUCCEEDED(result) && device.io) result = RunBatch(device, answers);
    } else {
        for (const size_t position : directPositions) (*answers)[position].error = result;
    }
    for (auto& [io, batch] : batches) {
        const HRESULT hr = RunBatch(batch, answers);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT ReadGroup::Write(const std::vector<WriteItem>& items, std::vector<HRESULT>* errors) {
    errors->assign(items.size(), S_OK);
    std::vector<std::string> ids;
    for (const WriteItem& item : items) ids.push_back(item.itemId);
    std::unordered_map<std::string, HRESULT> failures;
    const HRESULT added = Ensure(ids, &failures);
    std::vector<OPCHANDLE> handles;
    std::vector<CVariant> values;
    std::vector<size_t> positions;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto known = m_known.find(items[i].itemId);
        if (known == m_known.end()) {
            (*errors)[i] = FAILED(added) ? added : failures.at(items[i].itemId);
            continue;
        }
        std::optional<VARTYPE> type = known->second.canonical;
        if (items[i].type) type = VarTypeOfName(*items[i].type);
        CVariant value;
        (*errors)[i] = type ? VariantFromJson(items[i].value, *type, &value) : DISP_E_BADVARTYPE;
        if (FAILED((*errors)[i])) continue;
        handles.push_back(known->second.server);
        values.push_back(std::move(value));
        positions.push_back(i);
    }
    if (handles.empty()) return added;
    ComPtr<IOPCSyncIO> io;
    HRESULT hr = m_group.Get(io);
    HRESULT* results = nullptr;
    if (SUCCEEDED(hr)) {
        hr = io->Write(static_cast<DWORD>(handles.size()), handles.data(), values.data(), &results);
    }
    for (size_t k = 0; k < positions.size(); ++k) {
        (*errors)[positions[k]] = FAILED(hr) ? hr : results ? results[k] : E_POINTER;
    }
    CoTaskMemFree(results);
    return FAILED(hr) ? hr : added;
}
