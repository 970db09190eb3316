// DataCallbackSink: the client's IOPCDataCallback, handing each callback's items to the command
// that advised it.
#pragma once

#include <functional>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/oleaut/CVariant.h"
#include "platform/opc/opcda.h"

// One item of a data change or read completion, copied out of the server's arrays.
struct ItemUpdate {
    OPCHANDLE client;
    CVariant value;
    WORD quality;
    FILETIME timestamp;
    HRESULT error;
};

// One item's result of an asynchronous write.
struct WriteResult {
    OPCHANDLE client;
    HRESULT error;
};

// The handlers run on the server's callback threads; the sink itself holds no state, so it
// needs no lock, and the handlers guard their own.
class DataCallbackSink final : public ComObject<DataCallbackSink, IOPCDataCallback> {
  public:
    using DataHandler = std::function<void(DWORD transaction, std::vector<ItemUpdate>& items)>;
    using WriteHandler =
        std::function<void(DWORD transaction, const std::vector<WriteResult>& results)>;

    // Either may be empty. OnReadComplete goes to the data handler too.
    DataCallbackSink(DataHandler onData, WriteHandler onWrite)
        : m_onData(std::move(onData)), m_onWrite(std::move(onWrite)) {}

    HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                         HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                         VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                         HRESULT* pErrors) override;
    HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                           HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                           VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                           HRESULT* pErrors) override;
    HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr, DWORD dwCount,
                            OPCHANDLE* pClienthandles, HRESULT* pErrors) override;
    HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) override;

  private:
    HRESULT DeliverData(DWORD transaction, DWORD count, const OPCHANDLE* clients,
                        const VARIANT* values, const WORD* qualities, const FILETIME* times,
                        const HRESULT* errors);

    const DataHandler m_onData;
    const WriteHandler m_onWrite;
};
