// AddressTree: the server's whole address space with each leaf's type and access rights, as the
// feed's browse reply carries it.
#pragma once

#include <string>

#include "platform/opc/opcda.h"

// Walks the tree from the root (the browse position is the server object's, so nothing else may
// browse it meanwhile) and adds every leaf to a private inactive group, which polls nothing, for
// its type and rights. S_OK and the root node's JSON, or the error of the first call that failed.
HRESULT BrowseAddressTree(IOPCServer* server, std::string* rootJson);
