// The host's interface on its DA and AE server objects: which instance and component they use.
#pragma once

#include "host/IServerModule.h"

inline constexpr IID IID_IServerObject = com::GuidOf("773AB228-C70B-4A72-A045-603644B8BF6F");

struct IServerObject : IUnknown {
    static constexpr const IID& iid = IID_IServerObject;
    using Base = IUnknown;

    // Added references to the instance and the component the object holds.
    virtual HRESULT GetServerModule(IServerModule** module) = 0;
    virtual HRESULT GetServerComponent(IServerComponent** component) = 0;

  protected:
    ~IServerObject() = default;
};
