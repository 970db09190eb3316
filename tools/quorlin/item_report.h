// The records quorlin prints for items, writes and browse entries, as text or JSON lines.
#pragma once

#include <string>

#include "platform/oleaut/variant.h"

// One value of an item as a read or a data change delivers it.
struct ItemReading {
    const std::string& item;
    const VARIANT& value;
    WORD quality;
    FILETIME timestamp;
    HRESULT error;
};

// "ITEM = VALUE  quality 0xQQ WORD  TIMESTAMP" ("-" for a zero timestamp).
std::string ItemValueText(const ItemReading& value);
// {"item","value","type","quality","timestamp","error"}; a failed item has a null value.
std::string ItemValueJson(const ItemReading& value);

// A value of a data change: the text line led by the local time of arrival, "HH:MM:SS.mmm";
// the JSON record with "received", the arrival time in UTC.
std::string WatchValueText(const ItemReading& value, const FILETIME& arrival);
std::string WatchValueJson(const ItemReading& value, const FILETIME& arrival);

// "ITEM: error 0xHHHHHHHH NAME (text)", and ": detail" when there is one.
std::string ItemErrorText(const std::string& item, HRESULT error, const std::string& detail = "");
// The JSON record of an item that failed before it had a value (adding or changing its value).
std::string ItemErrorJson(const std::string& item, HRESULT error);

// "ITEM: done", or the error line.
std::string WriteText(const std::string& item, HRESULT error);
// {"item","error"}.
std::string WriteJson(const std::string& item, HRESULT error);

// The item ID, with "/" after a branch; {"name","itemId","branch"}.
std::string BrowseEntryText(const std::string& itemId, bool branch);
std::string BrowseEntryJson(const std::string& name, const std::string& itemId, bool branch);
