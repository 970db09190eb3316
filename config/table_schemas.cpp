// The tables of the configuration file: their names and their columns with types and widths.
#include "config/table_schemas.h"

namespace tables {
namespace {

// Short names keep the column lists below readable as tables. Width 0 stands in the types that
// have no text length; only Text columns carry one.
constexpr ColumnSpec I{ColumnType::Int, 0};
constexpr ColumnSpec D{ColumnType::Double, 0};
constexpr ColumnSpec B{ColumnType::Bool, 0};
// The name columns of ports and items are 50 wide, those of the other tables 51. A longer text is
// cut to the width when the record stores it, and a note is sent.
constexpr ColumnSpec T50{ColumnType::Text, 50};
constexpr ColumnSpec T51{ColumnType::Text, 51};
constexpr ColumnSpec T255{ColumnType::Text, 255};
// Port FileName: device paths run to the platform's path length (device-style names are cut
// to 51 characters when the port is set up).
constexpr ColumnSpec TPath{ColumnType::Text, MAX_PATH - 1};

// clang-format off
constexpr ColumnSpec kConversions[] = {I, I, T51, I, I, D, D, D, D, I, D, D};
// A column's place in such a list is its number, counted from 0, and a row's fields are matched by
// that number alone. Inserting a column shifts all those behind it, so the column constants and
// existing files have to follow.
constexpr ColumnSpec kSignals[] = {I, I, T51, I, I, D, D, D, D, D, I};
constexpr ColumnSpec kDigital[] = {I, I, T51, I, D, B, T255, B, B, T255, I, B};
// Eight leading columns, then one line for each of the four sub-conditions: 8 + 4 * 5 = 28. The
// groups must stay identical, as SetUpLimitAlarm steps through them with a fixed width.
constexpr ColumnSpec kLimit[] = {I, I, T51, I, D, B, T255, D,
                                 B, D, T255, I, B,
                                 B, D, T255, I, B,
                                 B, D, T255, I, B,
                                 B, D, T255, I, B};
// The types matter beyond conversion here: LoadParameterSet looks at them to pass a column on as a
// switch or as a number.
constexpr ColumnSpec kParameters[] = {I, I, T51, I,
                                      I, I, I, I, B, B, B, B, I, I, I, I,
                                      B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B,
                                      B, B};
// Both template families use this layout and the next, so a change to either list applies to both.
constexpr ColumnSpec kTemplateRoot[] = {I, I, T51, I, T255};
constexpr ColumnSpec kTemplateFolder[] = {I, I, I, T51, I, B};
// FileName, column 6, is the one column with the path width.
constexpr ColumnSpec kPorts[] = {I, I, T50, I, B, I, TPath, I, I, B, B, I, I, I, I};
constexpr ColumnSpec kDevices[] = {I, I, T51, I, B, I, I, I, I, I, I, I, I, I,
                                   B, I, B, I, I, I, I, I, I, I};
constexpr ColumnSpec kFolders[] = {I, I, I, T51, I, B, B, I, B, I, I};
// Shared by six tables: the root and folder items of both template families and of the
// configuration itself. That is what lets SetUpDataItem read a row from any of them with the same
// column numbers.
constexpr ColumnSpec kItems[] = {I, I, T50, I, B, B, I, B, I, I, B, T255, B, I,
                                 T255, T255, T255, T255, T255, I, I, B, T255, T255, T255, T255,
                                 I, I, B, I, I, I, I, B, T255, I, I, I};
// clang-format on

static_assert(std::size(kConversions) == 12 && std::size(kSignals) == 11);
// The counts catch a column that was dropped or added by mistake, which would shift the ones
// behind it. Two columns that changed places are not noticed, since the count stays the same.
static_assert(std::size(kDigital) == 12 && std::size(kLimit) == 28);
static_assert(std::size(kParameters) == 39 && std::size(kPorts) == 15);
static_assert(std::size(kDevices) == 24 && std::size(kFolders) == 11);
static_assert(std::size(kItems) == 38);

}  // namespace

// The name is more than a label: LoadTable passes it to the reader as the source to open, and with
// an empty connection it also gives the file name in error messages. Renaming a table therefore
// changes which data is found.
const TableSchema Conversions{u"Conversions", kConversions};
const TableSchema SimulationSignals{u"SimulationSignals", kSignals};
const TableSchema DigitalAlarmDefinitions{u"DigitalAlarmDefinitions", kDigital};
const TableSchema LimitAlarmDefinitions{u"LimitAlarmDefinitions", kLimit};
const TableSchema DeviceParameters{u"DeviceParameters", kParameters};
const TableSchema Template1FoldersRoot{u"Template1FoldersRoot", kTemplateRoot};
const TableSchema Template1Folders{u"Template1Folders", kTemplateFolder};
// The item tables differ only in name. A set-up that depends on the table has to be told which one
// it is, as SetUpDataItem is through its table argument.
const TableSchema Template1DataItemsRoot{u"Template1DataItemsRoot", kItems};
const TableSchema Template1DataItems{u"Template1DataItems", kItems};
const TableSchema Template2FoldersRoot{u"Template2FoldersRoot", kTemplateRoot};
const TableSchema Template2Folders{u"Template2Folders", kTemplateFolder};
const TableSchema Template2DataItemsRoot{u"Template2DataItemsRoot", kItems};
const TableSchema Template2DataItems{u"Template2DataItems", kItems};
const TableSchema Ports{u"Ports", kPorts};
const TableSchema Devices{u"Devices", kDevices};
const TableSchema Folders{u"Folders", kFolders};
const TableSchema DataItemsRoot{u"DataItemsRoot", kItems};
const TableSchema DataItems{u"DataItems", kItems};

}  // namespace tables
