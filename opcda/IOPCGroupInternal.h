// IOPCGroupInternal: the group's private interface, through which the server's own code finds
// the group object behind an interface pointer a client hands back.
#pragma once

#include "platform/com/IUnknown.h"

class COPCGroup;

inline constexpr IID IID_IOPCGroupInternal = com::GuidOf("8609F95E-A070-43E4-9833-19AE6F85CB86");

struct IOPCGroupInternal : IUnknown {
    static constexpr const IID& iid = IID_IOPCGroupInternal;
    using Base = IUnknown;

    // The group object itself, not add-referenced (the caller holds the interface).
    virtual COPCGroup* GetGroupObject() = 0;

  protected:
    ~IOPCGroupInternal() = default;
};
