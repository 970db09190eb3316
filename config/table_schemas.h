// The tables of the configuration file: their names and their columns with types and widths.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/win32/types.h"

// Declares the layout of the configuration tables in two parts that must agree. A TableSchema
// pairs a table's name with a ColumnSpec for each column in file order, and the enums under tables
// give zero-based positions of columns. Nothing here ties an enum to its schema, so inserting or
// moving a column means changing both together. The enums are unscoped and so convert to int for
// indexing, while their namespaces keep repeated names such as Name apart.
enum class ColumnType : BYTE { Int, Double, Bool, Text };

struct ColumnSpec {
    ColumnType type;
    WORD width;  // text columns: the most characters the record keeps; 0 otherwise
};

// Columns are read by position; the line after a table's header line is free text.
struct TableSchema {
    // Name() measures this string up to its terminator on each call, so it must be non-null and
    // zero-terminated.
    const char16_t* name;
    // The span does not own the specs: the array behind it must live as long as the schema.
    std::span<const ColumnSpec> columns;
    std::u16string_view Name() const { return name; }
    size_t ColumnCount() const { return columns.size(); }
};

namespace tables {

extern const TableSchema Conversions;
extern const TableSchema SimulationSignals;
extern const TableSchema DigitalAlarmDefinitions;
extern const TableSchema LimitAlarmDefinitions;
extern const TableSchema DeviceParameters;
extern const TableSchema Template1FoldersRoot;
extern const TableSchema Template1Folders;
extern const TableSchema Template1DataItemsRoot;
extern const TableSchema Template1DataItems;
extern const TableSchema Template2FoldersRoot;
extern const TableSchema Template2Folders;
extern const TableSchema Template2DataItemsRoot;
extern const TableSchema Template2DataItems;
extern const TableSchema Ports;
extern const TableSchema Devices;
extern const TableSchema Folders;
extern const TableSchema DataItemsRoot;
extern const TableSchema DataItems;

// Column positions by name; columns that nothing reads have no name here.
namespace conversion {
enum : int {
    ConversionId = 0,
    // The position of Name varies by table: it is 2 here but 3 in the folder enums, so a constant
    // from one namespace must not index another table's row.
    Name = 2,
    Stored3 = 3,
    ConversionType = 4,
    EULow = 5,
    EUHigh = 6,
    RawLow = 7,
    RawHigh = 8,
    ClampMode = 9,
    ClampLow = 10,
    ClampHigh = 11
};
}
namespace signal {
enum : int {
    SignalId = 0,
    Name = 2,
    Stored3 = 3,
    SignalType = 4,
    Offset = 5,
    Amplitude = 6,
    Period = 7,
    Phase = 8,
    Ratio = 9,
    Steps = 10
};
}
// Columns 0 to 6 are the same in both alarm tables.
namespace alarm {
enum : int {
    DefinitionId = 0,
    Unused1 = 1,
    Name = 2,
    Unused3 = 3,
    UpdatePeriod = 4,
    NormalMessageEnabled = 5,
    NormalMessage = 6
};
}
namespace digital_alarm {
// These continue after the shared alarm columns, which end at 6; position 7 is Enabled here but
// PercentDeadband in a limit alarm row.
enum : int { Enabled = 7, AlarmState = 8, Message = 9, Severity = 10, AckRequired = 11 };
}
namespace limit_alarm {
// Sub-condition g (0 LO_LO, 1 LO, 2 HI, 3 HI_HI) starts at FirstGroup + 5 * g.
enum : int { PercentDeadband = 7, FirstGroup = 8, GroupWidth = 5 };
// Offsets inside a group, not columns of the row: the HI severity is at FirstGroup + GroupWidth *
// 2 + Severity = 8 + 10 + 3 = 21.
enum : int { Enabled = 0, Limit = 1, Message = 2, Severity = 3, AckRequired = 4 };
}  // namespace limit_alarm
namespace parameters {
// FirstValue and LastValue are both inclusive, so the range spans 38 - 3 + 1 = 36 columns.
enum : int { ParameterSetId = 0, Name = 2, FirstValue = 3, LastValue = 38 };
}
namespace template_root {
enum : int { TemplateId = 0, Name = 2, NodeNumber = 3 };
}
namespace template_folder {
enum : int {
    FolderId = 0,
    TemplateId = 1,
    ParentFolderId = 2,
    Name = 3,
    NodeNumber = 4,
    NodeFlag = 5
};
}
namespace port {
enum : int {
    PortId = 0,
    Name = 2,
    NodeNumber = 3,
    NodeFlag = 4,
    PortTimingMode = 5,
    FileName = 6,
    BaudRate = 7,
    ByteSize = 8,
    OutxCtsFlow = 9,
    ParityChecking = 10,
    ParityScheme = 11,
    RtsControl = 12,
    StopBits = 13,
    OwnStationAddress = 14
};
}
namespace device {
enum : int {
    DeviceId = 0,
    PortId = 1,
    Name = 2,
    NodeNumber = 3,
    NodeFlag = 4,
    RoutingByte1 = 5,
    DeviceModel = 6,
    ParameterSetId = 7,
    ReadTimeout = 8,
    WriteTimeout = 9,
    FailuresBeforeSuspend = 10,
    SuspendTime = 11,
    MaxReadBitGap = 12,
    MaxReadWordGap = 13,
    UseTemplate1 = 14,
    Template1Id = 15,
    UseTemplate2 = 16,
    Template2Id = 17,
    Template2Offset = 18,
    // The routing bytes are not contiguous: the first is at 5 and the other four at 19 to 22, so
    // counting up from RoutingByte1 would read other settings.
    RoutingByte2 = 19,
    RoutingByte3 = 20,
    RoutingByte4 = 21,
    RoutingByte5 = 22,
    FrameMode = 23
};
}
namespace folder {
enum : int {
    FolderId = 0,
    DeviceId = 1,
    ParentFolderId = 2,
    Name = 3,
    NodeNumber = 4,
    NodeFlag = 5,
    UseTemplate1 = 6,
    Template1Id = 7,
    UseTemplate2 = 8,
    Template2Id = 9,
    Template2Offset = 10
};
}
namespace item {
enum : int {
    ItemId = 0,
    ParentId = 1,
    Name = 2,
    NodeNumber = 3,
    Stored4 = 4,
    ItemFlag = 5,
    SignalId = 6,
    IsArray = 7,
    ArrayLowerBound = 8,
    ArrayLength = 9,
    HasInitialValue = 10,
    InitialValue = 11,
    UseConversion = 12,
    ConversionId = 13,
    ObjectKind = 26,
    ObjectAddress = 27,
    ReadOnly = 28,
    AddressByte1 = 29,
    AddressByte2 = 30,
    DataType = 31,
    TextLength = 32,
    AlarmSource = 33,
    ItemText = 34,
    DigitalAlarmId = 35,
    LimitAlarmId = 36,
    ForceReadOnly = 37
};
}

}  // namespace tables
