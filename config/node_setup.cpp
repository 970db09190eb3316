// Setting up port, device and folder nodes from their rows.
#include "config/node_setup.h"

#include "platform/win32/codepage.h"

namespace {

// Device-style names ("COM1:") keep the 51 characters the column had; a path may run to the
// platform's path length (by-id names are 70 characters and more).
constexpr size_t kDeviceNameFieldMax = 51;
// Leaves room for the colon: 49 characters and ":" make 50, which stays inside the field's 51.
constexpr size_t kDeviceNameMaxBeforeColon = 49;
// The same length as the FileName column has in the Ports schema, so a path the row stored whole
// is not cut again here.
constexpr size_t kDevicePathMax = MAX_PATH - 1;

// An exchange time-out column; 0 would mean no time-out at all, so it gets the default.
DWORD ExchangeTimeout(const TableRecord& r, int column, const char* columnName,
                      LoadReporter& reporter) {
    // The test for 0 is made after the conversion to unsigned. A negative column is therefore not
    // replaced: -1 becomes 4294967295 ms.
    const auto ms = static_cast<DWORD>(r.Int(column));
    if (ms != 0) return ms;
    reporter.Note(std::string(columnName) + " 0 sets no time-out; the device uses " +
                  std::to_string(DeviceSettings::kDefaultExchangeTimeoutMs) + " ms.");
    return DeviceSettings::kDefaultExchangeTimeoutMs;
}

// The offset is kept with the node but not added to the template items' object addresses:
// an item reads and writes the object its own row names, and the row is told so.
void NoteTemplate2Offset(LONG offset, bool usesTemplate2, LoadReporter& reporter) {
    // An offset of 0 changes nothing and needs no note. Otherwise the row's author is told that
    // the number has no effect, with the wording depending on whether a second-family template was
    // chosen.
    if (offset == 0) return;
    reporter.Note("Template2Offset " + std::to_string(offset) +
                  (usesTemplate2 ? " is not applied; the template's items keep the object "
                                   "addresses of their own rows."
                                 : " is ignored; the row uses no second-family template."));
}

}  // namespace

std::u16string PortDeviceName(std::u16string_view fileName, std::string* note) {
    note->clear();
    // Paths must leave before the search for "C" below, which would tear them apart: "/dev/ttyC0"
    // would become "C0:". They also get no colon.
    if (!fileName.empty() && fileName.front() == u'/') {
        if (fileName.size() <= kDevicePathMax) return std::u16string(fileName);
        *note = "FileName is longer than " + std::to_string(kDevicePathMax) +
                " characters; the device path is cut.";
        return std::u16string(fileName.substr(0, kDevicePathMax));
    }
    // This cut comes before the search, so a "C" behind the 51st character is not seen.
    if (fileName.size() > kDeviceNameFieldMax) {
        *note = "FileName is longer than " + std::to_string(kDeviceNameFieldMax) +
                " characters; the rest is dropped.";
        fileName = fileName.substr(0, kDeviceNameFieldMax);
    }
    // The last "C" is taken so that a leading drive or folder falls away: "C:\COM3" gives "COM3".
    // The search is case-sensitive; "com3" has no "C" and is kept whole, ending up as "com3:".
    const size_t c = fileName.rfind(u'C');
    std::u16string name(c == std::u16string_view::npos ? fileName : fileName.substr(c));
    // A name that already ends with ":" may fill all 51 characters. Without one, a 50-character
    // name is cut to 49 before the colon is added, and this note replaces the one from the first
    // cut, as it shows the final name. An empty name becomes ":".
    if (name.empty() || name.back() != u':') {
        if (name.size() > kDeviceNameMaxBeforeColon) {
            name.resize(kDeviceNameMaxBeforeColon);
            *note =
                "FileName is longer than 49 characters without a closing \":\"; the device "
                "name is cut to \"" +
                Utf16ToUtf8(name) + ":\".";
        }
        name += u':';
    }
    return name;
}

void SetUpPortSettings(PortSettings& s, const TableRecord& r, LoadReporter& reporter) {
    using namespace tables;
    s.NodeName = r.Text(port::Name);
    // At most one note is sent for the name. The empty column is checked separately, because
    // PortDeviceName turns it into ":" without leaving a note.
    std::string note;
    s.FileName = PortDeviceName(r.Text(port::FileName), &note);
    if (!note.empty()) {
        reporter.Note(note);
    } else if (r.Text(port::FileName).empty()) {
        reporter.Note("FileName is empty; the port's device name is \":\".");
    }
    // The columns are read as LONG and narrowed to the field's type without a range check or note;
    // a BYTE field keeps the low 8 bits, so 257 is stored as 1.
    s.BaudRate = static_cast<DWORD>(r.Int(port::BaudRate));
    s.ByteSize = static_cast<BYTE>(r.Int(port::ByteSize));
    s.OutxCtsFlow = r.Bool(port::OutxCtsFlow);
    s.ParityChecking = r.Bool(port::ParityChecking);
    s.ParityScheme = static_cast<BYTE>(r.Int(port::ParityScheme));
    s.RtsControl = static_cast<BYTE>(r.Int(port::RtsControl));
    s.StopBits = static_cast<BYTE>(r.Int(port::StopBits));
    s.PortTimingMode = static_cast<DWORD>(r.Int(port::PortTimingMode));
    s.OwnStationAddress = static_cast<BYTE>(r.Int(port::OwnStationAddress));
}

void SetUpDeviceSettings(DeviceSettings& s, const TableRecord& r,
                         const DefinitionTables& definitions, LoadReporter& reporter) {
    using namespace tables;
    s.Name = r.Text(device::Name);
    s.RoutingByte1 = static_cast<BYTE>(r.Int(device::RoutingByte1));
    s.DeviceModel = static_cast<DWORD>(r.Int(device::DeviceModel));
    // Both numbers are kept: setId is what is looked up, named is what the row said. If the row
    // names no set and set 2 is not loaded either, that is normal and goes unreported; a note is
    // sent only for a set the row asked for.
    const LONG named = r.Int(device::ParameterSetId);
    const LONG setId = named == 0 ? 2 : named;
    const auto found = definitions.parameterSets.find(setId);
    s.ParameterSet = found == definitions.parameterSets.end() ? nullptr : found->second;
    if (!s.ParameterSet && named != 0) {
        reporter.Note("ParameterSetId " + std::to_string(named) +
                      " is not loaded; the device uses the model tables only.");
    }
    s.ReadTimeout = ExchangeTimeout(r, device::ReadTimeout, "ReadTimeout", reporter);
    s.WriteTimeout = ExchangeTimeout(r, device::WriteTimeout, "WriteTimeout", reporter);
    s.FailuresBeforeSuspend = static_cast<DWORD>(r.Int(device::FailuresBeforeSuspend));
    s.SuspendTime = static_cast<DWORD>(r.Int(device::SuspendTime));
    s.MaxReadBitGap = static_cast<WORD>(r.Int(device::MaxReadBitGap));
    s.MaxReadWordGap = static_cast<WORD>(r.Int(device::MaxReadWordGap));
    s.RoutingByte2 = static_cast<WORD>(r.Int(device::RoutingByte2));
    s.RoutingByte3 = static_cast<WORD>(r.Int(device::RoutingByte3));
    s.RoutingByte4 = static_cast<WORD>(r.Int(device::RoutingByte4));
    s.RoutingByte5 = static_cast<WORD>(r.Int(device::RoutingByte5));
    s.FrameMode = static_cast<WORD>(r.Int(device::FrameMode));
    // Called last, once the row's own numbers are in place. The argument is null when no set was
    // found; s.ParameterSet remains the owner, the call only borrows the pointer.
    s.FillLimitsAndFlags(s.ParameterSet.get());
}

void ApplyTemplateColumns(COPCAddressSpace& space, COPCMemoryBranch& node, const TableRecord& r,
                          const TemplateColumns& c, LoadReporter& reporter) {
    std::u16string_view family;
    LONG id = 0;
    const LONG offset = r.Int(c.template2Offset);
    // Template 1 wins when both are usable. A set UseTemplate1 with identifier 0 does not block
    // the row: it falls through to template 2. The offset is stored on the node only in that
    // second branch.
    if (r.Bool(c.useTemplate1) && r.Int(c.template1Id) != 0) {
        family = kTemplate1Family;
        id = r.Int(c.template1Id);
    } else if (r.Bool(c.useTemplate2) && r.Int(c.template2Id) != 0) {
        family = kTemplate2Family;
        id = r.Int(c.template2Id);
        node.SetTemplate2Offset(offset);
    }
    // Comes before the early return so that an offset on a row without a template is still
    // reported as ignored.
    NoteTemplate2Offset(offset, family == kTemplate2Family, reporter);
    if (family.empty()) return;
    // Compared with S_OK and not tested with FAILED, so a success code such as S_FALSE also counts
    // as "not loaded".
    if (space.UseTemplate(&node, family, id) != S_OK) {
        reporter.Note(Utf16ToUtf8(family) + " " + std::to_string(id) +
                      " is not loaded; the node shows no template.");
    }
}
