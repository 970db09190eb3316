// Connection points: IConnectionPointContainer, IConnectionPoint and their enumerators, through
// which an object calls back the sinks its clients advise.
#pragma once

#include "platform/com/IUnknown.h"

// Declares the contracts for COM events: a client asks a container for the connection point of one
// sink interface, passes its sink to Advise and later ends the connection with Unadvise.
// Enumerators list a container's points or a point's connections. Each interface names its iid and
// Base, which IidOf and ComObject read.
inline constexpr IID IID_IConnectionPointContainer =
    com::GuidOf("B196B284-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IEnumConnectionPoints =
    com::GuidOf("B196B285-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IConnectionPoint = com::GuidOf("B196B286-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IEnumConnections = com::GuidOf("B196B287-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPoint;
// The connection point and its container name each other, so one has to be declared before its
// definition.
struct IConnectionPointContainer;

// One advised sink and its cookie.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

// Next hands out add-referenced sinks (pUnk).
struct IEnumConnections : IUnknown {
    static constexpr const IID& iid = IID_IEnumConnections;
    using Base = IUnknown;

    // In CEnumerator a short batch is still delivered: asking for 5 with 3 left fills 3 entries,
    // sets pcFetched to 3 and returns S_FALSE.
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    // A CEnumerator clone starts at the current position and then moves on its own.
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

  protected:
    ~IEnumConnections() = default;
};
using LPENUMCONNECTIONS = IEnumConnections*;

struct IConnectionPoint : IUnknown {
    static constexpr const IID& iid = IID_IConnectionPoint;
    using Base = IUnknown;

    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The cookie is all that Unadvise accepts, so the caller has to keep it; the sink pointer
    // cannot end the connection.
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

  protected:
    ~IConnectionPoint() = default;
};
using LPCONNECTIONPOINT = IConnectionPoint*;

struct IEnumConnectionPoints : IUnknown {
    static constexpr const IID& iid = IID_IEnumConnectionPoints;
    using Base = IUnknown;

    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

  protected:
    ~IEnumConnectionPoints() = default;
};
using LPENUMCONNECTIONPOINTS = IEnumConnectionPoints*;

struct IConnectionPointContainer : IUnknown {
    static constexpr const IID& iid = IID_IConnectionPointContainer;
    using Base = IUnknown;

    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    // riid names the sink interface the point calls, not an interface wanted on the returned
    // point.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

  protected:
    ~IConnectionPointContainer() = default;
};
using LPCONNECTIONPOINTCONTAINER = IConnectionPointContainer*;
