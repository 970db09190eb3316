// COPCAsyncRequest: one asynchronous read, write or refresh of a group, run on the data-access
// pool and answered through the group's data callbacks.
#pragma once

#include <vector>

#include "common/instance_counter.h"
#include "opcda/COPCItem.h"
#include "platform/com/ComObject.h"
#include "platform/oleaut/CVariant.h"

class COPCGroup;

// The request takes its cancel ID from the process-wide table when it is made and gives it back
// when it goes; the scheduler holds it until it has run. Its fields are fixed at creation and
// read only by its one run, so it needs no lock.
class COPCAsyncRequest : public ComObject<COPCAsyncRequest, IUnknown>,
                         private CountedInstance<COPCAsyncRequest> {
  public:
    enum class Kind { Read, Write, Refresh };

    // Makes the request and schedules it to run at once; *cancelId gets its cancel ID. values
    // (writes only) are the client's values, one per item.
    static HRESULT Start(Kind kind, COPCGroup* group, DWORD transactionId, OPCDATASOURCE source,
                         std::vector<ComPtr<COPCItem>> items, std::vector<CVariant> values,
                         DWORD* cancelId);

    COPCAsyncRequest(Kind kind, COPCGroup* group, DWORD transactionId, OPCDATASOURCE source,
                     std::vector<ComPtr<COPCItem>> items, std::vector<CVariant> values);

  protected:
    ~COPCAsyncRequest() override;

  private:
    static void RunCallback(void* request);
    void Run();
    void RunRead(OPCDATASOURCE source);
    void RunWrite();

    const Kind m_kind;
    const ComPtr<COPCGroup> m_group;
    const DWORD m_transactionId;
    const OPCDATASOURCE m_source;
    const std::vector<ComPtr<COPCItem>> m_items;
    const std::vector<CVariant> m_values;
    const DWORD m_cancelId;
};
