// COPCScanner: the tag map, dormant tags, channels, the counted start and stop, statistics and
// the write dispatch.
#include "engine/tags/COPCScanner.h"

#include <algorithm>

#include "common/out_of_memory.h"
#include "engine/counters/ComputedCounters.h"
#include "engine/counters/ModuleCounterStore.h"
#include "engine/counters/ServerCounters.h"
#include "engine/counters/counters_branch.h"
#include "engine/counters/tag_counters.h"
#include "engine/tags/COPCChannel.h"
#include "engine/tags/COPCTag.h"
#include "engine/tags/IDeviceLayer.h"
#include "engine/tags/PlcDeviceLayer.h"
#include "engine/tags/TagChannelReader.h"
#include "engine/tags/tag_engine_registration.h"
#include "engine/values/value_types.h"
#include "host/TaskScheduler.h"
#include "platform/opc/opcda.h"
#include "platform/win32/clock.h"
#include "platform/win32/sync.h"

// Shares one tag per item among its clients, groups polling into channels by key, and starts and
// stops the device layer by a count. Start with a module builds the device layer and the counters
// and ends in Initialize; the counted Start and Stop then switch the device side. RequestTag and
// ReleaseTag move tags between used and dormant, and a timer removes those dormant long enough.
// Channel cycles pass through WaitRunGate, which Shutdown releases before it closes the channels.
// The start lock guards the count and delayed stop, the scanner lock the two maps.
static_assert(sizeof(CVariant) == sizeof(VARIANT), "CVariant arrays are passed as VARIANT arrays");

namespace {

// Upper bound for the maxTags setting: a setting of 0xFFFFFFFF works as 0x7FFFFFFF.
constexpr DWORD kMaxTagsCap = 0x7FFFFFFF;

// An absolute due time in FILETIME units of 100 ns. The widening comes before the product: 500000
// ms times 10000 is 5000000000, which does not fit 32 bits.
FILETIME DueIn(DWORD ms) {
    return UInt64ToFileTime(CurrentClock().SystemTime() + ULONGLONG(ms) * kFileTimeUnitsPerMs);
}

}  // namespace

COPCScanner::COPCScanner() {
    // Both events are manual-reset, so one signal lets all waiting cycles through. The gate starts
    // open and the shutdown event starts unset.
    m_runGate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_shutdown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

COPCScanner::~COPCScanner() {
    // Counter leaves can hold m_counters longer than this object lives, while the store it reads
    // belongs to the scanner.
    if (m_counters) m_counters->Detach();
    if (m_runGate) CloseHandle(m_runGate);
    if (m_shutdown) CloseHandle(m_shutdown);
}

HRESULT COPCScanner::Initialize(const ServerSettings& settings, const ScannerContext& context) {
    // A null deviceLayer is accepted: the start and stop calls then skip it, and writes to device
    // tags fail with E_FAIL.
    if (!context.addressSpace || !context.generalPool || !context.daPool) return E_INVALIDARG;
    if (!m_runGate || !m_shutdown) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    {
        CWriteLock lock(m_lock);
        m_settings = settings;
        m_strictness = static_cast<LONG>(settings.conversionStrictness);
        m_space = context.addressSpace;
        m_general = context.generalPool;
        m_da = context.daPool;
        m_device = context.deviceLayer;
        m_dormant = 0;
        m_shutDown = false;
    }
    // An earlier Shutdown leaves the event set, and WaitRunGate would then turn every cycle away.
    ResetEvent(m_shutdown);
    // A collection rate of 0 or INFINITE means no collection: dormant tags then stay.
    const DWORD rate = settings.dormantCollectionRate;
    if (rate == 0 || rate == INFINITE) return S_OK;
    CWriteLock timers(m_timerLock);
    // The first collection comes one full period from now, then one per period.
    const FILETIME due = DueIn(rate);
    if (!m_general->Schedule(&DormantCallback, this, GetUnknown(), &due, rate, kTaskModeFixedRate,
                             &m_dormantTimer)) {
        return NoteIfOutOfMemory(E_OUTOFMEMORY);
    }
    return S_OK;
}

HRESULT COPCScanner::Shutdown() {
    {
        CWriteLock start(m_startLock);
        // A delayed stop still waiting means the device side has not been stopped yet, so it is
        // stopped here.
        const bool pending = m_stopWanted;
        // Cancelled without waiting, since the callback needs the start lock held here. If it is
        // already running, it finds m_stopWanted false and returns.
        if (m_pendingStop) m_general->Cancel(m_pendingStop, false);
        m_pendingStop = 0;
        m_stopWanted = false;
        if (pending || m_running) StopDeviceSide();
    }
    {
        CWriteLock timers(m_timerLock);
        // Waiting is possible here because the collection takes the scanner lock and not the timer
        // lock.
        if (m_dormantTimer) m_general->Cancel(m_dormantTimer, true);
        m_dormantTimer = 0;
    }
    // Has to precede the closing of the channels: a cycle blocked at the gate of a paused scanner
    // wakes up here, and Close(true) would otherwise wait for it without end.
    SetEvent(m_shutdown);
    ChannelMap channels;
    TagMap tags;
    {
        CWriteLock lock(m_lock);
        // From here on RequestTag and GetChannel fail, so nothing new enters the maps after the
        // swap.
        m_shutDown = true;
        // The maps are emptied under the lock but their contents closed outside it: Close waits
        // for a running cycle, and that cycle may need the scanner lock to drop its channel.
        channels.swap(m_channels);
        tags.swap(m_tags);
        m_dormant = 0;
    }
    for (auto& [key, list] : channels) {
        for (auto& channel : list) channel->Close(true);
    }
    // Tags are detached after the channels are closed, when no channel cycle uses them any more.
    for (auto& [id, tag] : tags) tag->DetachFromScanner();
    ComputedCounters::Detach(this);
    if (m_counters) m_counters->Detach();
    return S_OK;
}

// --- the host's view ---

HRESULT COPCScanner::AttachDatabase(IConfigurationDatabase* database) {
    CWriteLock lock(m_lock);
    m_database = database;
    return S_OK;
}

namespace {

// The settings the tag engine reads, from the module's accessors.
ServerSettings ReadSettings(IServerModule* module) {
    ServerSettings s;
    module->GetDormantTime(&s.dormantTime);
    module->GetDormantCollectionRate(&s.dormantCollectionRate);
    module->GetScannerStopDelay(&s.scannerStopDelay);
    module->GetMaxTags(&s.maxTags);
    module->GetChannelMaxTags(&s.channelMaxTags);
    module->GetTrackingWrites(&s.trackingWrites);
    module->GetWriteAutoUpdateCache(&s.writeAutoUpdateCache);
    module->GetConversionStrictness(&s.conversionStrictness);
    module->GetCreateCounters(&s.createCounters);
    module->GetShowCounters(&s.showCounters);
    module->GetComponentNumThreads(&s.componentNumThreads);
    module->GetDAComponentNumThreads(&s.daComponentNumThreads);
    module->GetAEComponentNumThreads(&s.aeComponentNumThreads);
    return s;
}

}  // namespace

// Prepares everything the scanner needs but does not start the device side; that is left to the
// counted Start. The pieces are built in order of dependence, and the first error ends the
// sequence.
HRESULT COPCScanner::Start(IServerModule* module) {
    if (!module) return E_INVALIDARG;
    return GuardOutOfMemory([&]() -> HRESULT {
        const ServerSettings settings = ReadSettings(module);
        TaskScheduler* pools[3] = {};
        for (DWORD pool : {kGeneralPool, kDataAccessPool, kAlarmEventPool}) {
            // The pool constants serve as indexes into pools, so they have to stay within 0 to 2.
            HRESULT hr = module->GetScheduler(pool, &pools[pool]);
            if (FAILED(hr)) return hr;
        }
        ComPtr<COPCAddressSpace> space;
        // Without both a database and a resolver the space stays null and an empty one is created
        // below.
        if (m_database && m_resolver) space = m_resolver(m_database.Get());
        if (!space) {
            HRESULT hr = COPCAddressSpace::Create(space);  // no database: nothing resolves
            if (FAILED(hr)) return hr;
        }
        m_plc = std::make_unique<PlcDeviceLayer>(std::make_shared<PortRegistry>(),
                                                 PlcDeviceLayer::PoolRunner(pools[kGeneralPool]));
        // The member owns the sink; the device layer is given a bare pointer to it.
        m_trackingSink = MakeWriteTrackingSink(module);
        m_plc->SetWriteTrackingSink(m_trackingSink.get());
        m_store = std::make_unique<ModuleCounterStore>(module);
        HRESULT hr = ServerCounters::Create(m_counters);
        if (FAILED(hr)) return hr;
        // The store is attached before the branch is built, so the leaves have a source as soon as
        // they can be seen.
        m_counters->Attach(m_store.get());
        // S_FALSE, for counters switched off or a branch already there, is not a failure and the
        // start goes on.
        hr = BuildCountersBranch(space.Get(), m_counters.Get(), settings.createCounters != 0,
                                 settings.showCounters != 0);
        if (FAILED(hr)) return hr;
        ComputedCounters::Attach({this, pools[kGeneralPool], pools[kDataAccessPool],
                                  pools[kAlarmEventPool], settings.componentNumThreads,
                                  settings.daComponentNumThreads, settings.aeComponentNumThreads});
        return Initialize(settings, ScannerContext{space, pools[kGeneralPool],
                                                   pools[kDataAccessPool], m_plc.get()});
    });
}

// --- tags ---

HRESULT COPCScanner::FindTagLocked(std::u16string_view itemId, ComPtr<COPCTag>& out) const {
    // The caller holds m_lock. One item ID can have several entries, since a deleted tag may
    // remain beside its live successor; deleted ones are passed over.
    auto [first, last] = m_tags.equal_range(itemId);
    for (auto it = first; it != last; ++it) {
        if (!it->second->IsDeleted()) {
            out = it->second;
            return S_OK;
        }
    }
    return S_FALSE;
}

// Looks up without creating a tag or counting a client, so the result needs no ReleaseTag.
HRESULT COPCScanner::FindTag(std::u16string_view accessPath, std::u16string_view itemId,
                             ComPtr<COPCTag>& out) {
    (void)accessPath;  // tags are keyed by item ID alone
    out.Reset();
    return GuardOutOfMemory([&]() -> HRESULT {
        CReadLock lock(m_lock);
        if (FindTagLocked(itemId, out) == S_OK) return S_OK;
        // The map holds the item IDs as the tree spells them; a differently spelt ID that names
        // the same leaf (names ignore case by default) finds the same tag.
        if (!m_space) return S_FALSE;
        NodePath path;
        ComPtr<COPCMemoryLeaf> leaf;
        // An ID that does not resolve is reported as not found and not as an error; RequestTag
        // returns the error instead.
        if (FAILED(m_space->ResolveItemID(itemId, path, leaf))) return S_FALSE;
        return FindTagLocked(COPCAddressSpace::ItemIDOf(path), out);
    });
}

// Finds the tag by the spelling given, then by the tree's spelling, and creates it if both fail.
// Each success counts one client and needs a matching ReleaseTag.
HRESULT COPCScanner::RequestTag(std::u16string_view accessPath, std::u16string_view itemId,
                                ComPtr<COPCTag>& out) {
    (void)accessPath;  // tags are keyed by item ID alone
    out.Reset();
    return GuardOutOfMemory([&]() -> HRESULT {
        // One write lock covers lookup, creation and counting, so two callers asking for the same
        // new item end up with one tag.
        CWriteLock lock(m_lock);
        if (m_shutDown || !m_space) return E_FAIL;
        ComPtr<COPCTag> tag;
        bool isNew = false;
        if (FindTagLocked(itemId, tag) != S_OK) {
            NodePath path;
            ComPtr<COPCMemoryLeaf> leaf;
            HRESULT hr = m_space->ResolveItemID(itemId, path, leaf);
            if (FAILED(hr)) return hr;
            const std::u16string canonical = COPCAddressSpace::ItemIDOf(path);
            if (FindTagLocked(canonical, tag) != S_OK) {
                // Dormant tags do not use up the limit: with maxTags 1000, a map of 1000 tags of
                // which 200 are dormant counts as 800, and a new tag is still made.
                if (m_tags.size() - m_dormant >= std::min(m_settings.maxTags, kMaxTagsCap))
                    return E_FAIL;
                hr = COPCTag::Create(this, canonical, std::move(path), tag);
                if (FAILED(hr)) return hr;
                // Stored under the tag's own item ID, the same text ReleaseTag searches by.
                m_tags.emplace(std::u16string_view(tag->GetItemID()), tag);
                isNew = true;
            }
        }
        const LONG count = tag->AdjustClientCount(+1);
        // A known tag whose count goes from 0 to 1 was dormant, so it leaves that total. A new tag
        // also reaches 1 but was not counted as dormant.
        if (!isNew && count == 1) --m_dormant;
        // Counts changes from unused to used, not calls: a second client of the same tag adds
        // nothing.
        if (isNew || count == 1) tag_counters::AddRequestedTag();
        out = std::move(tag);
        return S_OK;
    });
}

HRESULT COPCScanner::ReleaseTag(COPCTag* tag) {
    if (!tag) return E_INVALIDARG;
    ComPtr<COPCTag> removed;  // released after the scanner lock
    CWriteLock lock(m_lock);
    auto [first, last] = m_tags.equal_range(tag->GetItemID());
    // The search compares the object as well as the ID, because entries with the same ID can be
    // different tags.
    auto it = std::find_if(first, last, [&](const auto& e) { return e.second.Get() == tag; });
    // A tag that is no longer in the map or has no clients gives S_FALSE, so a surplus release
    // cannot push the count below 0.
    if (it == last || tag->GetClientCount() <= 0) return S_FALSE;
    if (tag->AdjustClientCount(-1) != 0) return S_OK;
    tag_counters::AddReleasedTag();
    // A dormant time shorter than the collection period is not worth keeping: with 1000 against
    // 5000 the tag goes at once, with 10000 against 5000 it turns dormant. A period of 0 makes the
    // test false, so the tag stays.
    if (m_settings.dormantTime < m_settings.dormantCollectionRate) {
        removed = std::move(it->second);
        m_tags.erase(it);
    } else {
        ++m_dormant;
    }
    return S_OK;
}

void COPCScanner::DormantCallback(void* context) {
    static_cast<COPCScanner*>(context)->CollectDormantTags();
}

// Moves the expired dormant tags out of the map and returns them, so that the last references are
// dropped by the caller after the lock is released.
std::vector<ComPtr<COPCTag>> COPCScanner::TakeCollectable(ULONGLONG now) {
    std::vector<ComPtr<COPCTag>> collected;
    CWriteLock lock(m_lock);
    if (m_dormant == 0) return collected;
    // Converts the dormant time to FILETIME units: 60000 ms become 600000000, and a tag released
    // exactly 60 seconds ago is already collected.
    const ULONGLONG keep = ULONGLONG(m_settings.dormantTime) * kFileTimeUnitsPerMs;
    for (auto it = m_tags.begin(); it != m_tags.end();) {
        COPCTag* tag = it->second.Get();
        if (!tag->IsDeleted() && tag->GetClientCount() == 0 &&
            tag->GetReleaseTime() + keep <= now) {
            try {
                // The reference moves out before the entry is erased. If the vector cannot grow,
                // the erase is not reached and the tag stays in the map.
                collected.push_back(std::move(it->second));
            } catch (const std::bad_alloc&) {
                NoteOutOfMemory();
                break;  // the rest waits for the next run
            }
            it = m_tags.erase(it);
            --m_dormant;
        } else {
            ++it;
        }
    }
    return collected;
}

void COPCScanner::CollectDormantTags() {
    // The collected tags go after the scanner lock is released.
    TakeCollectable(CurrentClock().SystemTime());
}

// --- channels ---

std::u16string COPCScanner::ChannelKey(std::u16string_view deviceName, DWORD rate) {
    // Device "Press" at rate 500 gives "Press@500"; an empty device name gives "$$Default@500".
    std::u16string key = deviceName.empty() ? u"$$Default" : std::u16string(deviceName);
    key += u'@';
    const std::string digits = std::to_string(rate);
    key.append(digits.begin(), digits.end());
    return key;
}

// Returns the first usable channel with room among those of the key, or makes another one. A key
// can therefore have several channels once the first are full.
HRESULT COPCScanner::GetChannel(std::u16string_view key, DWORD rate, ComPtr<COPCChannel>& out) {
    out.Reset();
    return GuardOutOfMemory([&]() -> HRESULT {
        CWriteLock lock(m_lock);
        if (m_shutDown) return E_FAIL;
        auto found = m_channels.find(key);
        // The 0 is the initial size of the channel list, so a new key starts with an empty list.
        if (found == m_channels.end()) found = m_channels.emplace(std::u16string(key), 0).first;
        auto& list = found->second;
        for (const auto& channel : list) {
            // A channel made while the scanner did not run waits for Start and is used meanwhile.
            const bool usable = channel->IsTimerRunning() || !channel->IsStarted();
            // The room check sees pairs already applied by a cycle. Pairs still pending are not
            // included, so a channel can end up above channelMaxTags.
            if (usable && !channel->IsClosed() &&
                channel->GetAppliedCount() < m_settings.channelMaxTags) {
                out = channel;
                return S_OK;
            }
        }
        std::unique_ptr<IChannelReader> reader;
        ComPtr<COPCChannel> channel;
        HRESULT hr = CreateReader(key, reader);
        if (SUCCEEDED(hr))
            hr = CreateComObject(channel, std::u16string(key), this, std::move(reader));
        if (FAILED(hr)) {
            // An entry created above for this call is taken out again, so the failed key does not
            // linger without channels.
            if (list.empty()) m_channels.erase(found);
            return hr;
        }
        channel->SetRate(rate);
        list.reserve(list.size() + 1);  // nothing may fail once the timer runs
        // While the scanner is stopped the channel is stored unstarted, and StartWaitingChannels
        // starts it later.
        if (m_running && FAILED(hr = channel->Start(m_da))) {
            if (list.empty()) m_channels.erase(found);
            return hr;  // a channel without its timer would never poll
        }
        list.push_back(channel);
        out = std::move(channel);
        return S_OK;
    });
}

// The caller holds m_lock. A channel that has already left the map is ignored.
void COPCScanner::EraseChannelLocked(COPCChannel* channel) {
    auto found = m_channels.find(std::u16string_view(channel->GetKey()));
    if (found == m_channels.end()) return;
    auto& list = found->second;
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const auto& c) { return c.Get() == channel; }),
        list.end());
    if (list.empty()) m_channels.erase(found);
}

// Takes the channel out of the map without closing it; its timer and reader are untouched.
HRESULT COPCScanner::RemoveChannel(std::u16string_view key, COPCChannel* channel) {
    CWriteLock lock(m_lock);
    auto found = m_channels.find(key);
    if (found == m_channels.end()) return S_FALSE;
    auto& list = found->second;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.Get() == channel; });
    if (it == list.end()) return S_FALSE;
    list.erase(it);
    if (list.empty()) m_channels.erase(found);
    return S_OK;
}

// A snapshot with its own references, so the caller can use the channels without the scanner lock
// even if they leave the map meanwhile.
std::vector<ComPtr<COPCChannel>> COPCScanner::GetChannels() const {
    CReadLock lock(m_lock);
    std::vector<ComPtr<COPCChannel>> all;
    for (const auto& [key, list] : m_channels) all.insert(all.end(), list.begin(), list.end());
    return all;
}

void COPCScanner::StartWaitingChannels() {
    CWriteLock lock(m_lock);
    for (const auto& entry : m_channels) {
        const auto& list = entry.second;
        for (const auto& channel : list) {
            // The result is not needed: a channel whose task could not be scheduled counts as
            // started without a timer, and GetChannel then picks or makes another.
            if (!channel->IsStarted() && !channel->IsClosed()) channel->Start(m_da);
        }
    }
}

HRESULT COPCScanner::CreateReader(std::u16string_view channelKey,
                                  std::unique_ptr<IChannelReader>& out) {
    return GuardOutOfMemory([&]() -> HRESULT {
        out = std::make_unique<TagChannelReader>(this, std::u16string(channelKey), m_device);
        return S_OK;
    });
}

// --- running ---

HRESULT COPCScanner::Start() {
    {
        CWriteLock start(m_startLock);
        // The first start does the work; later ones raise the count and need one Stop each.
        if (++m_startCount != 1) return S_OK;
        if (m_stopWanted) {
            // The delayed stop has not stopped anything yet: keep running.
            if (m_pendingStop) m_general->Cancel(m_pendingStop, false);
            m_pendingStop = 0;
            // A delayed stop already waiting for the start lock reads this flag and does nothing.
            m_stopWanted = false;
            // m_running stays true during the stop delay, so the device layer gets no second start
            // call and channels made meanwhile are already running.
            if (m_running) return S_OK;
        }
        if (m_device) m_device->OnScannerStart();
        // Set before StartWaitingChannels takes the scanner lock. A GetChannel running at the same
        // time either sees the flag and starts its channel, or has stored it in the map by the
        // time the walk gets the lock.
        m_running = true;
    }
    StartWaitingChannels();
    return S_OK;
}

HRESULT COPCScanner::Stop() {
    CWriteLock start(m_startLock);
    // A Stop without a matching Start changes nothing.
    if (m_startCount == 0) return S_FALSE;
    if (--m_startCount != 0) return S_OK;
    const DWORD delay = m_settings.scannerStopDelay;
    if (delay != 0) {
        const FILETIME due = DueIn(delay);
        DWORD handle = 0;
        // A period of 0 makes this a single run. The start lock is still held, so the callback
        // cannot check the flag before it is set below.
        if (m_general->Schedule(&DelayedStopCallback, this, GetUnknown(), &due, 0,
                                kTaskModeFixedRate, &handle)) {
            m_pendingStop = handle;
            m_stopWanted = true;
            return S_OK;
        }
        NoteOutOfMemory();  // without the task, stop now rather than never
    }
    StopDeviceSide();
    return S_OK;
}

void COPCScanner::DelayedStopCallback(void* context) {
    auto* self = static_cast<COPCScanner*>(context);
    CWriteLock start(self->m_startLock);
    // A Start during the delay withdraws the wish or raises the count; in both cases the stop is
    // off.
    if (!self->m_stopWanted || self->m_startCount != 0) return;
    self->m_stopWanted = false;
    self->m_pendingStop = 0;
    self->StopDeviceSide();
}

// The callers, Stop, the delayed stop and Shutdown, hold the start lock. The channels and their
// timers are left as they are.
void COPCScanner::StopDeviceSide() {
    if (m_device) m_device->OnScannerStop();
    m_running = false;
}

bool COPCScanner::IsRunning() const {
    return m_running;
}

LONG COPCScanner::GetStartCount() const {
    CReadLock start(m_startLock);
    return m_startCount;
}

// Holds back cycles that reach the gate from now on; a cycle already past it runs to its end.
void COPCScanner::Pause() {
    ResetEvent(m_runGate);
}

void COPCScanner::Resume() {
    SetEvent(m_runGate);
}

bool COPCScanner::WaitRunGate() {
    // The shutdown event comes first because the wait reports the lowest signalled index: with
    // both events set the result is index 0 and the cycle is refused. A failed wait refuses it
    // too.
    const HANDLE handles[2] = {m_shutdown, m_runGate};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

// --- statistics ---

TagStatistics COPCScanner::GetStatistics() const {
    TagStatistics s;
    // Held for the whole walk, so the totals belong to one state of the map.
    CReadLock lock(m_lock);
    s.tags = static_cast<DWORD>(m_tags.size());
    s.dormant = m_dormant;
    // With 10 tags of which 3 are dormant, 7 are requested.
    s.requested = s.tags - s.dormant;
    for (const auto& [id, tag] : m_tags) {
        const bool expired = tag->IsExpired(0);
        const bool fg = tag->GetForegroundCount() != 0;
        const bool bg = tag->GetBackgroundCount() != 0;
        WORD quality = 0;
        // A tag without a value counts as neither good nor bad, and so does one whose masked
        // quality is neither of the two.
        if (tag->GetValueQuality(&quality)) {
            if ((quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD) ++s.good;
            if ((quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD) ++s.bad;
        }
        s.expired += expired;
        s.foreground += fg;
        s.background += bg;
        // A tag used both ways counts under foreground and background but under neither of the
        // "only" totals.
        s.foregroundOnly += fg && !bg;
        s.backgroundOnly += bg && !fg;
        s.backgroundExpired += bg && !fg && expired;
    }
    return s;
}

// --- device reads and writes ---

HRESULT COPCScanner::ReadTags(DWORD count, COPCTag* const* tags, const DWORD* keys) {
    if (count == 0) return S_OK;
    if (!tags || !keys) return E_INVALIDARG;
    // A single null tag rejects the whole read before anything is sent, unlike WriteTags, which
    // marks the entry and goes on.
    for (DWORD i = 0; i < count; ++i) {
        if (!tags[i]) return E_INVALIDARG;
    }
    // A reader for this one call with an empty channel key; it does the same list and scan steps
    // as a channel cycle, on the caller's thread.
    TagChannelReader reader(this, u"", m_device);
    HRESULT hr = reader.SetTagList(count, tags, keys);
    if (SUCCEEDED(hr)) hr = reader.Scan();
    // Runs after a failure as well, before the reader goes out of scope.
    reader.Detach();
    return hr;
}

// Writes tags without a device key one by one and collects the others into one call to the device
// layer. The outcome of each entry goes to errors; S_FALSE says that at least one failed.
HRESULT COPCScanner::WriteTags(DWORD count, COPCTag* const* tags, const VARIANT* values,
                               HRESULT* errors) {
    if (count == 0) return S_OK;
    if (!tags || !values || !errors) return E_INVALIDARG;
    return GuardOutOfMemory([&]() -> HRESULT {
        // Positions in the caller's arrays: if entries 0 and 2 of three are device tags, this
        // holds {0, 2}, and deviceErrors[1] later goes to errors[2].
        std::vector<DWORD> device;
        for (DWORD i = 0; i < count; ++i) {
            COPCTag* tag = tags[i];
            if (!tag) {
                errors[i] = E_INVALIDARG;
                continue;
            }
            if (tag->IsDeviceKey(0)) {
                device.push_back(i);
                continue;
            }
            tag_counters::AddDeviceWrite();
            CVariant raw;
            HRESULT hr = tag->ConvertWrite(0, &values[i], &raw);
            if (SUCCEEDED(hr)) hr = tag->WriteDevice(0, &raw);
            if (hr == S_FALSE) hr = E_FAIL;  // a deleted tag takes no writes
            errors[i] = hr;
            DWORD rights = 0;
            // The cache takes the written value at once only after a successful write, with the
            // setting on and for a readable tag.
            if (SUCCEEDED(hr) && m_settings.writeAutoUpdateCache &&
                SUCCEEDED(tag->GetAccessRights(0, &rights)) && (rights & OPC_READABLE)) {
                // The client's value is in engineering units already: only its type changes.
                CVariant value(values[i]);
                // If the type change fails the cache keeps its old value; the write itself still
                // counts as successful.
                if (SUCCEEDED(tag->ConvertToCanonical(&value))) {
                    FILETIME now;
                    GetSystemTimeAsFileTime(&now);
                    tag->UpdateCache(0, now, now, OPC_QUALITY_GOOD, &value, S_OK);
                }
            }
        }
        if (!device.empty()) {
            std::vector<COPCTag*> deviceTags;
            std::vector<CVariant> deviceValues;
            // Starts as S_OK, so an entry the device layer leaves alone counts as written when the
            // call as a whole succeeds.
            std::vector<HRESULT> deviceErrors(device.size(), S_OK);
            for (DWORD i : device) {
                deviceTags.push_back(tags[i]);
                deviceValues.emplace_back(values[i]);
                tag_counters::AddDeviceWrite();
            }
            // Remains the result when there is no device layer, and each device entry then gets
            // E_FAIL.
            HRESULT hr = E_FAIL;
            if (m_device) {
                // For device tags the cache update is left to the device layer, which is given the
                // setting along with the values.
                hr = m_device->WriteTags(this, m_settings.trackingWrites,
                                         m_settings.writeAutoUpdateCache != 0,
                                         static_cast<DWORD>(device.size()), deviceTags.data(),
                                         deviceValues.data(), deviceErrors.data());
            }
            // A failed call overrides the single results, since the entries may not have been
            // reached.
            for (size_t k = 0; k < device.size(); ++k)
                errors[device[k]] = m_device ? (FAILED(hr) ? hr : deviceErrors[k]) : E_FAIL;
        }
        for (DWORD i = 0; i < count; ++i) {
            if (FAILED(errors[i])) return S_FALSE;
        }
        return S_OK;
    });
}
