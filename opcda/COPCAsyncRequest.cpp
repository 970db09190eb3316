// COPCAsyncRequest: one asynchronous read, write or refresh.
#include "opcda/COPCAsyncRequest.h"

#include "common/out_of_memory.h"
#include "host/IServerModule.h"
#include "host/TaskScheduler.h"
#include "opcda/COPCGroup.h"
#include "opcda/OPCHandleTable.h"

// Runs one group read, write or refresh apart from the call that asked for it. Start builds the
// request, whose constructor registers a cancel ID, and hands it to the data-access scheduler;
// RunCallback later enters Run, which picks RunRead or RunWrite by kind. Both work through the
// group's subscription object and answer with the client's transaction ID. The destructor gives
// the cancel ID back, so the ID is registered for as long as the object lives.
COPCAsyncRequest::COPCAsyncRequest(Kind kind, COPCGroup* group, DWORD transactionId,
                                   OPCDATASOURCE source, std::vector<ComPtr<COPCItem>> items,
                                   std::vector<CVariant> values)
    : m_kind(kind),
      m_group(group),
      m_transactionId(transactionId),
      m_source(source),
      m_items(std::move(items)),
      m_values(std::move(values)),
      m_cancelId(OPCHandleTable::Requests().Register()) {}

COPCAsyncRequest::~COPCAsyncRequest() {
    // An ID of 0 means that registration failed, so there is nothing to give back.
    if (m_cancelId != 0) OPCHandleTable::Requests().Unregister(m_cancelId);
}

HRESULT COPCAsyncRequest::Start(Kind kind, COPCGroup* group, DWORD transactionId,
                                OPCDATASOURCE source, std::vector<ComPtr<COPCItem>> items,
                                std::vector<CVariant> values, DWORD* cancelId) {
    IServerModule* module = group->GetSubscription().GetModule();
    TaskScheduler* scheduler = nullptr;
    if (!module || FAILED(module->GetScheduler(kDataAccessPool, &scheduler)) || !scheduler)
        return E_FAIL;
    // This reference keeps the request alive until its cancel ID is read below, even if the
    // scheduled run has finished by then.
    ComPtr<COPCAsyncRequest> request;
    HRESULT hr = CreateComObject(request, kind, group, transactionId, source, std::move(items),
                                 std::move(values));
    if (FAILED(hr)) return NoteIfOutOfMemory(hr);
    // A constructor cannot return a failure, so a failed registration shows up here as ID 0.
    if (request->m_cancelId == 0) return NoteIfOutOfMemory(E_OUTOFMEMORY);
    DWORD task = 0;
    // The scheduler holds the request until it has run; it leaves the handle table then.
    if (!scheduler->Schedule(&RunCallback, request.Get(), request->GetUnknown(), nullptr, 0,
                             kTaskModeFixedRate, &task))
        return NoteIfOutOfMemory(E_OUTOFMEMORY);
    *cancelId = request->m_cancelId;
    return S_OK;
}

void COPCAsyncRequest::RunCallback(void* request) {
    static_cast<COPCAsyncRequest*>(request)->Run();
}

void COPCAsyncRequest::Run() {
    GuardOutOfMemory([&] {
        switch (m_kind) {
            case Kind::Read:
                // A read goes to the device whatever m_source holds; only a refresh uses the
                // source given to Start.
                RunRead(OPC_DS_DEVICE);
                break;
            case Kind::Refresh:
                RunRead(m_source);
                break;
            case Kind::Write:
                RunWrite();
                break;
        }
        return S_OK;
    });
}

void COPCAsyncRequest::RunRead(OPCDATASOURCE source) {
    COPCSubscriptionGroup& group = m_group->GetSubscription();
    std::vector<ItemValue> values;
    group.ReadItems(source, m_items, values);
    if (m_kind == Kind::Refresh) {
        group.SendDataChange(m_transactionId, values);
    } else {
        group.SendReadComplete(m_transactionId, values);
    }
}

void COPCAsyncRequest::RunWrite() {
    COPCSubscriptionGroup& group = m_group->GetSubscription();
    std::vector<HRESULT> errors;
    // The values go as a bare pointer without a count, so m_values must hold one value for each
    // item.
    group.WriteItems(m_items, m_values.data(), errors);
    std::vector<OPCHANDLE> clients;
    clients.reserve(m_items.size());
    for (const ComPtr<COPCItem>& item : m_items) clients.push_back(item->GetClientHandle());
    group.SendWriteComplete(m_transactionId, clients, errors);
}
