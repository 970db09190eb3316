// ComObject: QueryInterface tables, identity, reference counting and creation.
#include <gtest/gtest.h>

#include "platform/com/IClassFactory.h"
#include "tests/platform/com/test_interfaces.h"

namespace {

// Follows a ComObject from creation to destruction: CreateComObject builds it, QueryInterface
// answers for its listed interfaces and their bases, and the last Release destroys it. Two small
// classes fail, one in FinalConstruct and one in the constructor, to trace how the error reaches
// the caller. Static live counters make destruction visible.
TEST(ComObject, AnswersListedAndBaseInterfacesWithOneIdentity) {
    ComPtr<CTestObject> object;
    ASSERT_EQ(CreateComObject(object), S_OK);
    ComPtr<ITestBase> base;
    ComPtr<ITestOther> other;
    ASSERT_EQ(object.As(base), S_OK);
    ASSERT_EQ(object.As(other), S_OK);
    EXPECT_EQ(base->BaseValue(), 1);
    ComPtr<IUnknown> unknownFromBase, unknownFromOther;
    ASSERT_EQ(base.As(unknownFromBase), S_OK);
    ASSERT_EQ(other.As(unknownFromOther), S_OK);
    // COM identity requires one IUnknown pointer per object, whichever interface is asked,
    // although ITestBase and ITestOther belong to separate bases.
    EXPECT_EQ(unknownFromBase.Get(), unknownFromOther.Get());
    ComPtr<ITestDerived> derived;
    // ITestOther is not related to ITestDerived by inheritance, so the object has to find the
    // interface by its IID.
    ASSERT_EQ(other->QueryInterface(IID_PPV_ARGS(derived.ReleaseAndGetAddressOf())), S_OK);
    EXPECT_EQ(derived->DerivedValue(), 2);
}

TEST(ComObject, RefusesOtherInterfacesAndNullsTheOutParameter) {
    ComPtr<CTestObject> object;
    ASSERT_EQ(CreateComObject(object), S_OK);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_ITestBase, nullptr), E_POINTER);
}

TEST(ComObject, LastReleaseDestroysTheObject) {
    int before = CTestObject::live;
    ComPtr<ITestOther> other;
    {
        ComPtr<CTestObject> object;
        ASSERT_EQ(CreateComObject(object), S_OK);
        EXPECT_EQ(CTestObject::live, before + 1);
        // other takes its own reference, which keeps the object alive when the inner scope ends.
        other = object;
    }
    EXPECT_EQ(CTestObject::live, before + 1);
    other.Reset();
    EXPECT_EQ(CTestObject::live, before);
}

class CFailingConstruct : public ComObject<CFailingConstruct, ITestOther> {
  public:
    static inline int live = 0;
    CFailingConstruct() { ++live; }
    ~CFailingConstruct() override { --live; }
    // Runs after the constructor has raised live to 1, so a live count of 0 afterwards proves that
    // the destructor ran.
    HRESULT FinalConstruct() { return E_ACCESSDENIED; }
    void Ping() override {}
};

TEST(ComObject, FailedFinalConstructDestroysTheObjectAndReturnsItsError) {
    ComPtr<CFailingConstruct> object;
    EXPECT_EQ(CreateComObject(object), E_ACCESSDENIED);
    EXPECT_FALSE(object);
    EXPECT_EQ(CFailingConstruct::live, 0);
}

class CThrowingConstruct : public ComObject<CThrowingConstruct, ITestOther> {
  public:
    // Throws before the object is complete, so there is nothing to release; CreateComObject has to
    // turn the exception into an HRESULT.
    CThrowingConstruct() { throw std::bad_alloc(); }
    void Ping() override {}
};

TEST(ComObject, AllocationFailureInTheConstructorIsOutOfMemory) {
    void* p = nullptr;
    EXPECT_EQ(CreateComObject<CThrowingConstruct>(IID_ITestOther, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
}

}  // namespace
