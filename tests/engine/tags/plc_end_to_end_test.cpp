// End to end over a pseudo-terminal: configured tags polled from the PLC simulator through the
// scanner, its channels and the PLC read and write operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/ConfigurationDatabase.h"
#include "engine/tags/COPCChannel.h"
#include "engine/tags/PlcDeviceLayer.h"
#include "platform/opc/opcda.h"
#include "platform/win32/codepage.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/tag_doubles.h"
#include "tests/support/wait_until.h"
#include "tools/quorlin-plcsim/PlcSimulator.h"

namespace {

using std::chrono::seconds;

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The simulator on a fresh pty, the scanner on the real clock (the serial line's waits are real
// time) with the PLC device layer, and a configuration loaded into its address space.
class PlcEndToEnd : public ::testing::Test {
  protected:
    void StartSimulator(BYTE station, DWORD baud) {
        plcsim::Options options;
        options.stations = {station};
        options.baudRate = baud;
        sim = std::make_unique<plcsim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim->OpenPseudoTerminal(&ptyPath, &error)) << error;
        sim->Start();
    }

    void Load(const std::u16string& path) {
        ASSERT_EQ(ConfigurationDatabase::CreateAndLoad(path, false, false, database), S_OK);
        ASSERT_TRUE(general.Start(2));
        ASSERT_TRUE(da.Start(2));
        layer = std::make_unique<PlcDeviceLayer>(std::make_shared<PortRegistry>(),
                                                 PlcDeviceLayer::PoolRunner(&general));
        ASSERT_EQ(CreateComObject(scanner), S_OK);
        ASSERT_EQ(scanner->Initialize(ServerSettings{},
                                      {database->GetAddressSpace(), &general, &da, layer.get()}),
                  S_OK);
        scanner->Start();
    }

    void TearDown() override {
        for (auto& [tag, item] : subscriptions) tag->RemoveItem(item.get(), 0);
        subscriptions.clear();
        if (scanner) {
            scanner->Stop();
            scanner->Shutdown();
        }
        general.Stop();
        da.Stop();
        if (sim) sim->Stop();
    }

    ComPtr<COPCTag> Subscribe(std::u16string_view itemId, DWORD rate, FakeItem** item) {
        ComPtr<COPCTag> tag;
        EXPECT_EQ(scanner->RequestTag(u"", itemId, tag), S_OK);
        if (!tag) return tag;
        subscriptions.emplace_back(tag, std::make_unique<FakeItem>(rate));
        *item = subscriptions.back().second.get();
        EXPECT_EQ(tag->AddItem(*item, 0), S_OK);
        return tag;
    }

    static bool ReadsGood(FakeItem* item) {
        return item->Count() > 0 && item->Last().quality == OPC_QUALITY_GOOD;
    }

    RegistrySandbox registry;
    std::unique_ptr<plcsim::Simulator> sim;
    std::string ptyPath;
    ComPtr<ConfigurationDatabase> database;
    TaskScheduler general, da;
    std::unique_ptr<PlcDeviceLayer> layer;
    ComPtr<COPCScanner> scanner;
    std::vector<std::pair<ComPtr<COPCTag>, std::unique_ptr<FakeItem>>> subscriptions;
};

const std::u16string kSample = Wide(QUORLIN_SOURCE_DIR "/examples/quorlin.txt");

TEST_F(PlcEndToEnd, SampleTagsArePolledAtTheirRatesIntoTheCacheAndWritesReachThePlc) {
    StartSimulator(5, 19200);  // Line2 (COM2:) answers as station 5 at 19200 baud
    RegistrySandbox::SetText(u"COM2:", Wide(ptyPath), REG_SZ, u"SerialPorts");
    sim->Memory().Set(1, 301, 250);     // Tank1.Temperature, raw tenths with an offset
    sim->Memory().Set(0, 40, 1);        // Tank1.PumpOn
    sim->Memory().Set(1, 400, 0x5678);  // TotalCount, low word first
    sim->Memory().Set(1, 401, 0x0001);
    Load(kSample);

    FakeItem *temperature, *pump, *total;
    ComPtr<COPCTag> temperatureTag =
        Subscribe(u"Line2.Station.Process.Tank1.Temperature", 100, &temperature);
    Subscribe(u"Line2.Station.Process.Tank1.PumpOn", 100, &pump);
    Subscribe(u"Line2.Station.Machine.TotalCount", 500, &total);
    ASSERT_TRUE(
        WaitUntil([&] { return ReadsGood(temperature) && ReadsGood(pump) && ReadsGood(total); },
                  seconds(20)));
    FakeItem::Delivery t = temperature->Last();
    EXPECT_EQ(t.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(t.value.dblVal, 25.0);  // raw -500..1500 is -50..150 degrees
    EXPECT_NE(t.valueTime, 0u);
    EXPECT_EQ(pump->Last().value.vt, VT_BOOL);
    EXPECT_EQ(pump->Last().value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(total->Last().value.vt, VT_UI4);
    EXPECT_EQ(total->Last().value.ulVal, 0x15678u);
    // Both rates have a channel of the device.
    std::vector<std::u16string> keys;
    for (auto& channel : scanner->GetChannels()) keys.push_back(channel->GetKey());
    EXPECT_NE(std::find(keys.begin(), keys.end(), u"Station@100"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), u"Station@500"), keys.end());
    // The cache follows the PLC.
    sim->Memory().Set(1, 301, 500);
    ASSERT_TRUE(WaitUntil([&] { return temperature->Last().value.dblVal == 50.0; }, seconds(20)));
    FILETIME updated, stamp;
    WORD quality;
    CVariant value;
    HRESULT result;
    temperatureTag->GetCachedValue(0, &updated, &stamp, &quality, &value, &result);
    EXPECT_EQ(quality, OPC_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(value.dblVal, 50.0);
    EXPECT_NE(FileTimeToUInt64(updated), 0u);

    // Writes go to the simulator's memory in raw units.
    COPCTag* tags[] = {temperatureTag.Get()};
    CVariant thirty(30.0);
    HRESULT error = E_FAIL;
    ASSERT_EQ(scanner->WriteTags(1, tags, &thirty, &error), S_OK);
    EXPECT_EQ(error, S_OK);
    EXPECT_EQ(sim->Memory().Get(1, 301), 300);
}

TEST_F(PlcEndToEnd, SimulatedItemsUpdateWithoutAnyPlc) {
    Load(kSample);  // no simulator: COM2: does not even open
    FakeItem* level;
    Subscribe(u"Line2.Station.Process.Tank1.Level", 100, &level);
    ASSERT_TRUE(WaitUntil([&] { return level->Count() >= 3; }, seconds(10)));
    FakeItem::Delivery d = level->Last();
    EXPECT_EQ(d.quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(d.value.vt, VT_R8);
}

// A device that suspends after two failed exchanges for 400 ms, on its own line.
std::string SmallConfiguration(const std::string& ptyPath) {
    return "Small configuration for the suspension test\r\n"
           "#Ports\r\nPortId,-,Name,NodeNumber,NodeFlag,PortTimingMode,FileName,BaudRate,ByteSize,"
           "OutxCtsFlow,ParityChecking,ParityScheme,RtsControl,StopBits,OwnStationAddress\r\n"
           "1,,Line,1,,0," +
           ptyPath +
           ",19200,8,,,,1,,7\r\n"
           "#Devices\r\nDeviceId,PortId,Name,...\r\n"
           "1,1,Plc,1,0,2,3,0,200,200,2,400,8,4,,,,,,,,,,1\r\n"
           "#DataItemsRoot\r\nItemId,ParentId,Name,...\r\n"
           "1,1,Word,1,,,,,,,,,,,a word,,,,,,,,,,,,1,10,,,,3,,,,,,\r\n";
}

TEST_F(PlcEndToEnd, ASilentPlcTurnsQualitiesToCommFailureAndSuspensionFollowsTheDevice) {
    StartSimulator(7, 19200);
    sim->Memory().Set(1, 10, 42);
    const auto dir = std::filesystem::path(registry.Directory());
    const auto file = dir / "small.txt";
    std::ofstream(file, std::ios::binary) << SmallConfiguration(ptyPath);
    Load(Wide(file.string()));
    FakeItem* word;
    ComPtr<COPCTag> tag = Subscribe(u"Line.Plc.Word", 50, &word);
    ASSERT_TRUE(WaitUntil([&] { return ReadsGood(word); }, seconds(20)));
    EXPECT_EQ(word->Last().value.iVal, 42);

    std::shared_ptr<DeviceState> state;
    ASSERT_EQ(layer->GetRegistry()->GetDeviceState(tag->GetDeviceSettings(), &state), S_OK);
    sim->Stop();
    ASSERT_TRUE(
        WaitUntil([&] { return word->Last().quality == OPC_QUALITY_COMM_FAILURE; }, seconds(20)));
    // Two failures suspend the device; after 400 ms it is tried again (and fails again).
    ASSERT_TRUE(WaitUntil([&] { return state->IsSuspended(); }, seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return !state->IsSuspended(); }, seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return state->IsSuspended(); }, seconds(20)));
    EXPECT_EQ(word->Last().quality, OPC_QUALITY_COMM_FAILURE);

    // A PLC that answers again is read again once the suspension is over.
    sim->Memory().Set(1, 10, 43);
    sim->Start();
    ASSERT_TRUE(
        WaitUntil([&] { return ReadsGood(word) && word->Last().value.iVal == 43; }, seconds(20)));
}

}  // namespace
