// DataElement: one item's update as a data event carries it, its value already in JSON.
#pragma once

#include <string>

#include "platform/opc/opcda.h"

struct DataElement {
    OPCHANDLE key = 0;
    std::string value;  // value_json's text; "null" for a failed item
    VARTYPE type = VT_EMPTY;
    WORD quality = 0;
    FILETIME time{};
    HRESULT error = S_OK;
    // Set when the element is taken: its type differs from the last one sent for its key.
    bool typeChanged = false;
};
