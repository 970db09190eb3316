// IOPCTagClient: what a tag asks of and hands to the client items registered with it.
#pragma once

#include "platform/oleaut/variant.h"

// Implemented by the OPC DA item (and by the server's internal items). The tag keeps plain
// pointers: an item registers with COPCTag::AddItem and must call RemoveItem for every key it
// registered before it goes away. RemoveItem takes the tag's item lock, under which the tag makes
// every call below, so once it returns no call is under way or can follow.
//
// DeliverValue and OnTagChanged run under the tag's item lock, on the tag engine's threads (and,
// for a deleted leaf, under the address-space tree lock): they must not call back into the
// address space or the scanner, and should only take the item's own locks.
class IOPCTagClient {
  public:
    // Fixed answers: the item's update rate in ms, and whether it counts as a foreground or a
    // background client (for the tag statistics).
    virtual DWORD GetUpdateRate() = 0;
    virtual bool IsForeground() = 0;
    virtual bool IsBackground() = 0;

    // A new value of the key the item registered for, handed on before the tag writes its own
    // cache. value is only valid during the call.
    virtual void DeliverValue(HRESULT result, const FILETIME& updateTime, const FILETIME& valueTime,
                              WORD quality, const VARIANT& value) = 0;
    // The server reports a change of the tag to its items (COPCTag::NotifyItems).
    virtual void OnTagChanged() = 0;

  protected:
    ~IOPCTagClient() = default;
};
