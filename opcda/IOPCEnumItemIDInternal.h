// IOPCEnumItemIDInternal: the item ID enumerator's private interface.
#pragma once

#include "platform/com/IUnknown.h"
#include "platform/opc/opcda.h"

inline constexpr IID IID_IOPCEnumItemIDInternal =
    com::GuidOf("ABC9E49B-FA91-404E-8B25-74EBC4CAC3E5");

struct IOPCEnumItemIDInternal : IUnknown {
    static constexpr const IID& iid = IID_IOPCEnumItemIDInternal;
    using Base = IUnknown;

    // The browse filter type the enumerator lists by (OPC_LEAF when it was opened over the flat
    // organization, whatever was asked) and whether it selects only alarm sources.
    virtual HRESULT GetBrowseFilter(OPCBROWSETYPE* type, BOOL* alarmSourcesOnly) = 0;

  protected:
    ~IOPCEnumItemIDInternal() = default;
};
