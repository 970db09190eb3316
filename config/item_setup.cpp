// Setting up a data item leaf from a row of one of the six item tables.
#include "config/item_setup.h"

#include "platform/win32/codepage.h"

namespace {

using namespace tables;

// The object registered under the row's column, or null; a non-zero identifier that is not
// loaded is noted.
template <class T>
T* Lookup(const std::map<LONG, ComPtr<T>>& map, const TableRecord& r, int column,
          const char* columnName, LoadReporter& reporter) {
    // Identifier 0 means "no reference" and passes silently; only a missing non-zero one is noted,
    // as in "SignalId 12 is not loaded; the item is set up without it." The pointer returned is
    // borrowed: the map keeps the reference.
    const LONG id = r.Int(column);
    if (id == 0) return nullptr;
    const auto found = map.find(id);
    if (found != map.end()) return found->second.Get();
    reporter.Note(std::string(columnName) + " " + std::to_string(id) +
                  " is not loaded; the item is set up without it.");
    return nullptr;
}

// Used only to choose the wording of a note. Whether a code is accepted is decided by
// SetDataTypeCode, so a data type added there has to be added here and in the note's list too.
bool IsDataTypeCode(LONG code) {
    switch (code) {
        case 1:
        case 3:
        case 4:
        case 7:
        case 8:
        case 10:
        case 16:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Returns nothing because no step here fails the row: whatever cannot be applied becomes a note
// and the item is still set up.
void SetUpDataItem(COPCMemoryLeaf& leaf, const TableRecord& r, DataItemTable table,
                   const DefinitionTables& definitions, LoadReporter& reporter) {
    leaf.SetName(r.Text(item::Name));
    leaf.SetNodeNumber(r.Int(item::NodeNumber));
    leaf.SetAccessRightsFromObjectKind(r.Int(item::ObjectKind), r.Bool(item::ReadOnly));
    // The column is an integer, and the cast keeps its low 16 bits. The byte casts for the address
    // further down likewise keep the low 8, so 256 would arrive as 0.
    leaf.ApplyForceReadOnly(table, static_cast<WORD>(r.Int(item::ForceReadOnly)),
                            r.Bool(item::IsArray));
    leaf.SetArrayBounds(r.Int(item::ArrayLowerBound), r.Int(item::ArrayLength));
    leaf.SetUseConversion(r.Bool(item::UseConversion));
    // The leaf gets null when the row names no conversion or one that is not loaded. The
    // UseConversion flag set just before is independent of that result.
    leaf.SetConversion(
        Lookup(definitions.conversions, r, item::ConversionId, "ConversionId", reporter));
    leaf.SetItemFlag(r.Bool(item::ItemFlag));
    leaf.SetSimulation(Lookup(definitions.signals, r, item::SignalId, "SignalId", reporter));
    leaf.SetPlcAddress(r.Int(item::ObjectKind), r.Int(item::ObjectAddress), r.Bool(item::ReadOnly),
                       static_cast<BYTE>(r.Int(item::AddressByte1)),
                       static_cast<BYTE>(r.Int(item::AddressByte2)),
                       static_cast<WORD>(r.Int(item::TextLength)));
    // One failure code covers two causes, so the code is checked again for the note. DataType 5 is
    // not in the list and is reported as no data type; a listed one such as 8 must have failed in
    // combination with the object kind.
    const LONG dataType = r.Int(item::DataType);
    if (FAILED(leaf.SetDataTypeCode(dataType))) {
        reporter.Note(IsDataTypeCode(dataType)
                          ? "ObjectKind " + std::to_string(r.Int(item::ObjectKind)) +
                                " with DataType " + std::to_string(dataType) +
                                " spans no controller objects; the object count is 0."
                          : "DataType " + std::to_string(dataType) +
                                " is not a data type (1, 3, 4, 7, 8, 10, 16); the item has none.");
    }
    // Has to follow the data type, since the text is converted to that type.
    if (FAILED(leaf.SetInitialValue(r.Bool(item::HasInitialValue), r.Text(item::InitialValue)))) {
        reporter.Note("InitialValue \"" + Utf16ToUtf8(r.Text(item::InitialValue)) +
                      "\" does not convert to the item's data type; the text is held as it is.");
    }
    leaf.SetAlarmSource(r.Bool(item::AlarmSource));
    leaf.SetItemText(r.Text(item::ItemText));
    // Both definitions are looked up before either is handed over. The null checks below are
    // needed because GetUnknown can only be called on an object; a missing definition is passed on
    // as null.
    DigitalAlarmDefinition* digital =
        Lookup(definitions.digitalAlarms, r, item::DigitalAlarmId, "DigitalAlarmId", reporter);
    LimitAlarmDefinition* limit =
        Lookup(definitions.limitAlarms, r, item::LimitAlarmId, "LimitAlarmId", reporter);
    leaf.SetDigitalAlarm(digital ? digital->GetUnknown() : nullptr);
    leaf.SetLimitAlarm(limit ? limit->GetUnknown() : nullptr);
}
