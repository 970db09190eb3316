// IChannelReader: how a channel has its tags read once per cycle.
#pragma once

#include "platform/win32/types.h"

class COPCTag;

// A channel owns one reader for its whole life and calls it under the channel lock only, so a
// reader needs no lock of its own against its channel. The reader stores what it reads through
// COPCTag::SetValueFromDevice (or UpdateCache).
class IChannelReader {
  public:
    virtual ~IChannelReader() = default;
    // The full current list of (tag, key) pairs, sent whenever it changed (or on a refresh). The
    // arrays are only valid during the call; the channel holds a reference on every tag.
    virtual HRESULT SetTagList(ULONG count, COPCTag* const* tags, const DWORD* keys) = 0;
    // Reads every pair of the last list and stores the results in the tags.
    virtual HRESULT Scan() = 0;
    // The channel is closing: drop every reference to tags and devices.
    virtual void Detach() = 0;
};
