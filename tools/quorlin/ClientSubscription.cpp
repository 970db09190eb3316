// A client subscription.
#include "tools/quorlin/ClientSubscription.h"

#include "platform/win32/codepage.h"
#include "tools/quorlin/event_attributes.h"

namespace {

// Sets up one event subscription on the server and takes it down again. Create must succeed first,
// since the later calls use m_subscription unchecked; the filter, the attributes and the sink
// follow, and Activate comes last. Refresh passes the cookie that Advise stored, so it needs an
// advised sink.
constexpr OPCHANDLE kClientSubscription = 1;

// Texts in UTF-16 and the array of their pointers that the filter call takes.
class WideList {
  public:
    explicit WideList(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) m_texts.push_back(Utf8ToUtf16(t));
        // The pointers are taken in a second loop, once m_texts is complete: a push_back that
        // reallocates would move short strings, whose characters lie inside the object, and leave
        // earlier pointers dangling.
        for (std::u16string& t : m_texts) m_pointers.push_back(t.data());
    }
    DWORD Count() const { return static_cast<DWORD>(m_pointers.size()); }
    LPWSTR* Data() { return m_pointers.empty() ? nullptr : m_pointers.data(); }

  private:
    std::vector<std::u16string> m_texts;
    std::vector<LPWSTR> m_pointers;
};

}  // namespace

ClientSubscription::~ClientSubscription() {
    // The connection point is set only after a successful Advise, so m_cookie is valid here.
    if (m_connectionPoint) m_connectionPoint->Unadvise(m_cookie);
}

HRESULT ClientSubscription::Create(IOPCEventServer* server, const Settings& settings) {
    ComPtr<IUnknown> subscription;
    const HRESULT hr = server->CreateEventSubscription(
        FALSE, settings.bufferTime, settings.maxSize, kClientSubscription,
        IID_IOPCEventSubscriptionMgt, subscription.ReleaseAndGetAddressOf(), &m_revisedBufferTime,
        &m_revisedMaxSize);
    if (FAILED(hr)) return hr;
    if (!subscription) return E_NOINTERFACE;
    // Detach hands over the one reference without counting it again. The cast fits because Create
    // asked for this interface's IID.
    m_subscription.Attach(static_cast<IOPCEventSubscriptionMgt*>(subscription.Detach()));
    return hr;
}

HRESULT ClientSubscription::SetFilter(const Filter& filter) {
    std::vector<DWORD> categories = filter.categories;
    WideList areas(filter.areas), sources(filter.sources);
    return m_subscription->SetFilter(filter.eventTypes, static_cast<DWORD>(categories.size()),
                                     categories.empty() ? nullptr : categories.data(),
                                     filter.lowSeverity, filter.highSeverity, areas.Count(),
                                     areas.Data(), sources.Count(), sources.Data());
}

HRESULT ClientSubscription::SelectAllAttributes(DWORD* failedCategory) {
    for (const CategoryAttributes& c : KnownCategories()) {
        std::vector<DWORD> ids = c.attributes;
        const HRESULT hr = m_subscription->SelectReturnedAttributes(
            c.category, static_cast<DWORD>(ids.size()), ids.data());
        // The first failure ends the loop; categories before it keep their selection.
        if (FAILED(hr)) {
            *failedCategory = c.category;
            return hr;
        }
    }
    return S_OK;
}

HRESULT ClientSubscription::Advise(IUnknown* sink) {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = m_subscription.As(container);
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(IID_IOPCEventSink, point.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = point->Advise(sink, &m_cookie);
    if (SUCCEEDED(hr)) m_connectionPoint = point;
    return hr;
}

HRESULT ClientSubscription::Activate() {
    BOOL active = TRUE;
    DWORD revisedBufferTime = 0, revisedMaxSize = 0;
    // The null pointers leave buffer time and maximum size as they are. The revised values go to
    // locals, so the members keep what Create was told.
    return m_subscription->SetState(&active, nullptr, nullptr, kClientSubscription,
                                    &revisedBufferTime, &revisedMaxSize);
}

HRESULT ClientSubscription::Refresh() {
    return m_subscription->Refresh(m_cookie);
}
