// The tag's value cache, its item registry and initial values, rights, expiry, local reads and
// writes, and the conversions it applies.
#include <gtest/gtest.h>

#include "engine/address_space/COPCProperty.h"
#include "engine/tags/COPCChannel.h"
#include "engine/values/COPCConversion.h"
#include "engine/values/COPCSignalHolder.h"
#include "platform/opc/opc_errors.h"
#include "platform/opc/opcda.h"
#include "plc/PortSettings.h"
#include "tests/support/tag_doubles.h"

namespace {

// The tests put values into a tag by UpdateCache, StoreReadResult, SetValueFromDevice, a scanner
// call or a channel cycle, then compare what its items were given with what its cache holds.
// Cached and Read collect one cache answer for these checks. Now supplies real system time for the
// stamps, while age and expiry follow the fixture's clock, so a test ages an entry by advancing
// that clock and not by waiting. Key 0 is the item's value; other keys are properties of it.
FILETIME Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

struct Cached {
    FILETIME updateTime{}, valueTime{};
    WORD quality = 0;
    CVariant value;
    HRESULT result = S_OK;
};

// This asks the cache and starts no device read, so a test sees exactly what was stored before.
// Each call starts from fresh defaults, and nothing carries over from an earlier answer.
Cached Read(COPCTag* tag, DWORD key = 0) {
    Cached c;
    tag->GetCachedValue(key, &c.updateTime, &c.valueTime, &c.quality, &c.value, &c.result);
    return c;
}

class TagCacheTest : public ::testing::Test {
  protected:
    // Each test gets a new scanner, address space and clock. Items are locals of the test body and
    // die before this member, which is why tests remove them from their tags at the end.
    ScannerFixture f;
};

TEST_F(TagCacheTest, AFailureWithGoodQualityReachesItemsAsBadWithNoValue) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem item(100);
    ASSERT_EQ(tag->AddItem(&item, 0), S_OK);
    CVariant value(SHORT(7));
    // Good quality and a failed result contradict each other. The tag settles this before telling
    // anyone, so the item and the cache get the same corrected answer.
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &value, E_FAIL);

    FakeItem::Delivery d = item.Last();
    EXPECT_EQ(d.quality, OPC_QUALITY_BAD);
    EXPECT_EQ(d.value.vt, VT_EMPTY);
    EXPECT_EQ(d.valueTime, 0u);
    // The code passed in, E_FAIL, is replaced by E_UNEXPECTED, and the time given with the value
    // is cleared to zero.
    EXPECT_EQ(d.result, E_UNEXPECTED);
    Cached c = Read(tag.Get());
    EXPECT_EQ(c.quality, OPC_QUALITY_BAD);
    EXPECT_EQ(c.value.vt, VT_EMPTY);
    EXPECT_EQ(c.result, E_UNEXPECTED);
    tag->RemoveItem(&item, 0);
}

TEST_F(TagCacheTest, AFailureWithBadOrUncertainQualityIsStoredAsGiven) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    // The casts give the braced list a single element type, which the range loop needs to deduce
    // it.
    for (WORD quality : {WORD(OPC_QUALITY_COMM_FAILURE), WORD(OPC_QUALITY_UNCERTAIN)}) {
        tag->UpdateCache(0, Now(), Now(), quality, nullptr, E_FAIL);
        Cached c = Read(tag.Get());
        EXPECT_EQ(c.quality, quality);
        EXPECT_EQ(c.result, E_FAIL);
        // The value time survives here, unlike in the case of good quality with a failure, where
        // it is cleared.
        EXPECT_NE(FileTimeToUInt64(c.valueTime), 0u);
    }
}

TEST_F(TagCacheTest, ASecondItemGetsTheCachedValueAtOnceTheFirstWaitsForTheFirstRead) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem first(100), early(100), second(100);
    ASSERT_EQ(tag->AddItem(&first, 0), S_OK);
    EXPECT_EQ(first.Count(), 0u);  // nothing until a read
    // Before any read the cache has no entry, and a later item gets that failure at once.
    ASSERT_EQ(tag->AddItem(&early, 0), S_OK);
    ASSERT_EQ(early.Count(), 1u);
    EXPECT_EQ(early.Last().result, E_FAIL);
    EXPECT_EQ(early.Last().quality, OPC_QUALITY_BAD);
    EXPECT_EQ(early.Last().value.vt, VT_EMPTY);
    // With no entry there is no stamp to hand on, so the answer carries the present time of the
    // fixture's clock.
    EXPECT_EQ(early.Last().valueTime, f.clock.SystemTime());
    tag->RemoveItem(&early, 0);

    f.CycleAll();  // the first read
    ASSERT_EQ(first.Count(), 1u);
    EXPECT_EQ(first.Last().value.iVal, 1);

    ASSERT_EQ(tag->AddItem(&second, 0), S_OK);
    ASSERT_EQ(second.Count(), 1u);
    EXPECT_EQ(second.Last().value.iVal, 1);
    EXPECT_EQ(second.Last().quality, OPC_QUALITY_GOOD);
    tag->RemoveItem(&first, 0);
    tag->RemoveItem(&second, 0);
}

TEST_F(TagCacheTest, ItemsGetTheNewValueWhileTheCacheStillHoldsThePreviousOne) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    // This item looks into the tag's cache from inside its own delivery. It pins down the order,
    // items first and cache second, and also that a tag may be read from within DeliverValue.
    struct Peeker : FakeItem {
        explicit Peeker(COPCTag* t) : FakeItem(100), tag(t) {}
        void DeliverValue(HRESULT r, const FILETIME& u, const FILETIME& v, WORD q,
                          const VARIANT& value) override {
            // -1 stands for an empty cache, which iVal alone could not tell from a stored number.
            seen = Read(tag).value.vt == VT_EMPTY ? -1 : Read(tag).value.iVal;
            FakeItem::DeliverValue(r, u, v, q, value);
        }
        COPCTag* tag;
        // 0 is neither of the values expected later, -1 and 1, so a delivery that never came would
        // show.
        int seen = 0;
    } item(tag.Get());
    tag->AddItem(&item, 0);
    CVariant one(SHORT(1)), two(SHORT(2));
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &one, S_OK);
    EXPECT_EQ(item.seen, -1);
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &two, S_OK);
    // The item was being given 2 while the cache still answered 1. Updating the cache first would
    // make this 2.
    EXPECT_EQ(item.seen, 1);
    EXPECT_EQ(item.Last().value.iVal, 2);
    tag->RemoveItem(&item, 0);
}

TEST_F(TagCacheTest, ItemsOfOtherKeysGetNothingAndRemovedItemsNoMore) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem value(100), property(100);
    tag->AddItem(&value, 0);
    tag->AddItem(&property, TAG_PROPERTY_CLIENT_COUNT);
    const size_t propertyDeliveries = property.Count();  // its key's cache answer on adding
    // The same item under the same key is refused, not registered twice; otherwise the next update
    // would reach it two times and its count would be 2.
    EXPECT_EQ(tag->AddItem(&value, 0), S_FALSE);
    CVariant v(SHORT(3));
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &v, S_OK);
    EXPECT_EQ(value.Count(), 1u);
    EXPECT_EQ(property.Count(), propertyDeliveries);
    EXPECT_EQ(tag->RemoveItem(&value, 0), S_OK);
    EXPECT_EQ(tag->RemoveItem(&value, 0), S_FALSE);
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &v, S_OK);
    EXPECT_EQ(value.Count(), 1u);
    // A notification goes to registered items whatever their key, so property is told although it
    // does not listen to key 0. value has been removed and hears nothing.
    tag->NotifyItems();
    EXPECT_EQ(property.Changes(), 1);
    EXPECT_EQ(value.Changes(), 0);
    tag->RemoveItem(&property, TAG_PROPERTY_CLIENT_COUNT);
}

TEST_F(TagCacheTest, ManyItemsOfOneKeyAllGetValuesAndTheRateFollowsTheOnesThatStay) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    FakeItem a(400), b(100), c(300), d(200);
    for (FakeItem* item : {&a, &b, &c, &d}) tag->AddItem(item, 0);
    // The tag runs at the rate of its fastest item: the smallest of 400, 100, 300 and 200.
    EXPECT_EQ(tag->GetRate(), 100u);
    CVariant v(SHORT(7));
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &v, S_OK);
    EXPECT_EQ(tag->RemoveItem(&b, 0), S_OK);  // from the middle of the registry
    // With the item at 100 gone, the smallest rate left is 200. The rate has to be worked out
    // again on removal, and the maximum age follows as twice that, 400.
    EXPECT_EQ(tag->GetRate(), 200u);
    EXPECT_EQ(tag->GetMaxAge(0), 400u);
    const size_t bSeen = b.Count();
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &v, S_OK);
    EXPECT_EQ(b.Count(), bSeen);
    for (FakeItem* item : {&a, &c, &d}) {
        EXPECT_EQ(item->Last().value.iVal, 7);
        EXPECT_EQ(tag->RemoveItem(item, 0), S_OK);
    }
    EXPECT_FALSE(tag->HasItems());
    // Without items nothing asks for a cycle, and INFINITE stands for no rate.
    EXPECT_EQ(tag->GetRate(), INFINITE);
}

TEST_F(TagCacheTest, CacheReadsFollowTheRightsTheStaticValueAndMissingEntries) {
    ComPtr<COPCMemoryLeaf> writeOnly = f.AddWord(u"WO", true, OPC_WRITEABLE);
    ComPtr<COPCTag> tag = f.Request(u"Dev1.WO");
    Cached c = Read(tag.Get());
    EXPECT_EQ(c.result, OPC_E_BADRIGHTS);
    EXPECT_EQ(c.quality, OPC_QUALITY_BAD);
    EXPECT_EQ(FileTimeToUInt64(c.valueTime), 0u);
    // A device read of a key that is not readable stores the rights error, nothing else.
    CVariant v(SHORT(1));
    tag->SetValueFromDevice(0, Now(), Now(), OPC_QUALITY_GOOD, &v, S_OK);
    // The leaf becomes readable only after the value was refused. The next answer is still the
    // rights error, now from the stored entry and no longer from the current rights, and the 1
    // that was offered is not there.
    writeOnly->SetAccessRights(OPC_READABLE | OPC_WRITEABLE);
    c = Read(tag.Get());
    EXPECT_EQ(c.result, OPC_E_BADRIGHTS);
    EXPECT_EQ(c.value.vt, VT_EMPTY);

    f.AddWord(u"Fresh");
    c = Read(f.Request(u"Dev1.Fresh").Get());
    EXPECT_EQ(c.result, E_FAIL);
    EXPECT_EQ(c.quality, OPC_QUALITY_BAD);
    // A zero update time marks an entry that was never written, while the value time is that of
    // the question.
    EXPECT_EQ(FileTimeToUInt64(c.updateTime), 0u);
    EXPECT_EQ(FileTimeToUInt64(c.valueTime), f.clock.SystemTime());

    ComPtr<COPCMemoryLeaf> fixed = f.AddWord(u"Fixed");
    fixed->SetDataTypeCode(3);
    // The type is set before the initial value, and the text 42 then reads back as a VT_I2 number.
    ASSERT_EQ(fixed->SetInitialValue(true, u"42"), S_OK);
    ComPtr<COPCTag> fixedTag = f.Request(u"Dev1.Fixed");
    EXPECT_EQ(fixedTag->GetSource(), TagSource::Static);
    // Nothing has been read or stored for this tag: the answer comes from the leaf's fixed value,
    // with good quality and the present time.
    c = Read(fixedTag.Get());
    EXPECT_EQ(c.result, S_OK);
    EXPECT_EQ(c.quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(c.value.vt, VT_I2);
    EXPECT_EQ(c.value.iVal, 42);
    EXPECT_EQ(FileTimeToUInt64(c.valueTime), f.clock.SystemTime());
}

TEST_F(TagCacheTest, ExpiryIsTwiceTheRateOrTheOverrideAndNeverWithoutAnEntry) {
    f.AddWord(u"W1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    // With no item there is no rate to double, so an entry could not grow too old. The tag still
    // counts as expired while it has no entry at all.
    EXPECT_EQ(tag->GetMaxAge(0), INFINITE);
    EXPECT_TRUE(tag->IsExpired(0));  // never written
    FakeItem item(500);
    tag->AddItem(&item, 0);
    EXPECT_EQ(tag->GetMaxAge(0), 1000u);
    // The maximum age belongs to a key: the item listens to key 0, so key 7 has none.
    EXPECT_EQ(tag->GetMaxAge(7), INFINITE);
    CVariant v(SHORT(1));
    tag->UpdateCache(0, Now(), Now(), OPC_QUALITY_GOOD, &v, S_OK);
    EXPECT_FALSE(tag->IsExpired(0));
    f.clock.Advance(400);
    // The entry may live 2 x 500 = 1000 ms and is 400 old, which leaves 600.
    EXPECT_EQ(tag->GetTimeToExpiry(0), 600u);
    f.clock.Advance(600);
    // At an age of exactly 1000 the entry is already expired; the limit itself is not within the
    // time.
    EXPECT_TRUE(tag->IsExpired(0));
    EXPECT_EQ(tag->GetTimeToExpiry(0), 0u);
    // The override takes the place of twice the rate and is applied to the entry already stored:
    // 1000 ms old, it is fresh again under 5000.
    tag->SetMaxAgeOverride(5000);
    EXPECT_EQ(tag->GetMaxAge(0), 5000u);
    EXPECT_FALSE(tag->IsExpired(0));
    tag->RemoveItem(&item, 0);
}

TEST_F(TagCacheTest, TheTagAnswersClientCountExpiryAndPropertyKeysItself) {
    ComPtr<COPCMemoryLeaf> leaf = f.AddWord(u"W1");
    ComPtr<COPCProperty> unit;
    ASSERT_EQ(COPCProperty::Create(OPC_PROP_UNIT, u"EU units", VT_BSTR, OPC_READABLE, unit), S_OK);
    CVariant text(u"bar");
    unit->SetValue(&text);
    leaf->AddProperty(unit.Get());
    ComPtr<COPCTag> tag = f.Request(u"Dev1.W1");
    // The returned pointer is dropped at once, but the request stays counted until ReleaseTag is
    // called. The client count read below is therefore 2.
    f.Request(u"Dev1.W1");

    WORD quality = 0;
    FILETIME stamp{};
    CVariant value;
    ASSERT_EQ(tag->ReadDevice(TAG_PROPERTY_CLIENT_COUNT, &quality, &stamp, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 2);
    EXPECT_EQ(quality, OPC_QUALITY_GOOD);
    ASSERT_EQ(tag->ReadDevice(TAG_PROPERTY_EXPIRED, &quality, &stamp, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    // No value has been stored for the item yet, so the tag reports itself as expired.
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);
    ASSERT_EQ(tag->ReadDevice(OPC_PROP_UNIT, &quality, &stamp, &value), S_OK);
    EXPECT_EQ(CVariant(u"bar"), value);
    // A property that neither the tag nor the leaf has is an error, unlike key 0 below, where
    // S_FALSE only says that the tag does not answer it itself.
    EXPECT_EQ(tag->ReadDevice(4711, &quality, &stamp, &value), OPC_E_INVALID_PID);
    EXPECT_EQ(tag->ReadDevice(0, &quality, &stamp, &value), S_FALSE);  // the PLC's part
    DWORD rights = 0;
    EXPECT_EQ(tag->GetAccessRights(4711, &rights), OPC_E_INVALID_PID);
    EXPECT_EQ(tag->GetAccessRights(TAG_PROPERTY_EXPIRED, &rights), S_OK);
    EXPECT_EQ(rights, OPC_READABLE);
    EXPECT_EQ(tag->GetCanonicalType(TAG_PROPERTY_CLIENT_COUNT), VT_I4);
    // The tag's own properties are readable only, so a write is refused by rights and not as an
    // unknown key.
    EXPECT_EQ(tag->WriteDevice(TAG_PROPERTY_CLIENT_COUNT, &value), OPC_E_BADRIGHTS);
}

TEST_F(TagCacheTest, SimulatedItemsReadTheirSignalAndTakeWrites) {
    ComPtr<COPCMemoryLeaf> leaf = f.AddWord(u"Sim");
    ComPtr<COPCSignalHolder> holder;
    ASSERT_EQ(COPCSignalHolder::Create(holder), S_OK);
    SimulationSignalParameters p;
    p.kind = 0;  // counts its reads
    ASSERT_EQ(holder->SetUp(p), S_OK);
    leaf->SetSimulation(holder.Get());
    leaf->SetDataTypes(VT_I4, VT_I4);
    ComPtr<COPCTag> tag = f.Request(u"Dev1.Sim");
    EXPECT_EQ(tag->GetSource(), TagSource::Simulated);
    // The signal supplies the value in the server, so key 0 does not go to the device layer for
    // this item.
    EXPECT_FALSE(tag->IsDeviceKey(0));
    WORD quality = 0;
    FILETIME stamp{};
    CVariant value;
    tag->ReadDevice(0, &quality, &stamp, &value);
    tag->ReadDevice(0, &quality, &stamp, &value);
    EXPECT_EQ(value.lVal, 2);
    CVariant ten(LONG(10));
    // The write sets the state of the signal, not just a cached number: the next read counts on
    // from 10 and gives 11.
    EXPECT_EQ(tag->WriteDevice(0, &ten), S_OK);
    tag->ReadDevice(0, &quality, &stamp, &value);
    EXPECT_EQ(value.lVal, 11);

    ComPtr<COPCMemoryLeaf> bare = f.AddWord(u"NoSignal");
    ComPtr<COPCSignalHolder> empty;
    COPCSignalHolder::Create(empty);
    // This holder was created but never set up. Reading it gives a quality that says so, not an
    // invented value.
    bare->SetSimulation(empty.Get());
    ComPtr<COPCTag> bareTag = f.Request(u"Dev1.NoSignal");
    bareTag->ReadDevice(0, &quality, &stamp, &value);
    EXPECT_EQ(quality, OPC_QUALITY_CONFIG_ERROR);
}

TEST_F(TagCacheTest, ConvertedItemsReadInEngineeringUnitsAndWriteRaw) {
    ComPtr<COPCMemoryLeaf> leaf = f.AddWord(u"Level");
    ComPtr<COPCConversion> conversion;
    ASSERT_EQ(COPCConversion::Create(conversion), S_OK);
    conversion->SetKind(CONVERSION_LINEAR);
    // The first pair is the engineering range and the second the raw one: 0 to 100 stands for 0 to
    // 4095.
    ASSERT_EQ(conversion->SetRanges(0, 100, 0, 4095), S_OK);
    leaf->SetUseConversion(true);
    leaf->SetConversion(conversion.Get());
    leaf->SetDataTypes(VT_R8, VT_I2);
    ComPtr<COPCTag> tag = f.Request(u"Dev1.Level");

    CVariant raw(SHORT(4095));
    // The raw value is converted before it is stored: 4095 / 4095 x 100 = 100.0, in the canonical
    // type VT_R8 and not in the raw VT_I2.
    tag->StoreReadResult(0, Now(), Now(), OPC_QUALITY_GOOD, &raw, S_OK);
    Cached c = Read(tag.Get());
    EXPECT_EQ(c.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(c.value.dblVal, 100.0);

    CVariant eu(50.0), out;
    // Writing goes the other way, from engineering units to the raw type: 50 / 100 x 4095 =
    // 2047.5, which then has to become a whole number.
    ASSERT_EQ(tag->ConvertWrite(0, &eu, &out), S_OK);
    EXPECT_EQ(out.vt, VT_I2);
    EXPECT_EQ(out.iVal, 2048);  // 2047.5 rounds half to even
    // A raw value that does not change to the canonical type fails the read, not the tag.
    CVariant text(u"not a number");
    tag->StoreReadResult(0, Now(), Now(), OPC_QUALITY_GOOD, &text, S_OK);
    c = Read(tag.Get());
    EXPECT_EQ(c.quality, OPC_QUALITY_BAD);
    EXPECT_TRUE(FAILED(c.result));
}

TEST_F(TagCacheTest, APortNodeAnswersItsEightNamedSettings) {
    ComPtr<COPCMemoryBranch> port;
    COPCMemoryBranch::Create(u"Port1", port);
    auto settings = std::make_shared<PortSettings>();
    settings->FileName = u"COM3:";
    settings->BaudRate = 19200;
    port->SetPortSettings(settings);
    f.space->GetRoot()->AddBranch(port.Get());
    // The leaves are named from the settings' own list, because the name of a leaf under the port
    // node decides which setting it answers.
    for (const char16_t* name : PortSettings::kPropertyNames) {
        ComPtr<COPCMemoryLeaf> leaf;
        COPCMemoryLeaf::Create(name, leaf);
        leaf->SetAccessRights(OPC_READABLE);
        port->AddLeaf(leaf.Get());
    }
    ComPtr<COPCTag> baud = f.Request(u"Port1.BaudRate");
    ComPtr<COPCTag> file = f.Request(u"Port1.FileName");
    ASSERT_EQ(baud->GetSource(), TagSource::PortProperty);
    WORD quality = 0;
    FILETIME stamp{};
    CVariant value;
    ASSERT_EQ(baud->ReadDevice(0, &quality, &stamp, &value), S_OK);
    EXPECT_EQ(quality, OPC_QUALITY_GOOD);
    // Settings keep their kind: a number comes back as VT_I4, and the file name below as text.
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 19200);
    ASSERT_EQ(file->ReadDevice(0, &quality, &stamp, &value), S_OK);
    EXPECT_EQ(CVariant(u"COM3:"), value);
}

TEST_F(TagCacheTest, AnItemOfNoDeviceReadsAsConfigurationErrorThroughItsChannel) {
    // With false the leaf is not placed under Dev1, so its item ID has no device part.
    f.AddWord(u"Orphan", false);
    ComPtr<COPCTag> tag = f.Request(u"Orphan");
    EXPECT_EQ(tag->GetSource(), TagSource::None);
    FakeItem item(100);
    tag->AddItem(&item, 0);
    EXPECT_EQ(tag->GetChannel()->GetKey(), u"$$Default@100");
    // The tag gets a channel although it has no device, and the cycle of that channel delivers the
    // error. Without one the item would wait for its first value forever.
    f.CycleAll();
    EXPECT_EQ(item.Last().quality, OPC_QUALITY_CONFIG_ERROR);
    tag->RemoveItem(&item, 0);
}

TEST_F(TagCacheTest, StaticItemsKeepWhatIsWrittenAndAutoUpdateTheCache) {
    ComPtr<COPCMemoryLeaf> leaf = f.AddWord(u"Set");
    leaf->SetDataTypeCode(3);
    leaf->SetInitialValue(true, u"1");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.Set");
    CVariant five(SHORT(5));
    COPCTag* tags[] = {tag.Get()};
    HRESULT errors[1];
    ASSERT_EQ(f.scanner->WriteTags(1, tags, &five, errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    // The written value can be read at once, with no device read or cycle in between, and the leaf
    // itself holds it too.
    EXPECT_EQ(Read(tag.Get()).value.iVal, 5);
    CVariant held;
    leaf->GetHeldValue(&held);
    EXPECT_EQ(held.iVal, 5);
}

// An item that holds its value in the server keeps it in engineering units: its conversion
// applies neither to what is written nor to what is read.
TEST_F(TagCacheTest, AConvertedStaticItemHoldsReadsAndCachesEngineeringUnits) {
    ComPtr<COPCMemoryLeaf> leaf = f.AddWord(u"Setpoint");
    ComPtr<COPCConversion> conversion;
    ASSERT_EQ(COPCConversion::Create(conversion), S_OK);
    conversion->SetKind(CONVERSION_LINEAR);
    ASSERT_EQ(conversion->SetRanges(0, 100, 0, 4095), S_OK);
    leaf->SetUseConversion(true);
    leaf->SetConversion(conversion.Get());
    leaf->SetDataTypes(VT_R8, VT_I2);
    // The text is in engineering units. Taken as a raw value, 10 would come out as about 0.24 (10
    // / 4095 x 100) in the first check below.
    ASSERT_EQ(leaf->SetInitialValue(true, u"10"), S_OK);
    ComPtr<COPCTag> tag = f.Request(u"Dev1.Setpoint");
    FakeItem item(100);
    tag->AddItem(&item, 0);
    COPCTag* tags[] = {tag.Get()};
    const DWORD keys[] = {0};

    // Both ways to a value are checked: the cache as it stands, then a fresh read that delivers to
    // the item. The cache comes first, as the read would renew it and hide a wrong entry. A failed
    // ASSERT leaves only the lambda, which must return void for that.
    auto expectEU = [&](double eu) {
        Cached c = Read(tag.Get());
        EXPECT_EQ(c.value.vt, VT_R8);
        EXPECT_DOUBLE_EQ(c.value.dblVal, eu);
        ASSERT_EQ(f.scanner->ReadTags(1, tags, keys), S_OK);
        EXPECT_EQ(item.Last().value.vt, VT_R8);
        EXPECT_DOUBLE_EQ(item.Last().value.dblVal, eu);
    };
    expectEU(10.0);

    CVariant fifty(50.0);
    HRESULT errors[1];
    ASSERT_EQ(f.scanner->WriteTags(1, tags, &fifty, errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    expectEU(50.0);
    CVariant held;
    leaf->GetHeldValue(&held);
    // The leaf holds 50.0 as VT_R8. Had the write been converted as for a device, it would hold a
    // raw number near 2048.
    EXPECT_EQ(held.vt, VT_R8);
    EXPECT_DOUBLE_EQ(held.dblVal, 50.0);

    CVariant whole(LONG(75));  // another client type still lands in the canonical type
    ASSERT_EQ(f.scanner->WriteTags(1, tags, &whole, errors), S_OK);
    // The LONG 75 has become the VT_R8 value 75.0 in the cache and in the delivery alike.
    expectEU(75.0);
    tag->RemoveItem(&item, 0);
}

}  // namespace
