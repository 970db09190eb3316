// The feed's lines: requests read, replies and events written as the gateway expects them.
#include "tools/quorlin-ua-feed/FeedProtocol.h"

#include <gtest/gtest.h>

#include "platform/com/rpc_errors.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opc_errors.h"
#include "platform/opc/opcae.h"

namespace {

using feed::Reply;

TEST(FeedProtocol, RequestsNeedAnIntegerIdAndAnOp) {
    struct Case {
        const char* line;
        bool ok;
        std::int64_t id;
    };
    for (const Case& c : {
             Case{R"({"id":7,"op":"status"})", true, 7},
             Case{R"({"op":"status"})", false, feed::kNoId},
             Case{R"({"id":"7","op":"status"})", false, feed::kNoId},
             Case{R"({"id":1.5,"op":"status"})", false, feed::kNoId},
             Case{R"({"id":8})", false, 8},
             Case{R"({"id":9,"op":3})", false, 9},
             Case{R"([1,2])", false, feed::kNoId},
             Case{"not json", false, feed::kNoId},
         }) {
        feed::Request request;
        std::string problem;
        EXPECT_EQ(feed::ParseRequest(c.line, &request, &problem), c.ok) << c.line;
        EXPECT_EQ(request.id, c.id) << c.line;
    }
}

TEST(FeedProtocol, RepliesCarryTheirFieldsOrTheError) {
    Reply ok(3);
    ok.Raw("revisedRate", "100").Raw("errors", "[" + ok.Result(S_OK) + "]");
    EXPECT_EQ(ok.Text(), R"({"id":3,"ok":true,"revisedRate":100,"errors":[null]})");
    EXPECT_EQ(Reply(4).Text(), R"({"id":4,"ok":true})");
    EXPECT_EQ(Reply::Failure(-1, E_INVALIDARG),
              R"({"id":-1,"ok":false,"error":{"hr":"0x80070057","name":"E_INVALIDARG",)"
              R"("text":"an argument is not valid"}})");
    // A success code other than S_OK is an answer the gateway must see.
    EXPECT_EQ(feed::ResultJson(OPC_S_ALREADYACKED).substr(0, 40),
              R"({"hr":"0x00040200","name":"OPC_S_ALREADY)");
    EXPECT_EQ(feed::ErrorJson(static_cast<HRESULT>(0x80071234)),
              R"x({"hr":"0x80071234","name":"","text":"0x80071234 (Win32 error 4660)"})x");
}

TEST(FeedProtocol, AReplyThatCarriesADisconnectTellsThatTheServerIsLost) {
    Reply perItem(1);
    perItem.Result(OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(perItem.Lost(), S_OK);
    perItem.Result(RPC_E_DISCONNECTED);
    EXPECT_EQ(perItem.Lost(), RPC_E_DISCONNECTED);
    EXPECT_EQ(Reply(2).Fail(RPC_E_SERVER_UNAVAILABLE).Lost(), RPC_E_SERVER_UNAVAILABLE);
    EXPECT_FALSE(feed::IsConnectionLost(E_FAIL));
}

TEST(FeedProtocol, DataEventsCarryFourPositionsPerElementWithTimesFromTheFirstWholeMillisecond) {
    // 2024-01-01T00:00:00.000Z plus 1.5 ms; the next element 0.5 ms before midnight.
    const FILETIME time = UInt64ToFileTime(133485408000000000ull + 15000);
    const FILETIME earlier = UInt64ToFileTime(133485408000000000ull - 5000);
    DataElement level = feed::MakeDataElement(17, CVariant(2.5f), 0xC0, time, S_OK);
    level.typeChanged = true;
    const DataElement mode = feed::MakeDataElement(18, CVariant(short{-3}), 0x40, earlier, S_OK);
    DataElement gone = feed::MakeDataElement(19, CVariant(), 0xC0, FILETIME{}, OPC_E_UNKNOWNITEMID);
    gone.typeChanged = true;
    EXPECT_EQ(feed::DataEventJson({level, mode, gone}),
              R"({"event":"data","time":1704067200001,"items":[17,2.5,192,5000,18,-3,64,-15000,)"
              R"(19,null,0,null],"types":[17,"VT_R4",19,"VT_EMPTY"],)"
              R"("errors":[19,{"hr":"0xC0040007","name":"OPC_E_UNKNOWNITEMID",)"
              R"("text":"no such item in the server's address space"}]})");
    // Before 1970 the base still lies at or before the first element.
    const FILETIME old = UInt64ToFileTime(116444736000000000ull - 15000);
    EXPECT_EQ(feed::DataEventJson({feed::MakeDataElement(1, CVariant(true), 0xC0, old, S_OK)}),
              R"({"event":"data","time":-2,"items":[1,true,192,5000]})");
}

TEST(FeedProtocol, EventsAddTheirTimesAsNumbersAndTheActiveTimeTicks) {
    ReceivedEvent e;
    e.source = "Tank1.Level";
    e.eventType = OPC_CONDITION_EVENT;
    e.time = UInt64ToFileTime(133485408000000000ull);
    e.activeTime = UInt64ToFileTime(133485408000000010ull);
    const std::string line = feed::AeEventJson({e}, true, false);
    EXPECT_EQ(line.substr(0, 64),
              R"({"event":"ae","refresh":true,"lastRefresh":false,"events":[{"sou)");
    EXPECT_NE(line.find(R"("timeMs":1704067200000,"activeTimeMs":1704067200000.001,)"
                        R"("activeTimeTicks":"133485408000000010"}]})"),
              std::string::npos)
        << line;
}

}  // namespace
