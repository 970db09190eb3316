// Incoming calls on workers: one client's slow call does not hold up another client, one
// client's calls run in the order it sent them, a client that leaves is released only once its
// call in flight has ended, and a reply too large for one write still goes out.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/IEnumString.h"
#include "platform/com/task_allocator.h"
#include "platform/dbus/BusEndpoint.h"
#include "platform/dbus/bus_names.h"
#include "platform/opc/opcda.h"
#include "tests/dbus/PrivateBus.h"
#include "tests/support/data_callback_defaults.h"
#include "tests/support/wait_until.h"

namespace {

// A sink whose OnCancelComplete(transaction, 0) notes the transaction, and with group 1 blocks
// until Open(). Release notes whether a call was running at that moment.
class GateSink : public DataCallbackDefaults, public IEnumString {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOPCDataCallback)) {
            *ppv = static_cast<IOPCDataCallback*>(this);
        } else if (IsEqualIID(riid, IID_IEnumString)) {
            *ppv = static_cast<IEnumString*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        if (m_inCall) releasedDuringCall = true;
        return --m_refs;  // the test owns the object; it is never deleted here
    }

    HRESULT OnCancelComplete(DWORD transaction, OPCHANDLE group) override {
        m_inCall = true;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            order.push_back(transaction);
            ++entered;
            m_wake.notify_all();
            if (group == 1) m_wake.wait(guard, [this] { return m_open; });
        }
        m_inCall = false;
        return S_OK;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_wake.notify_all();
    }
    std::vector<DWORD> Order() {
        std::lock_guard<std::mutex> guard(m_lock);
        return order;
    }

    // Next hands out celt texts of 1 KiB each: a reply far larger than the socket takes at once.
    // It answers late, so that the server's loop has gone back to waiting when the reply goes.
    HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* fetched) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::u16string text(1024, u'x');
        for (ULONG i = 0; i < celt; ++i) {
            rgelt[i] = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
            std::copy(text.c_str(), text.c_str() + text.size() + 1, rgelt[i]);
        }
        if (fetched) *fetched = celt;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return S_OK; }
    HRESULT Reset() override { return S_OK; }
    HRESULT Clone(IEnumString**) override { return E_NOTIMPL; }

    ULONG Refs() const { return m_refs; }

    std::atomic<int> entered{0};
    std::atomic<bool> releasedDuringCall{false};

  private:
    std::atomic<ULONG> m_refs{1};
    std::atomic<bool> m_inCall{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_open = false;
    std::vector<DWORD> order;
};

// One client connection with a reference on the sink and a proxy of it.
struct Caller {
    Caller(PrivateBus& bus, dbus::BusEndpoint& server, GateSink& sink)
        : connection(sdbus::createSessionBusConnectionWithAddress(bus.Address())) {
        connection->enterEventLoopAsync();
        const std::string path = server.Exports().Export(static_cast<IOPCDataCallback*>(&sink),
                                                         connection->getUniqueName(), nullptr);
        proxy = sdbus::createProxy(*connection, server.Connection().getUniqueName(), path);
    }
    ~Caller() { connection->leaveEventLoop(); }

    // OnCancelComplete sent without waiting; replies counts the answers.
    void Cancel(DWORD transaction, OPCHANDLE group) {
        auto call = proxy->createMethodCall(
            std::string(dbus::kInterfacePrefix) + "IOPCDataCallback", "OnCancelComplete");
        call << static_cast<uint32_t>(transaction) << static_cast<uint32_t>(group);
        proxy->callMethod(
            call, [this](sdbus::MethodReply&, const sdbus::Error* error) { replies += !error; },
            10'000'000);
    }

    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;
    std::atomic<int> replies{0};
};

class CallDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Started());
        server = dbus::BusEndpoint::Connect(bus.Address());
        server->StartLoop();
    }
    void TearDown() override {
        sink.Open();
        server.reset();
    }

    PrivateBus bus;
    GateSink sink, other;
    std::shared_ptr<dbus::BusEndpoint> server;
};

TEST_F(CallDispatchTest, AClientsSlowCallDoesNotHoldUpAnotherClient) {
    Caller slow(bus, *server, sink), other(bus, *server, sink);
    slow.Cancel(1, 1);
    ASSERT_TRUE(WaitUntil([&] { return sink.entered == 1; }));
    other.Cancel(2, 0);
    EXPECT_TRUE(WaitUntil([&] { return other.replies == 1; }));
    EXPECT_EQ(slow.replies, 0);
    sink.Open();
    EXPECT_TRUE(WaitUntil([&] { return slow.replies == 1; }));
}

TEST_F(CallDispatchTest, OneClientsCallsRunInTheOrderItSentThem) {
    Caller caller(bus, *server, sink);
    caller.Cancel(0, 1);  // the rest queue behind it
    for (DWORD i = 1; i < 50; ++i) caller.Cancel(i, 0);
    ASSERT_TRUE(WaitUntil([&] { return sink.entered == 1; }));
    EXPECT_EQ(sink.entered, 1);
    sink.Open();
    ASSERT_TRUE(WaitUntil([&] { return caller.replies == 50; }));
    std::vector<DWORD> expected(50);
    for (DWORD i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(sink.Order(), expected);
}

TEST_F(CallDispatchTest, AClientThatLeavesIsReleasedOnlyOnceItsCallInFlightHasEnded) {
    auto leaving = std::make_unique<Caller>(bus, *server, sink);
    const std::string name = leaving->connection->getUniqueName();
    leaving->Cancel(1, 1);
    ASSERT_TRUE(WaitUntil([&] { return sink.entered == 1; }));
    leaving.reset();

    // Once the daemon no longer knows the name it has told the server, ahead of this client's
    // call (on an object of its own, so that only the leaving client held the sink).
    Caller witness(bus, *server, other);
    auto daemon =
        sdbus::createProxy(*witness.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    ASSERT_TRUE(WaitUntil([&] {
        bool owned = true;
        daemon->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(name)
            .storeResultsTo(owned);
        return !owned;
    }));
    witness.Cancel(2, 0);
    ASSERT_TRUE(WaitUntil([&] { return witness.replies == 1; }));
    EXPECT_FALSE(sink.releasedDuringCall);

    sink.Open();
    EXPECT_TRUE(WaitUntil([&] { return sink.Refs() == 1; }));  // the test's own
    EXPECT_FALSE(sink.releasedDuringCall);
}

TEST_F(CallDispatchTest, AReplyLargerThanTheSocketTakesAtOnceStillGoesOut) {
    auto client = dbus::BusEndpoint::Connect(bus.Address());
    client->StartLoop();
    const std::string path = server->Exports().Export(
        static_cast<IOPCDataCallback*>(&sink), client->Connection().getUniqueName(), nullptr);
    ComPtr<IUnknown> remote = client->Import(server->Connection().getUniqueName(), path,
                                             {IID_IOPCDataCallback, IID_IEnumString});
    ComPtr<IEnumString> texts;
    ASSERT_EQ(remote->QueryInterface(IID_PPV_ARGS(texts.ReleaseAndGetAddressOf())), S_OK);
    constexpr ULONG kCount = 2000;  // 2000 texts of 1 KiB
    std::vector<LPOLESTR> got(kCount);
    ULONG fetched = 0;
    ASSERT_EQ(texts->Next(kCount, got.data(), &fetched), S_OK);
    EXPECT_EQ(fetched, kCount);
    for (LPOLESTR text : got) CoTaskMemFree(text);
}

}  // namespace
