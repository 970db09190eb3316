// Item, write and browse records.
#include "tools/quorlin/item_report.h"

#include <cstdint>

#include "platform/opc/hresult_names.h"
#include "tools/quorlin/json_writer.h"
#include "tools/quorlin/value_json.h"
#include "tools/quorlin/value_text.h"

namespace {

// Result codes are written as their unsigned 32-bit value, so 0xC0040007 reads as such in hex.
std::uint64_t ErrorNumber(HRESULT error) {
    // HRESULT is signed, so it has to pass through DWORD before it is widened; converted directly,
    // a failure code would fill the upper 32 bits with ones.
    return static_cast<DWORD>(error);
}

std::string TimeJson(const FILETIME& time) {
    const std::string text = FileTimeText(time);
    return text.empty() ? json::Null() : json::Quote(text);
}

// Shared by the read and watch records, so both have the same members in the same order. On a
// failed item the value is null, but type, quality and timestamp are still written as delivered.
json::Object ItemValueObject(const ItemReading& v) {
    json::Object object;
    object.String("item", v.item)
        .Raw("value", FAILED(v.error) ? json::Null() : ValueJson(v.value))
        .String("type", VarTypeName(v.value.vt))
        .Unsigned("quality", v.quality)
        .Raw("timestamp", TimeJson(v.timestamp))
        .Unsigned("error", ErrorNumber(v.error));
    return object;
}

}  // namespace

std::string ItemValueText(const ItemReading& v) {
    // A failed item gets the plain error line; its quality and timestamp are not shown in text.
    if (FAILED(v.error)) return ItemErrorText(v.item, v.error);
    const std::string time = FileTimeText(v.timestamp);
    return v.item + " = " + ValueText(v.value) + "  quality " + QualityText(v.quality) + "  " +
           (time.empty() ? "-" : time);
}

std::string ItemValueJson(const ItemReading& v) {
    return ItemValueObject(v).Text();
}

std::string WatchValueText(const ItemReading& v, const FILETIME& arrival) {
    return LocalClockText(arrival) + " " + ItemValueText(v);
}

std::string WatchValueJson(const ItemReading& v, const FILETIME& arrival) {
    // "received" is added last, after the members a plain read prints. Raw returns a reference to
    // the temporary object, which lives until Text has copied the string out.
    return ItemValueObject(v).Raw("received", TimeJson(arrival)).Text();
}

std::string ItemErrorText(const std::string& item, HRESULT error, const std::string& detail) {
    std::string line = item + ": error " + DescribeHResult(error);
    return detail.empty() ? line : line + ": " + detail;
}

// Writes the same keys as ItemValueObject, with an empty type, quality 0 and null times, so
// scripts can parse failed and good items alike. Keep the two in step when a member is added.
std::string ItemErrorJson(const std::string& item, HRESULT error) {
    return json::Object()
        .String("item", item)
        .Raw("value", json::Null())
        .String("type", VarTypeName(VT_EMPTY))
        .Unsigned("quality", 0)
        .Raw("timestamp", json::Null())
        .Unsigned("error", ErrorNumber(error))
        .Text();
}

std::string WriteText(const std::string& item, HRESULT error) {
    // FAILED is true for error codes only, so a success code other than S_OK, such as S_FALSE,
    // also reads as "done". WriteJson keeps the number, 1 in that case.
    return FAILED(error) ? ItemErrorText(item, error) : item + ": done";
}

std::string WriteJson(const std::string& item, HRESULT error) {
    return json::Object().String("item", item).Unsigned("error", ErrorNumber(error)).Text();
}

std::string BrowseEntryText(const std::string& itemId, bool branch) {
    return branch ? itemId + "/" : itemId;
}

std::string BrowseEntryJson(const std::string& name, const std::string& itemId, bool branch) {
    return json::Object()
        .String("name", name)
        .String("itemId", itemId)
        .Boolean("branch", branch)
        .Text();
}
