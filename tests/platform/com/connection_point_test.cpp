// Connection points: advise, unadvise, sink iteration and the container helpers.
#include <gtest/gtest.h>

#include "platform/com/CConnectionPoint.h"
#include "tests/platform/com/test_interfaces.h"

namespace {

// A container with one connection point for ITestOther sinks.
class CTestContainer : public ComObject<CTestContainer, IConnectionPointContainer> {
  public:
    // Lets a test see when the container itself is destroyed, as the last test does.
    static inline int live = 0;
    CTestContainer() { ++live; }
    ~CTestContainer() override { --live; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        // Lists the embedded point itself, so enumeration and FindConnectionPoint give the same
        // pointer.
        return com::EnumConnectionPointsOf({&point}, ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        return com::FindConnectionPointIn({&point}, riid, ppCP);
    }
    // The point is a member of the container and gets this as its owner, so a reference to the
    // point has to keep the whole container alive. The 2 is the advise limit: a third Advise
    // returns CONNECT_E_ADVISELIMIT.
    CConnectionPointFor<ITestOther> point{this, 2};
};

// Starts a test with a fresh container, its ITestOther point fetched through the COM lookup, and
// two sinks that are not advised yet.
class ConnectionPointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CreateComObject(container_), S_OK);
        ASSERT_EQ(container_->FindConnectionPoint(IID_ITestOther, point_.ReleaseAndGetAddressOf()),
                  S_OK);
        ASSERT_EQ(CreateComObject(sinkA_), S_OK);
        ASSERT_EQ(CreateComObject(sinkB_), S_OK);
    }
    ComPtr<CTestContainer> container_;
    // Refers to the same object as container_->point, so tests can advise through the COM
    // interface and iterate through the typed member.
    ComPtr<IConnectionPoint> point_;
    ComPtr<CTestObject> sinkA_, sinkB_;
};

TEST_F(ConnectionPointTest, AdvisedSinksAreCalledUntilUnadvised) {
    DWORD a = 0, b = 0;
    ASSERT_EQ(point_->Advise(sinkA_->GetUnknown(), &a), S_OK);
    ASSERT_EQ(point_->Advise(sinkB_->GetUnknown(), &b), S_OK);
    // Cookies are nonzero and differ between connections, so a caller can use 0 for "not
    // connected".
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    for (auto& sink : container_->point.TypedSinks()) sink->Ping();
    EXPECT_EQ(sinkA_->pings, 1);
    EXPECT_EQ(sinkB_->pings, 1);
    ASSERT_EQ(point_->Unadvise(a), S_OK);
    // The second round reaches sink B alone, so the ping counts end at 1 for A and 2 for B.
    for (auto& sink : container_->point.TypedSinks()) sink->Ping();
    EXPECT_EQ(sinkA_->pings, 1);
    EXPECT_EQ(sinkB_->pings, 2);
    // A used cookie is refused, and the connection under b is untouched.
    EXPECT_EQ(point_->Unadvise(a), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(container_->point.TypedSink(b));
    EXPECT_FALSE(container_->point.TypedSink(a));
}

TEST_F(ConnectionPointTest, UnadviseReleasesTheSink) {
    DWORD cookie = 0;
    ASSERT_EQ(point_->Advise(sinkA_->GetUnknown(), &cookie), S_OK);
    // AddRef and Release together read the count without changing it. Comparing with held - 1
    // shows that exactly one reference was dropped, whatever else holds the sink.
    sinkA_->AddRef();
    ULONG held = sinkA_->Release();
    ASSERT_EQ(point_->Unadvise(cookie), S_OK);
    sinkA_->AddRef();
    EXPECT_EQ(sinkA_->Release(), held - 1);
}

TEST_F(ConnectionPointTest, SinkWithoutTheInterfaceCannotConnect) {
    // A second container serves as a valid COM object that lacks ITestOther, the interface Advise
    // needs from a sink.
    ComPtr<CTestContainer> notASink;
    ASSERT_EQ(CreateComObject(notASink), S_OK);
    // Starts at 5 so that the failed Advise is seen to reset it to 0.
    DWORD cookie = 5;
    EXPECT_EQ(point_->Advise(notASink->GetUnknown(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
}

TEST_F(ConnectionPointTest, AdviseLimitIsKept) {
    DWORD cookie;
    ASSERT_EQ(point_->Advise(sinkA_->GetUnknown(), &cookie), S_OK);
    ASSERT_EQ(point_->Advise(sinkB_->GetUnknown(), &cookie), S_OK);
    // The limit counts connections and not distinct sinks, so it does not help that sink A is
    // already connected.
    EXPECT_EQ(point_->Advise(sinkA_->GetUnknown(), &cookie), CONNECT_E_ADVISELIMIT);
}

TEST_F(ConnectionPointTest, ContainerFindsOnlyItsSinkInterface) {
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(container_->FindConnectionPoint(IID_ITestBase, other.ReleaseAndGetAddressOf()),
              CONNECT_E_NOCONNECTION);
    IID iid;
    ASSERT_EQ(point_->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_ITestOther));
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container_->EnumConnectionPoints(points.ReleaseAndGetAddressOf()), S_OK);
    IConnectionPoint* found = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(points->Next(1, &found, &fetched), S_OK);
    EXPECT_EQ(found, point_.Get());
    // Next handed out a reference of its own, separate from the one in point_.
    found->Release();
}

TEST_F(ConnectionPointTest, EnumConnectionsListsCookiesAndSinks) {
    DWORD a, b;
    point_->Advise(sinkA_->GetUnknown(), &a);
    point_->Advise(sinkB_->GetUnknown(), &b);
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(point_->EnumConnections(connections.ReleaseAndGetAddressOf()), S_OK);
    CONNECTDATA data[3];
    ULONG fetched = 0;
    // Three are asked for and two exist, so the result is S_FALSE, yet both entries are filled in,
    // in the order they were advised.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, a);
    EXPECT_EQ(data[1].dwCookie, b);
    // Each entry carries a sink reference that the caller has to release.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
}

TEST_F(ConnectionPointTest, HeldConnectionPointKeepsTheContainerAlive) {
    int before = CTestContainer::live;
    ComPtr<IConnectionPointContainer> back;
    // The fixture gives up its reference to the container, and point_ alone must now hold it.
    container_.Reset();
    EXPECT_EQ(CTestContainer::live, before);
    ASSERT_EQ(point_->GetConnectionPointContainer(back.ReleaseAndGetAddressOf()), S_OK);
    // back added another container reference, so both it and point_ have to go before live drops
    // by one.
    back.Reset();
    point_.Reset();
    EXPECT_EQ(CTestContainer::live, before - 1);
}

}  // namespace
