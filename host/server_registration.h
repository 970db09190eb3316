// The HKEY_CLASSES_ROOT entries of BrevaneQuorlinRun: written by -RegServer, removed by
// -UnregServer.
#pragma once

#include <string>

#include "platform/win32/types.h"

// modulePath is the executable's full path (LocalServer32 gets it in double quotes). Each
// returns the first failing result as an HRESULT, else S_OK; on failure the store's own
// explanation, if any, and the error in words are printed on stderr. Each runs as one
// transaction of the registry store: programs registering at once take turns, and a failure
// leaves the store as it was.
//
// Writing: the AppID entries, then the DA, AE and administration classes, then the type
// library. Removing: the three classes, the type library, then the AppID entries. Keys marked
// force-remove are deleted whole before they are written and when removed; the shared keys
// "CLSID", "AppID" and "TypeLib" are never removed; other keys go when nothing is left below
// them.
HRESULT RegisterServer(const std::u16string& modulePath);
HRESULT UnregisterServer(const std::u16string& modulePath);
