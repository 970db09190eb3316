// The scanner: MaxTags, dormant tags and their collection, deleted items, the counted start and
// the delayed stop, statistics and the write dispatch.
#include <gtest/gtest.h>

#include "engine/counters/tag_counters.h"
#include "engine/tags/COPCChannel.h"
#include "platform/opc/opc_errors.h"
#include "platform/opc/opcda.h"
#include "tests/support/tag_doubles.h"
#include "tests/support/wait_until.h"

namespace {

// Every test builds its own ScannerFixture, adds leaves under Dev1 and takes tags through the
// scanner by item ID. Settings that differ from the defaults are filled in before the fixture is
// built from them. Time passes by f.clock.Advance; Settle comes before a check that something did
// not happen, WaitUntil before one that something did. The tests pair requests with ReleaseTag
// where the request count matters, since dropping a ComPtr gives no request back.
TEST(ScannerTagsTest, MaxTagsRefusesAThirdTagUntilOneIsDormant) {
    ServerSettings settings;
    settings.maxTags = 2;
    ScannerFixture f(settings);
    for (auto name : {u"A", u"B", u"C"}) f.AddWord(name);
    ComPtr<COPCTag> a = f.Request(u"Dev1.A");
    ComPtr<COPCTag> b = f.Request(u"Dev1.B");
    ComPtr<COPCTag> c;
    EXPECT_EQ(f.scanner->RequestTag(u"", u"Dev1.C", c), E_FAIL);
    EXPECT_FALSE(c);
    // An ID that names no item says so, also at the limit: only a new tag counts against it.
    EXPECT_EQ(f.scanner->RequestTag(u"", u"Dev1.Nothing", c), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(f.scanner->RequestTag(u"", u"", c), OPC_E_INVALIDITEMID);
    // The refused requests left nothing behind: the count is still that of A and B alone.
    EXPECT_EQ(f.scanner->GetStatistics().tags, 2u);
    // A second request of an existing tag is no new tag.
    EXPECT_EQ(f.scanner->RequestTag(u"", u"Dev1.A", c), S_OK);
    f.scanner->ReleaseTag(c.Get());
    // A keeps the request made for a, since the release before took back only its second one. B
    // loses its sole request here, so exactly one tag becomes dormant.
    f.scanner->ReleaseTag(b.Get());
    EXPECT_EQ(f.scanner->GetStatistics().dormant, 1u);
    // The limit is held against requested tags: 2 tags less 1 dormant leaves 1, which is below
    // maxTags. C is therefore made although the scanner then holds 3 tags.
    EXPECT_EQ(f.scanner->RequestTag(u"", u"Dev1.C", c), S_OK);
    TagStatistics s = f.scanner->GetStatistics();
    EXPECT_EQ(s.tags, 3u);
    EXPECT_EQ(s.dormant, 1u);
    EXPECT_EQ(s.requested, 2u);
}

TEST(ScannerTagsTest, WithDormantTimeZeroAReleasedTagGoesAtOnce) {
    ServerSettings settings;
    settings.dormantTime = 0;
    ScannerFixture f(settings);
    f.AddWord(u"A");
    ComPtr<COPCTag> first = f.Request(u"Dev1.A");
    // The counter does not belong to the fixture, so other tests may have moved it; only the
    // difference counts.
    const DWORD released = tag_counters::ReleasedTags();
    f.scanner->ReleaseTag(first.Get());
    EXPECT_EQ(tag_counters::ReleasedTags(), released + 1);
    ComPtr<COPCTag> found;
    EXPECT_EQ(f.scanner->FindTag(u"", u"Dev1.A", found), S_FALSE);
    ComPtr<COPCTag> second = f.Request(u"Dev1.A");
    // first still holds its reference, so the old object is alive and its address cannot be
    // reused. That makes the pointer comparison prove a new tag.
    EXPECT_NE(second, first);
}

TEST(ScannerTagsTest, DormantTagsKeepTheirCacheAndGoAtTheFirstCollectionAfterDormantTime) {
    ScannerFixture f;  // DormantTime 600000, DormantCollectionRate 10000
    f.AddWord(u"A");
    ComPtr<COPCTag> tag = f.Request(u"Dev1.A");
    CVariant v(SHORT(9));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    tag->UpdateCache(0, now, now, OPC_QUALITY_GOOD, &v, S_OK);
    f.scanner->ReleaseTag(tag.Get());
    // The address is kept for comparison only and is not dereferenced. With the test's own
    // reference dropped, finding the tag again shows that the scanner kept it.
    COPCTag* const raw = tag.Get();
    tag.Reset();
    // Nine and a half minutes later, through 57 collections, it is still there.
    for (int i = 0; i < 57; ++i) f.clock.Advance(10000);
    // Collections set off by the clock get time to run; without this the tag could still be there
    // merely because none had finished.
    Settle();
    ComPtr<COPCTag> found;
    ASSERT_EQ(f.scanner->FindTag(u"", u"Dev1.A", found), S_OK);
    EXPECT_EQ(found.Get(), raw);
    FILETIME u, t;
    WORD q;
    CVariant value;
    HRESULT r;
    found->GetCachedValue(0, &u, &t, &q, &value, &r);
    EXPECT_EQ(value.iVal, 9);
    // FindTag takes no request and does not restart the dormant time, so no ReleaseTag is due
    // here. 570000 ms have passed, and 30000 more reach the limit of 600000.
    found.Reset();
    // The collection at or after ten minutes removes it.
    f.clock.Advance(30000);
    EXPECT_TRUE(WaitUntil([&] { return f.scanner->GetStatistics().tags == 0; }));
    EXPECT_EQ(f.scanner->FindTag(u"", u"Dev1.A", found), S_FALSE);
    // A dormant tag requested again is requested, not new.
    f.Request(u"Dev1.A");
    EXPECT_EQ(f.scanner->GetStatistics().dormant, 0u);
}

TEST(ScannerTagsTest, ADeletedItemsTagReportsConfigurationErrorAndIsNeverHandedOut) {
    ScannerFixture f;
    ComPtr<COPCMemoryLeaf> leaf = f.AddWord(u"A");
    ComPtr<COPCTag> old = f.Request(u"Dev1.A");
    FakeItem item(100);
    old->AddItem(&item, 0);
    ASSERT_EQ(f.space->DeleteNode(leaf.Get(), false, true), S_OK);
    EXPECT_TRUE(old->IsDeleted());
    // No cycle has run since the item was added, so this delivery comes from the deletion itself.
    EXPECT_EQ(item.Last().quality, OPC_QUALITY_CONFIG_ERROR);
    ComPtr<COPCTag> found;
    EXPECT_EQ(f.scanner->FindTag(u"", u"Dev1.A", found), S_FALSE);
    // Its reads and writes do nothing, and collection never removes it.
    WORD quality;
    FILETIME stamp;
    CVariant value(SHORT(1));
    EXPECT_EQ(old->ReadDevice(TAG_PROPERTY_CLIENT_COUNT, &quality, &stamp, &value), S_FALSE);
    EXPECT_EQ(old->WriteDevice(0, &value), S_FALSE);
    old->RemoveItem(&item, 0);
    f.scanner->ReleaseTag(old.Get());
    // 700000 ms is beyond the default dormant time of 600000, and the collection is then called
    // directly. The tag that remains is thus not one whose time had yet to come.
    f.clock.Advance(700000);
    f.scanner->CollectDormantTags();
    EXPECT_EQ(f.scanner->GetStatistics().tags, 1u);
    // A new leaf of the same name gets a new tag beside the deleted one.
    f.AddWord(u"A");
    ComPtr<COPCTag> fresh = f.Request(u"Dev1.A");
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(fresh->IsDeleted());
    EXPECT_EQ(f.scanner->GetStatistics().tags, 2u);
}

TEST(ScannerTagsTest, ItemIdsThatDifferOnlyInCaseShareOneTag) {
    ScannerFixture f;
    f.AddWord(u"Level");
    ComPtr<COPCTag> a = f.Request(u"Dev1.Level");
    ComPtr<COPCTag> b = f.Request(u"dev1.LEVEL");
    EXPECT_EQ(a, b);
    ComPtr<COPCTag> found;
    EXPECT_EQ(f.scanner->FindTag(u"", u"DEV1.level", found), S_OK);
    EXPECT_EQ(found, a);
    EXPECT_EQ(f.scanner->RequestTag(u"", u"Dev1.Nothing", found), OPC_E_UNKNOWNITEMID);
}

TEST(ScannerRunTest, StartAndStopAreCountedAndTheStopIsDelayed) {
    ScannerFixture f;  // ScannerStopDelay 15000
    f.scanner->Start();
    f.scanner->Start();
    EXPECT_TRUE(f.scanner->IsRunning());
    // The second Start only raises the count; the device layer is started by the first.
    EXPECT_EQ(f.layer.starts.load(), 1);
    f.scanner->Stop();
    f.scanner->Stop();
    // Two stops have used up the two starts, so a third has nothing to take back and says S_FALSE.
    EXPECT_EQ(f.scanner->Stop(), S_FALSE);
    EXPECT_TRUE(f.scanner->IsRunning());
    f.clock.Advance(14000);
    Settle();
    EXPECT_EQ(f.layer.stops.load(), 0);
    // 14000 and 1000 make exactly the 15000 of the delay, so the stop is due at the limit and not
    // only after it.
    f.clock.Advance(1000);
    EXPECT_TRUE(WaitUntil([&] { return f.layer.stops.load() == 1; }));
    EXPECT_FALSE(f.scanner->IsRunning());
}

TEST(ScannerRunTest, AStartWithinTheDelayKeepsTheDeviceSideRunning) {
    ScannerFixture f;
    f.scanner->Start();
    f.scanner->Stop();
    f.clock.Advance(5000);
    f.scanner->Start();
    // 25000 ms have now passed since the Stop, well beyond its delay of 15000. A stop that the
    // second Start had failed to cancel would have run by now.
    f.clock.Advance(20000);
    Settle();
    EXPECT_EQ(f.layer.stops.load(), 0);
    EXPECT_EQ(f.layer.starts.load(), 1);
    EXPECT_TRUE(f.scanner->IsRunning());
    f.scanner->Stop();
}

TEST(ScannerRunTest, WithoutDelayTheStopIsImmediate) {
    ServerSettings settings;
    settings.scannerStopDelay = 0;
    ScannerFixture f(settings);
    f.scanner->Start();
    f.scanner->Stop();
    // There is no wait before this check: with no delay the device side has to be stopped before
    // Stop returns.
    EXPECT_EQ(f.layer.stops.load(), 1);
    EXPECT_FALSE(f.scanner->IsRunning());
}

TEST(ScannerRunTest, ShutdownStopsThePendingStopAtOnce) {
    ScannerFixture f;
    f.scanner->Start();
    f.scanner->Stop();
    f.scanner->Shutdown();
    EXPECT_EQ(f.layer.stops.load(), 1);
    // This passes the original deadline of 15000 to show that the stop done by Shutdown is not
    // repeated.
    f.clock.Advance(20000);
    Settle();
    EXPECT_EQ(f.layer.stops.load(), 1);
}

TEST(ScannerStatisticsTest, TagsCountByQualityExpiryAndClientKind) {
    ScannerFixture f;
    for (auto name : {u"Good", u"Bad", u"Unc", u"Bg"}) f.AddWord(name);
    ComPtr<COPCTag> good = f.Request(u"Dev1.Good"), bad = f.Request(u"Dev1.Bad"),
                    unc = f.Request(u"Dev1.Unc"), bg = f.Request(u"Dev1.Bg");
    FakeItem fgItem(100), bgItem(100, false, true), both(100, true, true);
    good->AddItem(&fgItem, 0);
    bg->AddItem(&bgItem, 0);
    unc->AddItem(&both, 0);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    CVariant v(SHORT(1));
    good->UpdateCache(0, now, now, OPC_QUALITY_GOOD, &v, S_OK);
    bad->UpdateCache(0, now, now, OPC_QUALITY_COMM_FAILURE, nullptr, S_OK);
    unc->UpdateCache(0, now, now, OPC_QUALITY_UNCERTAIN, &v, S_OK);
    TagStatistics s = f.scanner->GetStatistics();
    EXPECT_EQ(s.tags, 4u);
    EXPECT_EQ(s.good, 1u);
    // Good and bad add up to 2 of the 4 tags: an uncertain value counts as neither, and a tag with
    // an empty cache is not taken for a bad one.
    EXPECT_EQ(s.bad, 1u);
    EXPECT_EQ(s.expired, 1u);  // Bg has never been written
    // Good and Unc have a foreground item, Bg and Unc a background one, hence 2 and 2. Unc has
    // both kinds and drops out of the two "only" counts, leaving 1 each. Bad has no items and
    // appears in none of them.
    EXPECT_EQ(s.foreground, 2u);
    EXPECT_EQ(s.background, 2u);
    EXPECT_EQ(s.foregroundOnly, 1u);
    EXPECT_EQ(s.backgroundOnly, 1u);
    EXPECT_EQ(s.backgroundExpired, 1u);
    // The items are destroyed before the tags and the fixture, being declared later. They are
    // removed first so that no tag is left with the address of a dead item.
    good->RemoveItem(&fgItem, 0);
    bg->RemoveItem(&bgItem, 0);
    unc->RemoveItem(&both, 0);
}

TEST(ScannerWriteTest, DeviceItemsGoToOneDeviceWriteWithTheTrackingSettings) {
    ServerSettings settings;
    settings.trackingWrites = 3;
    ScannerFixture f(settings);
    f.AddWord(u"A");
    f.AddWord(u"B");
    ComPtr<COPCTag> a = f.Request(u"Dev1.A"), b = f.Request(u"Dev1.B");
    COPCTag* tags[] = {a.Get(), b.Get()};
    CVariant values[] = {CVariant(SHORT(1)), CVariant(SHORT(2))};
    // The errors start as failures, so S_OK afterwards shows that the write filled in each entry.
    HRESULT errors[2] = {E_FAIL, E_FAIL};
    const DWORD writes = tag_counters::DeviceWrites();
    ASSERT_EQ(f.scanner->WriteTags(2, tags, values, errors), S_OK);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], S_OK);
    ASSERT_EQ(f.layer.writes.size(), 2u);
    EXPECT_EQ(f.layer.writes[1].second.iVal, 2);
    EXPECT_EQ(f.layer.lastTracking, 3u);
    EXPECT_TRUE(f.layer.lastAutoUpdate);
    // The counter goes up by the number of values written, 2, not by the number of WriteTags
    // calls.
    EXPECT_EQ(tag_counters::DeviceWrites(), writes + 2);
}

TEST(ScannerWriteTest, WithoutADeviceLayerDeviceWritesFail) {
    ScannerFixture f(ServerSettings{}, false);
    f.AddWord(u"A");
    ComPtr<COPCTag> a = f.Request(u"Dev1.A");
    COPCTag* tags[] = {a.Get()};
    CVariant value(SHORT(1));
    HRESULT error = S_OK;
    // The call as a whole reports S_FALSE and the entry carries the failure. error starts as S_OK,
    // so E_FAIL must have been stored by the call.
    EXPECT_EQ(f.scanner->WriteTags(1, tags, &value, &error), S_FALSE);
    EXPECT_EQ(error, E_FAIL);
}

}  // namespace

namespace {

TEST(ScannerReadTest, ADeviceReadStoresFreshValuesOfDeviceAndLocalKeys) {
    ScannerFixture f;
    f.AddWord(u"A");
    ComPtr<COPCTag> a = f.Request(u"Dev1.A");
    // Tags and keys pair up by index, so one tag may appear twice with different keys. Key 0 goes
    // to the device; the client count is answered by the tag.
    COPCTag* tags[] = {a.Get(), a.Get()};
    const DWORD keys[] = {0, TAG_PROPERTY_CLIENT_COUNT};
    ASSERT_EQ(f.scanner->ReadTags(2, tags, keys), S_OK);
    EXPECT_EQ(f.layer.scans.load(), 1);
    FILETIME u, t;
    WORD q;
    CVariant value;
    HRESULT r;
    a->GetCachedValue(0, &u, &t, &q, &value, &r);
    EXPECT_EQ(q, OPC_QUALITY_GOOD);
    EXPECT_EQ(value.iVal, 1);
    a->GetCachedValue(TAG_PROPERTY_CLIENT_COUNT, &u, &t, &q, &value, &r);
    EXPECT_EQ(value.vt, VT_I4);
    // Naming the tag twice in the read does not count as two clients; it was requested once.
    EXPECT_EQ(value.lVal, 1);
    EXPECT_EQ(f.scanner->ReadTags(1, nullptr, keys), E_INVALIDARG);
}

}  // namespace
