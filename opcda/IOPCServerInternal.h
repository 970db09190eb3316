// IOPCServerInternal: the DA server object's private interface.
#pragma once

#include "platform/com/IUnknown.h"
#include "platform/opc/opcda.h"

inline constexpr IID IID_IOPCServerInternal = com::GuidOf("6AF21B13-97D7-4485-B359-A1B7D8B93738");

struct IOPCServerInternal : IUnknown {
    static constexpr const IID& iid = IID_IOPCServerInternal;
    using Base = IUnknown;

    // Chooses how QueryOrganization describes the address space and how browsing lists it
    // (OPC_NS_HIERARCHIAL, the default, or OPC_NS_FLAT: every leaf by its full item ID); the
    // browse position goes back to the root. E_INVALIDARG for another value.
    virtual HRESULT SetOrganization(OPCNAMESPACETYPE organization) = 0;

  protected:
    ~IOPCServerInternal() = default;
};
