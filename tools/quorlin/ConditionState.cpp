// A condition-state record.
#include "tools/quorlin/ConditionState.h"

#include "platform/com/task_allocator.h"
#include "platform/win32/codepage.h"

namespace {

// Owns the record that GetConditionState allocates and frees it from the inside out: texts, then
// the arrays that hold them, then the record, whose pointers and counts are needed until the end.
// Get drops the old record before it asks for a new one.
void FreeTexts(LPWSTR* texts, DWORD count) {
    if (!texts) return;
    for (DWORD i = 0; i < count; ++i) CoTaskMemFree(texts[i]);
    CoTaskMemFree(texts);
}

void Free(OPCCONDITIONSTATE* s) {
    if (!s) return;
    for (LPWSTR text : {s->szActiveSubCondition, s->szASCDefinition, s->szASCDescription,
                        s->szAcknowledgerID, s->szComment}) {
        CoTaskMemFree(text);
    }
    FreeTexts(s->pszSCNames, s->dwNumSCs);
    FreeTexts(s->pszSCDefinitions, s->dwNumSCs);
    FreeTexts(s->pszSCDescriptions, s->dwNumSCs);
    CoTaskMemFree(s->pdwSCSeverities);
    if (s->pEventAttributes) {
        // A VARIANT may own a string or an array, which freeing the block around it would not
        // release.
        for (DWORD i = 0; i < s->dwNumEventAttrs; ++i) VariantClear(&s->pEventAttributes[i]);
    }
    CoTaskMemFree(s->pEventAttributes);
    CoTaskMemFree(s->pErrors);
    CoTaskMemFree(s);
}

}  // namespace

std::string GetConditionStateCall(HRESULT hr) {
    return hr == E_INVALIDARG ? "GetConditionState (does the source have this condition?)"
                              : "GetConditionState";
}

ConditionState::~ConditionState() {
    Free(m_state);
}

HRESULT ConditionState::Get(IOPCEventServer* server, const std::string& source,
                            const std::string& condition, const std::vector<DWORD>& attributes) {
    std::u16string wideSource = Utf8ToUtf16(source), wideCondition = Utf8ToUtf16(condition);
    std::vector<DWORD> ids = attributes;
    Free(m_state);
    // If the call fails without setting the pointer, the destructor must not free the old record a
    // second time.
    m_state = nullptr;
    const HRESULT hr = server->GetConditionState(wideSource.data(), wideCondition.data(),
                                                 static_cast<DWORD>(ids.size()),
                                                 ids.empty() ? nullptr : ids.data(), &m_state);
    // A success without a record becomes an error, so that Record() can dereference m_state after
    // any Get that succeeded.
    if (SUCCEEDED(hr) && !m_state) return E_POINTER;
    return hr;
}
