// Class factories for ordinary classes (one new object per request) and singletons (one object,
// made on the first request, handed to every later one).
#pragma once

#include <functional>
#include <mutex>

#include "platform/com/ComObject.h"
#include "platform/com/IClassFactory.h"

// Makes one object and hands out its interface riid (the creator's reference is dropped).
using ComCreator = std::function<HRESULT(REFIID riid, void** ppvObject)>;

// What LockServer does: the host counts TRUE and FALSE calls in its module lock count.
// Without a handler LockServer only answers S_OK. Set it before class objects are registered.
void SetLockServerHandler(std::function<void(BOOL fLock)> handler);

namespace com {
void CallLockServerHandler(BOOL fLock);
}

// A new object per CreateInstance. Aggregation is refused with CLASS_E_NOAGGREGATION.
class ClassFactory : public ComObject<ClassFactory, IClassFactory> {
  public:
    explicit ClassFactory(ComCreator creator) : creator_(std::move(creator)) {}

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

  private:
    const ComCreator creator_;
};

// One object for the whole process: the first CreateInstance makes it under the factory's lock,
// so simultaneous first requests get the same object; the factory keeps a reference until it is
// destroyed (so an object that counts itself in the module lock count keeps the process alive as
// long as the factory lives). A failed first creation is not remembered: the next request tries
// again.
class SingletonClassFactory : public ComObject<SingletonClassFactory, IClassFactory> {
  public:
    explicit SingletonClassFactory(ComCreator creator) : creator_(std::move(creator)) {}

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

  private:
    const ComCreator creator_;
    std::mutex lock_;  // guards instance_
    ComPtr<IUnknown> instance_;
};

// A creator that makes a T (a ComObject with a default constructor) per call.
template <class T>
ComCreator CreatorOf() {
    return [](REFIID riid, void** ppv) { return CreateComObject<T>(riid, ppv); };
}
