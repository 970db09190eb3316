// Background polling: the walk over marked branches, one internal group per rate, and polling
// of their tags with no client.
#include <gtest/gtest.h>

#include <map>

#include "engine/address_space/COPCProperty.h"
#include "engine/tags/BackgroundPoller.h"
#include "engine/tags/COPCChannel.h"
#include "platform/opc/opcda.h"
#include "tests/support/tag_doubles.h"
#include "tests/support/wait_until.h"

namespace {

// Stands in for the DA component: a group is a set of client items at the group's rate.
class FakeGroupHost : public IInternalGroupHost {
  public:
    // The scanner pointer is not owned. The scanner must outlive this host, because removing a
    // group releases its tags through it.
    explicit FakeGroupHost(COPCScanner* scanner) : m_scanner(scanner) {}
    // RemoveGroup erases the entry from the map, so the loop takes the first group afresh each
    // time instead of keeping an iterator.
    ~FakeGroupHost() {
        while (!groups.empty()) RemoveGroup(groups.begin()->first);
    }

    HRESULT AddGroup(std::u16string_view name, DWORD rate, DWORD* group) override {
        // failAfter is the number of groups that may be made before the next one fails. The
        // default of -1 never equals made, which starts at 0 and is not lowered when groups are
        // removed.
        if (made == failAfter) return E_FAIL;
        ++made;
        *group = ++m_next;
        groups[*group] = Group{std::u16string(name), rate, {}};
        return S_OK;
    }
    HRESULT AddItems(DWORD group, const std::vector<std::u16string>& itemIds,
                     std::vector<HRESULT>& errors) override {
        Group& g = groups.at(group);
        for (const auto& id : itemIds) {
            ComPtr<COPCTag> tag;
            // Appends one result per item ID, in order, even for an ID that gives no tag, so
            // errors stay matched to the IDs.
            errors.push_back(m_scanner->RequestTag(u"", id, tag));
            if (!tag) continue;
            // The tag keeps a plain pointer to the item, so the item lives on the heap, where its
            // address survives growth of the vector.
            g.items.push_back({tag, std::make_unique<FakeItem>(g.rate, false, true)});
            tag->AddItem(g.items.back().second.get(), 0);
        }
        return S_OK;
    }
    void RemoveGroup(DWORD group) override {
        for (auto& [tag, item] : groups.at(group).items) {
            // Must come before the erase below, which destroys the items while the tag would still
            // point to them.
            tag->RemoveItem(item.get(), 0);
            m_scanner->ReleaseTag(tag.Get());
        }
        groups.erase(group);
    }

    struct Group {
        std::u16string name;
        DWORD rate;
        std::vector<std::pair<ComPtr<COPCTag>, std::unique_ptr<FakeItem>>> items;
    };
    std::map<DWORD, Group> groups;
    int failAfter = -1;
    int made = 0;

  private:
    COPCScanner* m_scanner;
    DWORD m_next = 0;
};

class BackgroundPollTest : public ::testing::Test {
  protected:
    // Sets two separate switches: mark is the flag on the leaf that the walk looks for, poll is
    // the value of the property that asks for polling. A rate of 0 adds no rate property, so the
    // leaf falls back to the default rate.
    void Mark(std::u16string_view name, bool mark, bool poll, DWORD rate = 0) {
        ComPtr<COPCMemoryLeaf> leaf = f.AddWord(name);
        leaf->SetBackgroundPoll(mark);
        ComPtr<COPCProperty> p;
        COPCProperty::Create(BACKGROUND_POLL_PROPERTY, u"Background poll", VT_BOOL, OPC_READABLE,
                             p);
        CVariant on(poll);
        p->SetValue(&on);
        leaf->AddProperty(p.Get());
        if (rate) {
            COPCProperty::Create(BACKGROUND_POLL_RATE_PROPERTY, u"Background rate", VT_UI4,
                                 OPC_READABLE, p);
            CVariant r(ULONG{rate});
            p->SetValue(&r);
            leaf->AddProperty(p.Get());
        }
    }

    ScannerFixture f;
};

TEST_F(BackgroundPollTest, GroupsAreNamedByRateAndHoldTheLeavesThatAskForPolling) {
    Mark(u"A", true, true);
    Mark(u"B", true, true, 250);
    Mark(u"C", true, true);
    Mark(u"Off", true, false);
    f.AddWord(u"Plain");
    std::vector<BackgroundPoller::GroupPlan> plan;
    ASSERT_EQ(BackgroundPoller::Plan(*f.space, 500, plan), S_OK);
    ASSERT_EQ(plan.size(), 2u);
    // A and C have no rate of their own and share the default 500; B asks for 250. Off is marked
    // but its property says no, and Plain has neither. The rate is padded to ten digits, enough
    // for the largest DWORD.
    EXPECT_EQ(plan[0].name, u"$BackgroundPoll_0000000500");
    EXPECT_EQ(plan[0].rate, 500u);
    EXPECT_EQ(plan[0].itemIds, (std::vector<std::u16string>{u"Dev1.A", u"Dev1.C"}));
    EXPECT_EQ(plan[1].name, u"$BackgroundPoll_0000000250");
    EXPECT_EQ(plan[1].itemIds, (std::vector<std::u16string>{u"Dev1.B"}));
}

TEST_F(BackgroundPollTest, WithoutTheMarkNothingIsWalkedAndNoGroupIsMade) {
    // The property asks for polling, but the leaf lacks the mark, so it is passed over and the run
    // still succeeds.
    Mark(u"A", false, true);
    FakeGroupHost host(f.scanner.Get());
    BackgroundPoller poller(&host, f.space);
    EXPECT_EQ(poller.Run(), S_OK);
    EXPECT_TRUE(host.groups.empty());
}

TEST_F(BackgroundPollTest, AfterTheDelayTheTagsArePolledAtTheGroupRatesWithNoClient) {
    Mark(u"A", true, true);
    Mark(u"B", true, true, 250);
    f.scanner->Start();
    FakeGroupHost host(f.scanner.Get());
    {
        BackgroundPoller poller(&host, f.space);
        // A refused start leaves the poller usable: the next call starts the same object.
        EXPECT_EQ(poller.Start(&f.general, 0, 500, 1000), S_FALSE);  // BackgroundPoll 0
        ASSERT_EQ(poller.Start(&f.general, 1, 500, 1000), S_OK);
        f.clock.Advance(999);
        // Gives the pool time to run anything already due, so that an empty host means the 1000 ms
        // delay still holds at 999.
        Settle();
        EXPECT_TRUE(host.groups.empty());
        f.clock.Advance(1);
        // The run happens on a pool thread, so its result is awaited before the groups are looked
        // at.
        ASSERT_TRUE(WaitUntil([&] { return poller.GetResult() == S_OK; }));
        ASSERT_EQ(host.groups.size(), 2u);
        ComPtr<COPCTag> a;
        ASSERT_EQ(f.scanner->FindTag(u"", u"Dev1.A", a), S_OK);
        EXPECT_EQ(a->GetChannel()->GetKey(), u"Dev1@500");
        EXPECT_EQ(f.scanner->GetStatistics().backgroundOnly, 2u);
        // Group numbers rise as groups are made, so the map's first entry is the one made first.
        FakeItem* item = host.groups.begin()->second.items[0].second.get();
        for (int i = 0; i < 3; ++i) f.clock.Advance(500);
        EXPECT_TRUE(WaitUntil([&] { return item->Count() >= 1; }));
        poller.Stop();  // the component stops: its groups go
        EXPECT_TRUE(host.groups.empty());
    }
    f.scanner->Stop();
}

TEST_F(BackgroundPollTest, AFailedStepDropsTheGroupsAndEndsTheRun) {
    Mark(u"A", true, true);
    Mark(u"B", true, true, 250);
    FakeGroupHost host(f.scanner.Get());
    host.failAfter = 1;  // the second group cannot be made
    BackgroundPoller poller(&host, f.space);
    EXPECT_EQ(poller.Run(), E_FAIL);
    EXPECT_TRUE(host.groups.empty());  // the first one went again
    // The first group was made and the second refused, and the rollback does not lower this count.
    EXPECT_EQ(host.made, 1);
    EXPECT_EQ(poller.GetResult(), E_FAIL);
    ComPtr<COPCTag> a;
    ASSERT_EQ(f.scanner->FindTag(u"", u"Dev1.A", a), S_OK);
    // The tag can still be found after its release, but it must have no items left, or it would go
    // on being polled for a group that is gone.
    EXPECT_FALSE(a->HasItems());
}

}  // namespace
