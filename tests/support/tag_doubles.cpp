// Test doubles of the tag engine.
#include "tests/support/tag_doubles.h"

#include <gtest/gtest.h>

#include "engine/tags/COPCChannel.h"

// Stands in for the client and the device on either side of the tag engine, and sets up a scanner
// between them. The device layer hands out readers; a reader keeps the tag list it was given and,
// on each scan, pushes the scripted reading into every tag of the list. Client items and the layer
// record deliveries and writes under their own mutexes for tests to inspect. The fixture starts
// both schedulers before it initialises the scanner, and shuts the scanner down before it stops
// them.
void FakeItem::DeliverValue(HRESULT result, const FILETIME&, const FILETIME& valueTime,
                            WORD quality, const VARIANT& value) {
    std::lock_guard lock(m_mutex);
    m_deliveries.push_back(Delivery{result, quality, FileTimeToUInt64(valueTime), CVariant(value)});
}

size_t FakeItem::Count() {
    std::lock_guard lock(m_mutex);
    return m_deliveries.size();
}

FakeItem::Delivery FakeItem::Last() {
    std::lock_guard lock(m_mutex);
    // Before the first delivery this returns E_FAIL with quality 0, so a test can ask at any time.
    return m_deliveries.empty() ? Delivery{E_FAIL, 0, 0, CVariant()} : m_deliveries.back();
}

namespace {

class FakeReader : public IChannelReader {
  public:
    explicit FakeReader(FakeDeviceLayer& layer) : m_layer(layer) {}
    HRESULT SetTagList(ULONG count, COPCTag* const* tags, const DWORD* keys) override {
        // A new list replaces the old one, and an empty list still counts in lists.
        m_pairs.clear();
        for (ULONG i = 0; i < count; ++i) m_pairs.emplace_back(tags[i], keys[i]);
        ++m_layer.lists;
        m_layer.lastListSize = count;
        return S_OK;
    }
    HRESULT Scan() override {
        // The counter belongs to the layer, not the reader, and is taken once per scan: all pairs
        // of one scan get the same number, and a second reader scanning next delivers the
        // following one.
        const int scan = ++m_layer.scans;
        HRESULT result;
        WORD quality;
        {
            // The script is copied and the lock released before any tag is called, so a tag's
            // reaction may reach WriteTags or Script, which take the same mutex.
            std::lock_guard lock(m_layer.mutex);
            result = m_layer.scriptedResult;
            quality = m_layer.scriptedQuality;
        }
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        for (auto& [tag, key] : m_pairs) {
            CVariant value(static_cast<SHORT>(scan));
            tag->SetValueFromDevice(key, now, now, quality, value, result);
        }
        // A scripted failure travels to the tags as their result; the scan itself still succeeds.
        return S_OK;
    }
    void Detach() override { m_pairs.clear(); }

  private:
    FakeDeviceLayer& m_layer;
    std::vector<std::pair<COPCTag*, DWORD>> m_pairs;
};

}  // namespace

HRESULT FakeDeviceLayer::CreateReader(COPCScanner*, std::u16string_view,
                                      std::unique_ptr<IChannelReader>& out) {
    ++readers;
    // The reader keeps a reference to this layer, so the layer must outlive it.
    out = std::make_unique<FakeReader>(*this);
    return S_OK;
}

HRESULT FakeDeviceLayer::WriteTags(COPCScanner*, DWORD trackingWrites, bool autoUpdateCache,
                                   DWORD count, COPCTag* const* tags, const VARIANT* values,
                                   HRESULT* errors) {
    std::lock_guard lock(mutex);
    lastTracking = trackingWrites;
    lastAutoUpdate = autoUpdateCache;
    for (DWORD i = 0; i < count; ++i) {
        // Writes pile up over all calls, while lastTracking and lastAutoUpdate hold only the
        // latest call's arguments.
        writes.emplace_back(tags[i], CVariant(values[i]));
        errors[i] = S_OK;
    }
    return S_OK;
}

ScannerFixture::ScannerFixture(ServerSettings settings, bool withDevice) {
    // EXPECT is used because ASSERT returns from the function with a value-less return, which a
    // constructor does not allow; set-up therefore goes on after a failure.
    EXPECT_TRUE(general.Start(2));
    EXPECT_TRUE(da.Start(2));
    EXPECT_EQ(COPCAddressSpace::Create(space), S_OK);
    EXPECT_EQ(COPCMemoryBranch::Create(u"Dev1", device), S_OK);
    deviceSettings = std::make_shared<DeviceSettings>();
    deviceSettings->Name = u"Dev1";
    device->SetDeviceSettings(deviceSettings);
    EXPECT_EQ(space->GetRoot()->AddBranch(device.Get()), S_OK);
    EXPECT_EQ(CreateComObject(scanner), S_OK);
    // Without a device the scanner gets a null layer, while the fixture's layer member still
    // exists.
    ScannerContext context{space, &general, &da, withDevice ? &layer : nullptr};
    EXPECT_EQ(scanner->Initialize(settings, context), S_OK);
}

ScannerFixture::~ScannerFixture() {
    scanner->Shutdown();
    general.Stop();
    da.Stop();
}

ComPtr<COPCMemoryLeaf> ScannerFixture::AddWord(std::u16string_view name, bool underDevice,
                                               DWORD rights) {
    ComPtr<COPCMemoryLeaf> leaf;
    EXPECT_EQ(COPCMemoryLeaf::Create(name, leaf), S_OK);
    leaf->SetDataTypes(VT_I2, VT_I2);
    leaf->SetAccessRights(rights);
    EXPECT_EQ((underDevice ? device : space->GetRoot())->AddLeaf(leaf.Get()), S_OK);
    return leaf;
}

ComPtr<COPCTag> ScannerFixture::Request(std::u16string_view itemId) {
    ComPtr<COPCTag> tag;
    EXPECT_EQ(scanner->RequestTag(u"", itemId, tag), S_OK);
    return tag;
}

void ScannerFixture::CycleAll() {
    for (auto& channel : scanner->GetChannels()) channel->RunCycle();
}
