// Class factories and the class-object table: registration states, creation through the table,
// singletons, aggregation and LockServer.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "tests/platform/com/test_interfaces.h"

namespace {

// Exercises the path from a registered factory to a created object: CoRegisterClassObject enters a
// factory under a CLSID, CoCreateInstance finds it and has it make the object, and a cookie names
// the entry until CoRevokeClassObject removes it. The fixture initialises COM, registers on
// request and undoes both. The later tests call the factories directly to check aggregation,
// LockServer and the singleton's one-time creation.
constexpr CLSID kTestClass = com::GuidOf("1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F0");

// Gives a test an initialised thread and a factory that is not registered yet; the test picks the
// registration flags itself.
class ClassObjectTable : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CreateComObject(factory_, CreatorOf<CTestObject>()), S_OK);
    }
    void TearDown() override {
        // A test that revokes the class itself sets cookie_ to 0, which skips a second revoke
        // here. The revoke and the factory's release come before CoUninitialize ends COM on this
        // thread.
        if (cookie_) CoRevokeClassObject(cookie_);
        factory_.Reset();
        CoUninitialize();
    }
    // The cookie goes into the fixture, so TearDown revokes the class even when a failed ASSERT
    // ends the test early.
    HRESULT Register(DWORD flags) {
        return CoRegisterClassObject(kTestClass, factory_->GetUnknown(), CLSCTX_LOCAL_SERVER, flags,
                                     &cookie_);
    }
    static HRESULT Create(ComPtr<ITestOther>& out) {
        return CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestOther,
                                reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
    }

    ComPtr<ClassFactory> factory_;
    DWORD cookie_ = 0;
};

TEST_F(ClassObjectTable, SuspendedRegistrationBecomesAvailableOnResumeOnly) {
    ASSERT_EQ(Register(REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED), S_OK);
    EXPECT_NE(cookie_, 0u);
    ComPtr<ITestOther> object;
    // The class is known but not yet available, hence CO_E_SERVER_STOPPING and not
    // REGDB_E_CLASSNOTREG.
    EXPECT_EQ(Create(object), CO_E_SERVER_STOPPING);
    ASSERT_EQ(CoResumeClassObjects(), S_OK);
    ASSERT_EQ(Create(object), S_OK);
    object->Ping();
    ComPtr<ITestOther> second;
    EXPECT_EQ(Create(second), S_OK);
    EXPECT_NE(object.Get(), second.Get());  // an ordinary factory makes one object per request
}

TEST_F(ClassObjectTable, SuspendStopsCreationAndRevokeUnregisters) {
    ASSERT_EQ(Register(REGCLS_MULTIPLEUSE), S_OK);
    ComPtr<ITestOther> object;
    ASSERT_EQ(Create(object), S_OK);
    ASSERT_EQ(CoSuspendClassObjects(), S_OK);
    // Suspension keeps the entry in the table; the error changes to REGDB_E_CLASSNOTREG only after
    // the revoke.
    EXPECT_EQ(Create(object), CO_E_SERVER_STOPPING);
    ASSERT_EQ(CoRevokeClassObject(cookie_), S_OK);
    EXPECT_EQ(Create(object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRevokeClassObject(cookie_), CO_E_OBJNOTREG);
    cookie_ = 0;
}

TEST_F(ClassObjectTable, UnknownClassAndOtherContextAreNotRegistered) {
    ASSERT_EQ(Register(REGCLS_MULTIPLEUSE), S_OK);
    void* p = nullptr;
    // Differs from kTestClass in the last digit alone, so a lookup that compared only part of the
    // GUID would find the wrong class.
    constexpr CLSID other = com::GuidOf("1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F1");
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    // The class is registered for CLSCTX_LOCAL_SERVER, so a request for the in-process context
    // misses it although the CLSID matches.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
}

TEST_F(ClassObjectTable, SecondRegistrationOfTheSameClassIsRefused) {
    ASSERT_EQ(Register(REGCLS_MULTIPLEUSE), S_OK);
    // Kept apart from cookie_, which must go on naming the first registration for TearDown.
    DWORD second = 0;
    EXPECT_EQ(CoRegisterClassObject(kTestClass, factory_->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &second),
              CO_E_OBJISREG);
}

TEST_F(ClassObjectTable, RevokeReleasesTheClassObject) {
    ASSERT_EQ(Register(REGCLS_MULTIPLEUSE), S_OK);
    ClassFactory* raw = factory_.Get();
    // AddRef followed by Release leaves the count as it was and reads it through Release's return
    // value: 2 + 1 - 1 = 2 here, and 1 after the revoke.
    raw->AddRef();
    EXPECT_EQ(raw->Release(), 2u);  // ours and the table's
    ASSERT_EQ(CoRevokeClassObject(cookie_), S_OK);
    cookie_ = 0;
    raw->AddRef();
    EXPECT_EQ(raw->Release(), 1u);
}

// Uses no fixture, because its SetUp would initialise the thread. The result also depends on
// earlier tests having balanced their calls on this thread.
TEST(ClassObjects, NeedCoInitialize) {
    ComPtr<ClassFactory> factory;
    ASSERT_EQ(CreateComObject(factory, CreatorOf<CTestObject>()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(kTestClass, factory->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
}

TEST(ClassFactory, RefusesAggregation) {
    ComPtr<ClassFactory> factory;
    ASSERT_EQ(CreateComObject(factory, CreatorOf<CTestObject>()), S_OK);
    ComPtr<CTestObject> outer;
    ASSERT_EQ(CreateComObject(outer), S_OK);
    // Starts non-null so that the refusal is seen to clear it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer->GetUnknown(), IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    ComPtr<SingletonClassFactory> singleton;
    ASSERT_EQ(CreateComObject(singleton, CreatorOf<CTestObject>()), S_OK);
    EXPECT_EQ(singleton->CreateInstance(outer->GetUnknown(), IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
}

TEST(ClassFactory, LockServerGoesToTheHostHandler) {
    int count = 0;
    // The handler holds a reference to the local count, so it has to be removed before the test
    // returns.
    SetLockServerHandler([&](BOOL lock) { count += lock ? 1 : -1; });
    ComPtr<ClassFactory> factory;
    ASSERT_EQ(CreateComObject(factory, CreatorOf<CTestObject>()), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(count, 1);
    SetLockServerHandler(nullptr);
    // With no handler set LockServer still succeeds, and count stays at 1.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(count, 1);
}

// The latch releases eight threads at once on a factory that has made nothing yet, and made counts
// how often the creator runs. It must be 1 however the threads interleave.
TEST(ClassFactory, SingletonMakesOneObjectUnderConcurrentFirstRequests) {
    std::atomic<int> made{0};
    ComPtr<SingletonClassFactory> factory;
    ASSERT_EQ(CreateComObject(factory,
                              [&](REFIID riid, void** ppv) {
                                  ++made;
                                  // Lets other threads run in the middle of the creation, which is
                                  // when a second creation could slip in.
                                  std::this_thread::yield();
                                  return CreateComObject<CTestObject>(riid, ppv);
                              }),
              S_OK);
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock.
    std::vector<IUnknown*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&got[i]));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(made, 1);
    // A failed request shows up here as a null entry. Each successful one received its own
    // reference, so each is released although all name one object.
    for (IUnknown* p : got) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, got[0]);
        p->Release();
    }
}

TEST(ClassFactory, SingletonRetriesAfterAFailedFirstCreation) {
    int calls = 0;
    ComPtr<SingletonClassFactory> factory;
    ASSERT_EQ(CreateComObject(factory,
                              [&](REFIID riid, void** ppv) {
                                  // The first request fails and the second succeeds, so the
                                  // factory must not keep the failure as its lasting result.
                                  if (++calls == 1) return E_OUTOFMEMORY;
                                  return CreateComObject<CTestObject>(riid, ppv);
                              }),
              S_OK);
    void* p = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestOther, &p), E_OUTOFMEMORY);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestOther, &p), S_OK);
    // p holds an ITestOther pointer, so the cast has to name that interface; another base of the
    // object may sit at a different address.
    static_cast<ITestOther*>(p)->Release();
}

}  // namespace
