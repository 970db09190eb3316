// COPCEnumItem: the enumerator of a group's items (IOPCItemMgt::CreateEnumerator).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcda/COPCItem.h"
#include "opcda/IOPCEnumItemInternal.h"
#include "platform/com/ComObject.h"
#include "platform/opc/opcda.h"

struct IServerModule;

// Lists the items as they were when the enumerator was made; clones share that list.
// Lock: m_lock guards the position.
class COPCEnumItem : public ComObject<COPCEnumItem, IEnumOPCItemAttributes, IOPCEnumItemInternal> {
  public:
    // What the enumerator keeps of one item.
    struct Entry {
        std::u16string accessPath;
        std::u16string itemId;
        BOOL active;
        OPCHANDLE client;
        OPCHANDLE server;
        DWORD rights;
        VARTYPE requested;
        VARTYPE canonical;
        bool analog;
        double euLow;
        double euHigh;
    };
    using List = std::shared_ptr<const std::vector<Entry>>;

    // Hands out the enumerator's interface riid through ppv. Throws std::bad_alloc.
    static HRESULT Create(IServerModule* module, const std::vector<ComPtr<COPCItem>>& items,
                          REFIID riid, void** ppv);

    COPCEnumItem(IServerModule* module, List items, size_t position);

    // --- IEnumOPCItemAttributes ---
    HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) override;

    // --- IOPCEnumItemInternal ---
    ULONG GetItemCount() override { return static_cast<ULONG>(m_items->size()); }

  private:
    void Count(DWORD counter);

    const ComPtr<IServerModule> m_module;
    const List m_items;
    std::mutex m_lock;
    size_t m_position;
};
