// ConfigurationPrinter: writes what a loaded configuration holds as readable text.
#include "ConfigurationPrinter.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "engine/address_space/COPCBranchPos.h"
#include "engine/address_space/COPCLeafPos.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "platform/oleaut/variant_change_type.h"
#include "platform/win32/codepage.h"
#include "plc/DeviceSettings.h"
#include "plc/PortSettings.h"

namespace {

// Prints a loaded configuration from m_db to m_out in sections: definitions, templates and the
// address space tree. Templates and tree share one walk: PrintBranch goes down from a root with
// its own stack, describes each child branch through BranchDescription and hands the leaves to
// PrintLeaves and PrintLeaf. Branches and leaves name their templates, conversions, signals and
// alarms by ID, and the definition and template sections list those same IDs. The helpers in front
// turn codes, types and values into words.
std::string U8(std::u16string_view text) {
    return Utf16ToUtf8(text);
}

std::string Num(double value) {
    char text[40];
    // %g keeps six significant digits, so 1234567 prints as 1.23457e+06; the buffer has ample room
    // for that form.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Indent(int depth) {
    // The depth must not be negative, since the product becomes an unsigned length.
    return std::string(2 * depth, ' ');
}

// The serial line's codes as the port's settings hold them; an unknown code stays a number.
std::string ParityWord(BYTE scheme) {
    // The code is the index, so the order of the words matters: 2 gives "even", and 7 lies past
    // the end and gives "code 7".
    static const char* const kWords[] = {"none", "odd", "even", "mark", "space"};
    return scheme < std::size(kWords) ? kWords[scheme] : "code " + std::to_string(scheme);
}

std::string StopBitsWord(BYTE stopBits) {
    // Indexed by code, not by number of bits: 0 is one stop bit and 1 is one and a half.
    static const char* const kWords[] = {"one", "one and a half", "two"};
    return stopBits < std::size(kWords) ? kWords[stopBits] : "code " + std::to_string(stopBits);
}

void AppendName(std::u16string& itemId, std::u16string_view name) {
    // No dot goes in front of the first name: "" and "Line2" give "Line2", and adding "Station"
    // gives "Line2.Station".
    if (!itemId.empty()) itemId += u'.';
    itemId += name;
}

std::string TypeName(VARTYPE vt) {
    std::string name;
    // The mask takes the flags off before the lookup and the array flag is put back as a prefix:
    // VT_ARRAY | VT_I2 looks up VT_I2 and returns "VT_ARRAY|VT_I2". A type without a case keeps
    // its number, so VT_DATE gives "type 7".
    switch (vt & VT_TYPEMASK) {
        case VT_EMPTY:
            name = "VT_EMPTY";
            break;
        case VT_BOOL:
            name = "VT_BOOL";
            break;
        case VT_I2:
            name = "VT_I2";
            break;
        case VT_I4:
            name = "VT_I4";
            break;
        case VT_UI2:
            name = "VT_UI2";
            break;
        case VT_UI4:
            name = "VT_UI4";
            break;
        case VT_R4:
            name = "VT_R4";
            break;
        case VT_R8:
            name = "VT_R8";
            break;
        case VT_BSTR:
            name = "VT_BSTR";
            break;
        default:
            name = "type " + std::to_string(vt & VT_TYPEMASK);
            break;
    }
    return (vt & VT_ARRAY) ? "VT_ARRAY|" + name : name;
}

std::string Rights(DWORD rights) {
    if (rights == (LEAF_ACCESS_READABLE | LEAF_ACCESS_WRITABLE)) return "read/write";
    if (rights == LEAF_ACCESS_READABLE) return "read";
    if (rights == LEAF_ACCESS_WRITABLE) return "write";
    return "no access";
}

// PrintDefinitions indexes this with GetKind and no range check, so the order must match the
// signal kinds and a new kind needs its word here.
const char* kSignalKinds[] = {"read counter", "write counter", "random",   "ramp",
                              "sine",         "square",        "triangle", "steps"};
// The range check in PrintDefinitions spells out the last index, 2, so the two must change
// together.
const char* kConversionKinds[] = {"none", "linear", "square root"};
// In the order of a limit alarm's SubConditions, which share the index.
const char* kLimitNames[] = {"LO_LO", "LO", "HI", "HI_HI"};

std::string Quoted(std::u16string_view text) {
    return "\"" + U8(text) + "\"";
}

// The held value as text, arrays as "[a;b]".
std::string ValueText(const VARIANT& value) {
    if (value.vt & VT_ARRAY) {
        std::string text = "[";
        // Only the first dimension is read. Indexes start at the array's own lower bound: bound 5
        // with three elements reads 5, 6 and 7.
        const ULONG count = value.parray->rgsabound[0].cElements;
        for (ULONG i = 0; i < count; ++i) {
            LONG index = value.parray->rgsabound[0].lLbound + static_cast<LONG>(i);
            CVariant element;
            VARTYPE elementType = VT_EMPTY;
            SafeArrayGetVartype(value.parray, &elementType);
            if (elementType == VT_BSTR) {
                // SafeArrayGetElement hands out a fresh copy of a string, which the caller owns;
                // storing it in element passes it on to that variant.
                BSTR b = nullptr;
                SafeArrayGetElement(value.parray, &index, &b);
                element.vt = VT_BSTR;
                element.bstrVal = b;
            } else {
                element.vt = elementType;
                // The members of the union share one address, so an element of up to eight bytes
                // written at llVal lands in the member that its type selects.
                SafeArrayGetElement(value.parray, &index, &element.llVal);
            }
            // An element's type carries no array flag, so this recursion goes one level deep.
            text += (i ? ";" : "") + ValueText(element);
        }
        return text + "]";
    }
    CVariant text;
    // VARIANT_ALPHABOOL gives booleans as words instead of -1 and 0. A value that cannot be
    // converted prints as "?" and the rest of the output goes on.
    if (FAILED(
            VariantChangeTypeEx(&text, &value, LOCALE_USER_DEFAULT, VARIANT_ALPHABOOL, VT_BSTR))) {
        return "?";
    }
    // Passing the length keeps text after an embedded null character, and a null string counts as
    // length 0.
    return U8({text.bstrVal, SysStringLen(text.bstrVal)});
}

}  // namespace

void ConfigurationPrinter::PrintDefinitions() {
    const DefinitionTables d = m_db.GetDefinitions();
    m_out << "Conversions: " << d.conversions.size() << "\n";
    for (const auto& [id, c] : d.conversions) {
        const LONG kind = c->GetKind();
        // A kind outside the table prints as "none" instead of reading past its end.
        m_out << "  " << id << " " << Quoted(c->GetName()) << ": "
              << (kind >= 0 && kind <= 2 ? kConversionKinds[kind] : "none");
        if (kind == CONVERSION_LINEAR || kind == CONVERSION_SQUARE_ROOT) {
            double euLow, euHigh, rawLow, rawHigh;
            // The call yields the EU range first, while the line prints the raw range first; keep
            // the two pairs apart when changing either.
            c->GetRanges(&euLow, &euHigh, &rawLow, &rawHigh);
            m_out << ", raw " << Num(rawLow) << " to " << Num(rawHigh) << " = EU " << Num(euLow)
                  << " to " << Num(euHigh);
        }
        // Printed whatever the conversion kind; a mode other than these two adds nothing to the
        // line.
        const LONG clamp = c->GetClampMode();
        if (clamp == CLAMP_TO_EU_RANGE) m_out << ", clamped to the EU range";
        if (clamp == CLAMP_TO_LIMITS) {
            double low, high;
            c->GetClampLimits(&low, &high);
            m_out << ", clamped to " << Num(low) << " to " << Num(high);
        }
        m_out << "\n";
    }
    m_out << "SimulationSignals: " << d.signals.size() << "\n";
    for (const auto& [id, holder] : d.signals) {
        ComPtr<COPCSimulationSignal> s = holder->GetSignal();
        m_out << "  " << id << " " << Quoted(holder->GetName()) << ": ";
        // An entry may hold no signal. It still gets its line, so the number of lines matches the
        // count above them.
        if (!s) {
            m_out << "no signal\n";
            continue;
        }
        m_out << kSignalKinds[s->GetKind()] << ", offset " << Num(s->GetOffset()) << ", amplitude "
              << Num(s->GetAmplitude()) << ", period " << Num(s->GetPeriod()) << " s, phase "
              << Num(s->GetPhase()) << ", ratio " << Num(s->GetRatio()) << ", steps "
              << s->GetSteps() << "\n";
    }
    m_out << "DigitalAlarmDefinitions: " << d.digitalAlarms.size() << "\n";
    for (const auto& [id, a] : d.digitalAlarms) {
        m_out << "  " << id << " " << Quoted(a->Name) << ": period " << Num(a->UpdatePeriod)
              << " s, " << (a->Enabled ? "enabled" : "disabled") << ", alarm when "
              << (a->AlarmState ? "true" : "false") << ", severity " << a->Severity
              << (a->AckRequired ? ", acknowledge" : "") << ", message " << Quoted(a->Message)
              << ", normal message " << Quoted(a->NormalMessage)
              << (a->NormalMessageEnabled ? " (shown)" : " (not shown)") << "\n";
    }
    m_out << "LimitAlarmDefinitions: " << d.limitAlarms.size() << "\n";
    for (const auto& [id, a] : d.limitAlarms) {
        m_out << "  " << id << " " << Quoted(a->Name) << ": period " << Num(a->UpdatePeriod)
              << " s, deadband " << Num(a->PercentDeadband) << " %, normal message "
              << Quoted(a->NormalMessage) << (a->NormalMessageEnabled ? " (shown)" : " (not shown)")
              << "\n";
        for (int g = 0; g < 4; ++g) {
            const LimitSubCondition& s = a->SubConditions[g];
            // Disabled limits are left out, so an alarm with none enabled shows only its heading
            // line.
            if (!s.Enabled) continue;
            m_out << "    " << kLimitNames[g] << " " << Num(s.Limit) << ", severity " << s.Severity
                  << (s.AckRequired ? ", acknowledge" : "") << ", message " << Quoted(s.Message)
                  << "\n";
        }
    }
    m_out << "DeviceParameters: " << d.parameterSets.size() << "\n";
    for (const auto& [id, p] : d.parameterSets) {
        m_out << "  " << id << " " << Quoted(p->Name) << ": limits";
        // Limits and flags are numbered from 1, so the bounds are inclusive and index 0 is not
        // printed. The flags are written without separators.
        for (int i = 1; i <= 12; ++i) m_out << " " << p->Limits[i];
        m_out << ", flags ";
        for (int i = 1; i <= 21; ++i) m_out << p->Flags[i];
        m_out << ", extra " << p->ExtraSetting1 << " " << p->ExtraSetting2 << "\n";
    }
}

// Matches by object identity, not by name, with a linear search through both template tables. The
// result is the table's name and the ID, and BranchDescription relies on the name coming first.
std::string ConfigurationPrinter::TemplateName(const COPCMemoryBranch* root) {
    for (TreeTable family : {TreeTable::Template1FoldersRoot, TreeTable::Template2FoldersRoot}) {
        for (const auto& [id, node] : m_db.GetTreeNodes(family)) {
            if (node.Get() == root) return U8(SchemaOf(family).Name()) + " " + std::to_string(id);
        }
    }
    return "an unknown template";
}

void ConfigurationPrinter::PrintTemplates() {
    for (TreeTable family : {TreeTable::Template1FoldersRoot, TreeTable::Template2FoldersRoot}) {
        const auto roots = m_db.GetTreeNodes(family);
        m_out << U8(SchemaOf(family).Name()) << ": " << roots.size() << "\n";
        for (const auto& [id, node] : roots) {
            m_out << "  " << id << " " << Quoted(node->GetName())
                  << " (item IDs relative to the template)\n";
            // The walk starts with an empty item ID and does not print the root itself, which is
            // why the root's name is missing from the IDs below. A node in these tables must be a
            // branch, as the result of AsBranch is dereferenced unchecked.
            PrintBranch(*node->AsBranch(), 2);
        }
    }
}

void ConfigurationPrinter::PrintTree() {
    m_out << "Tree:\n";
    // The root gets no line of its own and adds nothing to the item IDs; its children start at
    // level 1.
    PrintBranch(*m_db.GetAddressSpace()->GetRoot(), 1);
}

// Each part appears only if the branch has that setting and begins with a blank, so the result can
// follow the name directly and is empty for a plain branch.
std::string ConfigurationPrinter::BranchDescription(COPCMemoryBranch& branch) {
    std::string text;
    if (auto port = branch.GetPortSettings()) {
        text += " [port " + U8(port->FileName) + " " + std::to_string(port->BaudRate) + " baud, " +
                std::to_string(port->ByteSize) + " data bits, parity " +
                ParityWord(port->ParityScheme) + ", stop bits " + StopBitsWord(port->StopBits) +
                ", station " + std::to_string(port->OwnStationAddress) + "]";
    }
    if (auto device = branch.GetDeviceSettings()) {
        text += " [device model " + std::to_string(device->DeviceModel) + ", parameter set " +
                (device->ParameterSet ? std::to_string(device->ParameterSet->ParameterSetId)
                                      : std::string("none")) +
                ", routing " + std::to_string(device->RoutingByte1) + "]";
    }
    if (ComPtr<COPCMemoryBranch> root = branch.GetTemplate()) {
        const std::string name = TemplateName(root.Get());
        text += " [template " + name;
        // A prefix test on the text from TemplateName: only templates of the second family take an
        // offset. Renaming that table in the schema would drop the offset from the output.
        if (name.rfind("Template2", 0) == 0) {
            text += ", offset " + std::to_string(branch.GetTemplate2Offset());
        }
        text += "]";
    }
    if (branch.IsInheritedFlagSet()) text += " [flag]";
    return text;
}

void ConfigurationPrinter::PrintBranch(COPCMemoryBranch& top, int depth) {
    // A stack of browse positions and one item ID text that grows and shrinks with it: the
    // memory stays in proportion to the depth, not to the depth squared.
    struct Frame {
        COPCBranchPos branches;
        size_t itemIdLength;  // of the item ID above this branch
    };
    std::vector<Frame> stack;
    stack.push_back({COPCBranchPos(ComPtr<COPCMemoryBranch>(&top)), 0});
    std::u16string itemId;
    while (!stack.empty()) {
        // This refers into the vector, and push_back may move its elements. The loop therefore
        // starts over after a push and fetches the frame again.
        Frame& frame = stack.back();
        COPCMemoryBranch& branch = *frame.branches.GetBranch();
        // With one frame on the stack this is the depth passed in; each further frame adds one
        // level.
        const int level = depth + static_cast<int>(stack.size()) - 1;
        ComPtr<COPCMemoryBranch> child;
        // The position stays in the frame, so when the walk returns to this branch it goes on with
        // the next child.
        if (frame.branches.Next(child) == S_OK) {
            // A child that comes from a template has the template's branch as its parent, not the
            // branch being walked.
            const bool fromTemplate = child->GetParent().Get() != &branch;
            m_out << Indent(level) << U8(child->GetName()) << "/"
                  << (fromTemplate ? " (template)" : "") << BranchDescription(*child) << "\n";
            // Taken before the name is added, so that the pop can cut it off again: at "Line2" the
            // length 5 is kept, the text grows to "Line2.Station", and leaving that branch resizes
            // it back to 5.
            const size_t length = itemId.size();
            AppendName(itemId, child->GetName());
            stack.push_back({COPCBranchPos(std::move(child)), length});
            continue;
        }
        // Reached when no child is left, so leaves follow all sub-branches at the same
        // indentation. It must run before the resize, while itemId still names this branch.
        PrintLeaves(branch, itemId, level);
        itemId.resize(frame.itemIdLength);
        stack.pop_back();
    }
}

void ConfigurationPrinter::PrintLeaves(COPCMemoryBranch& branch, const std::u16string& itemId,
                                       int depth) {
    COPCLeafPos leaves{ComPtr<COPCMemoryBranch>(&branch)};
    ComPtr<COPCMemoryLeaf> leaf;
    std::u16string leafId;
    while (leaves.Next(leaf) == S_OK) {
        // Assigned afresh for each leaf, since AppendName extends the text in place; declaring it
        // outside the loop lets the buffer be reused.
        leafId = itemId;
        AppendName(leafId, leaf->GetName());
        PrintLeaf(*leaf, leafId, leaf->GetParent().Get() != &branch, depth);
    }
}

void ConfigurationPrinter::PrintLeaf(COPCMemoryLeaf& leaf, const std::u16string& itemId,
                                     bool fromTemplate, int depth) {
    m_out << Indent(depth) << U8(leaf.GetName()) << (fromTemplate ? " (template)" : "") << "  id "
          << U8(itemId) << "  " << TypeName(leaf.GetCanonicalDataType());
    // The device type is shown only where it differs from the canonical type, so a missing note
    // means that they are equal.
    if (leaf.GetDeviceDataType() != leaf.GetCanonicalDataType()) {
        m_out << " (device " << TypeName(leaf.GetDeviceDataType()) << ")";
    }
    m_out << "  " << Rights(leaf.GetAccessRights()) << "  objects " << leaf.GetObjectCount()
          << "  kind " << leaf.GetObjectKind() << " address " << leaf.GetObjectAddress();
    if (leaf.IsArray()) {
        m_out << "  array from " << leaf.GetArrayLowerBound() << " length "
              << leaf.GetArrayLength();
    }
    if (leaf.HasInitialValue()) {
        CVariant held;
        leaf.GetHeldValue(&held);
        m_out << "  initial " << ValueText(held);
    }
    if (auto conversion = leaf.GetConversion()) {
        // A leaf can carry a conversion without applying it; it is listed all the same, with a
        // mark.
        m_out << "  conversion " << conversion->GetID()
              << (leaf.GetUseConversion() ? "" : " (not used)");
    }
    if (auto signal = leaf.GetSimulation()) m_out << "  simulated by " << signal->GetID();
    if (auto digital = DigitalAlarmDefinition::From(leaf.GetDigitalAlarm().Get())) {
        m_out << "  digital alarm " << digital->DefinitionId;
    }
    if (auto limit = LimitAlarmDefinition::From(leaf.GetLimitAlarm().Get())) {
        m_out << "  limit alarm " << limit->DefinitionId;
    }
    if (leaf.IsAlarmSource()) m_out << "  alarm source";
    if (leaf.IsInheritedFlagSet()) m_out << "  flag";
    // Ends the leaf's single line; the optional parts above add to it only where they apply.
    m_out << "\n";
}
