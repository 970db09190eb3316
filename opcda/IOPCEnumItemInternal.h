// IOPCEnumItemInternal: the item enumerator's private interface.
#pragma once

#include "platform/com/IUnknown.h"

inline constexpr IID IID_IOPCEnumItemInternal = com::GuidOf("9DDAD3EE-3D37-449E-8A53-82A1918BBB4B");

struct IOPCEnumItemInternal : IUnknown {
    static constexpr const IID& iid = IID_IOPCEnumItemInternal;
    using Base = IUnknown;

    // How many items the enumerator lists, whatever its position.
    virtual ULONG GetItemCount() = 0;

  protected:
    ~IOPCEnumItemInternal() = default;
};
