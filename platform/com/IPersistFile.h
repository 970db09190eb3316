// IPersist and IPersistFile: an object that loads itself from a named file.
#pragma once

#include "platform/com/IUnknown.h"

inline constexpr IID IID_IPersist = com::GuidOf("0000010C-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersistFile = com::GuidOf("0000010B-0000-0000-C000-000000000046");

// Storage modes of Load (STGM_*); 0 is a plain read.
constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;

struct IPersist : IUnknown {
    static constexpr const IID& iid = IID_IPersist;
    using Base = IUnknown;

    virtual HRESULT GetClassID(CLSID* pClassID) = 0;

  protected:
    ~IPersist() = default;
};

struct IPersistFile : IPersist {
    static constexpr const IID& iid = IID_IPersistFile;
    using Base = IPersist;

    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
    // The name is allocated with CoTaskMemAlloc.
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;

  protected:
    ~IPersistFile() = default;
};
using LPPERSISTFILE = IPersistFile*;
