// The class table: the DA server, AE server and administration classes and their class objects.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/IClassFactory.h"

// Registers the three class objects for local-server, multiple-use and suspended registration
// (in this order) and revokes them again. Not thread-safe: the entry point owns it.
class ClassObjects {
  public:
    ClassObjects();
    ~ClassObjects();
    ClassObjects(const ClassObjects&) = delete;
    ClassObjects& operator=(const ClassObjects&) = delete;

    // S_OK when at least one was registered, S_FALSE when none was.
    HRESULT RegisterAll();
    // Why the first class that did not register failed; S_OK when every class registered.
    HRESULT FirstFailure() const { return m_firstFailure; }
    // Revokes every registered class object; the first failure, else S_OK.
    HRESULT RevokeAll();

  private:
    struct Entry {
        const CLSID* clsid;
        ComPtr<IClassFactory> factory;
        DWORD cookie = 0;
        bool registered = false;
    };
    Entry m_entries[3];
    HRESULT m_firstFailure = S_OK;
};
