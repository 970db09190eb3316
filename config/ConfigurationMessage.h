// The configuration loader's diagnostic messages and the sink that receives them.
#pragma once

#include <string>

#include "platform/win32/types.h"

enum class ConfigurationMessageKind {
    Failure,  // the load stopped here; text is one of the loader's fixed messages
    Note,     // the load went on; something in the row was not taken as written
};

// One message. text is the loader's own message (for failures exactly one of the fixed texts,
// such as "Failed adding node in DBExchange."); detail says what was wrong in this row.
struct ConfigurationMessage {
    ConfigurationMessageKind kind = ConfigurationMessageKind::Failure;
    std::string table;  // the table's name; empty when the message concerns no table
    DWORD row = 0;      // row of the table (1 for the first), 0 when it concerns no row
    DWORD line = 0;     // line of the file, 0 when unknown
    HRESULT result = S_OK;
    std::string text;
    std::string detail;
};

// Receives the loader's messages as they arise, on the loading thread. The server gives none
// (its diagnostic-message operation records nothing); quorlin-config prints them.
class IConfigurationMessageSink {
  public:
    virtual void OnConfigurationMessage(const ConfigurationMessage& message) = 0;

  protected:
    ~IConfigurationMessageSink() = default;
};

// "Devices row 3 (line 42): Failed adding node in DBExchange. <detail>" for a failure;
// a note reads "... row 3 (line 42): note: <text>". Parts that are unknown are left out.
std::string FormatConfigurationMessage(const ConfigurationMessage& message);
