// The process class-object table: registration (suspended, multiple use), resume, suspend and
// revoke, and object creation in this process through the registered class objects.
#pragma once

#include "platform/com/IClassFactory.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;

constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FB);
constexpr HRESULT CO_E_OBJISREG = static_cast<HRESULT>(0x800401FC);

// Opaque on Linux: only null (this machine) is accepted.
struct COSERVERINFO;

// Enters pUnk (add-referenced) for rclsid; the cookie revokes it. With REGCLS_SUSPENDED the
// class stays unavailable until CoResumeClassObjects. REGCLS_SINGLEUSE hands the class object
// out once. Needs COM initialised on some thread (CO_E_NOTINITIALIZED otherwise).
// Differs from Windows: a second live registration of the same CLSID is refused with
// CO_E_OBJISREG instead of shadowing the first.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister);
// Makes every suspended registration available.
HRESULT CoResumeClassObjects();
// Makes every registration unavailable until the next resume (the idle-shutdown step).
HRESULT CoSuspendClassObjects();
// Removes a registration and releases its class object; CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD dwRegister);

// The class object of rclsid from this process's table, for a context that overlaps the
// registered one. Unregistered or revoked: REGDB_E_CLASSNOTREG. Registered but suspended (not yet
// resumed, or suspended for shutdown): CO_E_SERVER_STOPPING. pServerInfo must be null.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo,
                         REFIID riid, void** ppv);
// CoGetClassObject for IClassFactory, then CreateInstance.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv);
