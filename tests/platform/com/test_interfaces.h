// Small interfaces and objects shared by the COM runtime tests.
#pragma once

#include <atomic>

#include "platform/com/ComObject.h"

// Supplies the COM tests with three small interfaces and one object that implements them. Each
// interface names its IID and its parent, and CTestObject lists only ITestDerived and ITestOther,
// leaving ITestBase to be reached as a parent.
inline constexpr IID IID_ITestBase = com::GuidOf("6A1C0F10-3B2D-4E5F-8A9B-0C1D2E3F4A50");
inline constexpr IID IID_ITestDerived = com::GuidOf("6A1C0F10-3B2D-4E5F-8A9B-0C1D2E3F4A51");
inline constexpr IID IID_ITestOther = com::GuidOf("6A1C0F10-3B2D-4E5F-8A9B-0C1D2E3F4A52");

struct ITestBase : IUnknown {
    static constexpr const IID& iid = IID_ITestBase;
    using Base = IUnknown;
    virtual int BaseValue() = 0;

  protected:
    // Protected and non-virtual, so an interface pointer can be released but not deleted, and no
    // destructor slot enters the vtable.
    ~ITestBase() = default;
};

struct ITestDerived : ITestBase {
    static constexpr const IID& iid = IID_ITestDerived;
    using Base = ITestBase;
    virtual int DerivedValue() = 0;

  protected:
    ~ITestDerived() = default;
};

struct ITestOther : IUnknown {
    static constexpr const IID& iid = IID_ITestOther;
    using Base = IUnknown;
    virtual void Ping() = 0;

  protected:
    ~ITestOther() = default;
};

// Counts its live instances so tests can see destruction.
class CTestObject : public ComObject<CTestObject, ITestDerived, ITestOther> {
  public:
    // Atomic, as objects may be created on several threads.
    static inline std::atomic<int> live{0};
    CTestObject() { ++live; }
    ~CTestObject() override { --live; }
    int BaseValue() override { return 1; }
    int DerivedValue() override { return 2; }
    void Ping() override { ++pings; }
    // A plain int, so concurrent Ping calls on one object would race.
    int pings = 0;
};
