// The process-wide record of out-of-memory results: once one is met, the server reports failed.
#pragma once

#include <new>

#include "platform/win32/types.h"

void NoteOutOfMemory();
LONG OutOfMemoryCount();
// Tests only: forget earlier out-of-memory results.
void ResetOutOfMemoryCount();

// Runs body at an interface boundary: a std::bad_alloc becomes E_OUTOFMEMORY and is noted.
template <typename Body>
HRESULT GuardOutOfMemory(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        NoteOutOfMemory();
        return E_OUTOFMEMORY;
    }
}

// Notes hr when it is E_OUTOFMEMORY and hands it back.
inline HRESULT NoteIfOutOfMemory(HRESULT hr) {
    if (hr == E_OUTOFMEMORY) NoteOutOfMemory();
    return hr;
}
