// AddressBrowser: walks the server's address space through IOPCBrowseServerAddressSpace.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/opc/opcda.h"

struct BrowseEntry {
    std::string name;
    std::string itemId;
    bool branch = false;
};

// The browse position lives in the server object, so one browser per server object at a time;
// used from the command's thread only.
class AddressBrowser {
  public:
    // The server object's browse interface; E_NOINTERFACE when it offers none.
    HRESULT Open(IOPCServer* server);

    // OPC_BROWSE_TO the position (a branch's item ID; "" is the root).
    HRESULT MoveTo(const std::string& position);
    HRESULT Down(const std::string& branch);
    HRESULT Up();

    // The entries of one kind (OPC_BRANCH, OPC_LEAF or OPC_FLAT) at the position that match the
    // filter (and, for leaves, have every access right in `rights`; 0 for any), with their item
    // IDs. parentId names the position, for branches whose item ID the server does not give.
    HRESULT List(OPCBROWSETYPE type, const std::string& filter, const std::string& parentId,
                 std::vector<BrowseEntry>* entries, DWORD rights = 0);

  private:
    HRESULT ReadNames(IEnumString* names, std::vector<std::u16string>* out);
    std::string ItemIdOf(const std::u16string& name, const std::string& parentId);

    ComPtr<IOPCBrowseServerAddressSpace> m_browse;
};
