// WatchedItem: a client item of the watch tool; prints each change of its tag's value.
#pragma once

#include <mutex>
#include <string>

#include "engine/tags/IOPCTagClient.h"

class WatchedItem final : public IOPCTagClient {
public:
    WatchedItem(std::string itemId, DWORD rate) : m_itemId(std::move(itemId)), m_rate(rate) {}

    DWORD GetUpdateRate() override { return m_rate; }
    bool IsForeground() override { return true; }
    bool IsBackground() override { return false; }
    void DeliverValue(HRESULT result, const FILETIME& updateTime, const FILETIME& valueTime,
                      WORD quality, const VARIANT& value) override;
    void OnTagChanged() override {}

private:
    const std::string m_itemId;
    const DWORD m_rate;
    std::mutex m_lock;  // guards the last line printed
    std::string m_lastLine;
};
