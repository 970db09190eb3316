// The row handlers of the five definition tables.
#include "config/DefinitionTables.h"

#include <cstdio>

#include "config/table_loading.h"

namespace {

using namespace tables;

// Runs setUp on the object registered under id, or on a new one that is entered in the map
// once it is set up.
template <class T, class SetUp>
HRESULT UpdateOrAdd(std::map<LONG, ComPtr<T>>& map, LONG id, SetUp&& setUp) {
    // An object already registered under the id is set up again in place: the map entry and the
    // object's address stay the same, so whoever already holds the object sees the new row's
    // values.
    if (auto found = map.find(id); found != map.end()) return setUp(found->second.Get());
    ComPtr<T> made;
    HRESULT hr;
    // Types derived from RefCounted bring their own static Create; the rest go through
    // CreateComObject. Because the test is made at compile time, the branch not taken is never
    // instantiated, and T needs to support only one of the two ways.
    if constexpr (std::is_base_of_v<RefCounted, T>) {
        hr = T::Create(made);
    } else {
        hr = CreateComObject(made);
    }
    if (FAILED(hr)) return hr;
    if (FAILED(hr = setUp(made.Get()))) return hr;
    // Entering the object comes last on purpose. When setUp fails on a new object, the early
    // return releases it through its ComPtr and the id stays unregistered, so later lookups do not
    // find a half-filled object.
    map.emplace(id, std::move(made));
    return S_OK;
}

// Formats a value for the refusal messages below. "%g" keeps six significant digits, so 0.5 shows
// as 0.5 and 1234567 as 1.23457e+06; the text is for reading, not for converting back.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Errors from the name, kind and clamp mode go back without a message, and LoadTable then sends
// its general one. Refused ranges and limits are reported here, because only here are the
// offending numbers at hand.
HRESULT SetUpConversion(COPCConversion* conversion, const TableRecord& r, LoadReporter& reporter) {
    HRESULT hr;
    conversion->SetID(r.Int(conversion::ConversionId));
    if (FAILED(hr = conversion->SetName(r.Text(conversion::Name)))) return hr;
    const LONG kind = r.Int(conversion::ConversionType);
    const LONG clampMode = r.Int(conversion::ClampMode);
    if (FAILED(hr = conversion->SetKind(kind)) ||
        FAILED(hr = conversion->SetClampMode(clampMode))) {
        return hr;
    }
    // Only these two kinds use the ranges. For another kind the four columns are not even read, so
    // a row may leave them empty (both ends 0) without being refused for equal ends.
    if (kind == CONVERSION_LINEAR || kind == CONVERSION_SQUARE_ROOT) {
        const double euLow = r.Double(conversion::EULow), euHigh = r.Double(conversion::EUHigh);
        const double rawLow = r.Double(conversion::RawLow), rawHigh = r.Double(conversion::RawHigh);
        hr = conversion->SetRanges(euLow, euHigh, rawLow, rawHigh);
        if (FAILED(hr)) {
            // With EU 0 to 100 and raw 5 to 5 refused, the message reads "EU 0 to 100, raw 5 to
            // 5". Sending it marks the row as failed, which keeps LoadTable from adding its
            // general message.
            return reporter.Fail(hr, kMsgRowsFailed,
                                 "The conversion's ranges are refused: EU " + Number(euLow) +
                                     " to " + Number(euHigh) + ", raw " + Number(rawLow) + " to " +
                                     Number(rawHigh) + " (a low must differ from its high).");
        }
    }
    // The limits matter only in this mode; in the others the two columns are left unread, so their
    // contents cannot fail the row.
    if (clampMode == CLAMP_TO_LIMITS) {
        const double low = r.Double(conversion::ClampLow), high = r.Double(conversion::ClampHigh);
        hr = conversion->SetClampLimits(low, high);
        if (FAILED(hr)) {
            return reporter.Fail(hr, kMsgRowsFailed,
                                 "The clamp limits are refused: " + Number(low) + " to " +
                                     Number(high) + " (the high must be above the low).");
        }
    }
    return S_OK;
}

HRESULT SetUpSignal(COPCSignalHolder* holder, const TableRecord& r, LoadReporter& reporter) {
    HRESULT hr;
    holder->SetID(r.Int(signal::SignalId));
    if (FAILED(hr = holder->SetName(r.Text(signal::Name)))) return hr;
    // The parameters are gathered first and handed over in one call, so that SetUp can judge them
    // together with the kind they belong to.
    SimulationSignalParameters p;
    p.kind = r.Int(signal::SignalType);
    p.offset = r.Double(signal::Offset);
    p.amplitude = r.Double(signal::Amplitude);
    p.period = r.Double(signal::Period);
    p.phase = r.Double(signal::Phase);
    p.ratio = r.Double(signal::Ratio);
    p.steps = r.Int(signal::Steps);
    hr = holder->SetUp(p);
    if (FAILED(hr)) {
        // The range test only picks the wording; SetUp has already refused the row. Kind 8 gives
        // "SignalType 8 is not a signal kind (0 to 7).", while a refused row of kind 3 gets the
        // general text about its parameters.
        const bool badKind = p.kind < 0 || p.kind > 7;
        return reporter.Fail(
            hr, kMsgRowsFailed,
            badKind ? "SignalType " + std::to_string(p.kind) + " is not a signal kind (0 to 7)."
                    : std::string("A signal parameter is refused."));
    }
    return S_OK;
}

// Serves both alarm tables. This works because their schemas start with the same seven column
// types, so the alarm:: column numbers are valid for either row; a column inserted at the front of
// one table must go into the other as well.
void FillCommon(AlarmDefinitionCommon& d, const TableRecord& r) {
    d.DefinitionId = r.Int(alarm::DefinitionId);
    d.Unused1 = r.Int(alarm::Unused1);
    d.Name = r.Text(alarm::Name);
    d.Unused3 = r.Int(alarm::Unused3);
    d.UpdatePeriod = r.Double(alarm::UpdatePeriod);
    d.NormalMessageEnabled = r.Bool(alarm::NormalMessageEnabled);
    d.NormalMessage = r.Text(alarm::NormalMessage);
}

// Nothing here can fail. The HRESULT is returned because UpdateOrAdd expects one from its setUp
// callable.
HRESULT SetUpDigitalAlarm(DigitalAlarmDefinition* d, const TableRecord& r) {
    FillCommon(*d, r);
    d->Enabled = r.Bool(digital_alarm::Enabled);
    d->AlarmState = r.Bool(digital_alarm::AlarmState);
    d->Message = r.Text(digital_alarm::Message);
    d->Severity = r.Int(digital_alarm::Severity);
    d->AckRequired = r.Bool(digital_alarm::AckRequired);
    return S_OK;
}

HRESULT SetUpLimitAlarm(LimitAlarmDefinition* d, const TableRecord& r) {
    FillCommon(*d, r);
    d->PercentDeadband = r.Double(limit_alarm::PercentDeadband);
    // The four sub-conditions lie side by side in the row, each with the same five columns, so a
    // column is the group's base plus its place in the group. In the schema eight columns come
    // first, which puts group 2 in columns 18 to 22.
    for (int g = 0; g < 4; ++g) {
        const int base = limit_alarm::FirstGroup + limit_alarm::GroupWidth * g;
        LimitSubCondition& s = d->SubConditions[g];
        s.Enabled = r.Bool(base + limit_alarm::Enabled);
        s.Limit = r.Double(base + limit_alarm::Limit);
        s.Message = r.Text(base + limit_alarm::Message);
        s.Severity = r.Int(base + limit_alarm::Severity);
        s.AckRequired = r.Bool(base + limit_alarm::AckRequired);
    }
    return S_OK;
}

HRESULT LoadParameterSet(DefinitionTables& tables, const TableRecord& r) {
    const LONG id = r.Int(parameters::ParameterSetId);
    const auto found = tables.parameterSets.find(id);
    // A set that is already loaded is reused, not replaced, so devices that share it through their
    // settings keep pointing at the current object.
    std::shared_ptr<DeviceParameterSet> set = found != tables.parameterSets.end()
                                                  ? found->second
                                                  : std::make_shared<DeviceParameterSet>();
    set->ParameterSetId = static_cast<DWORD>(id);
    set->Name = r.Text(parameters::Name);
    const TableSchema& schema = r.Schema();
    for (int column = parameters::FirstValue; column <= parameters::LastValue; ++column) {
        // The schema decides how a column is read: switches arrive as 1 or 0, the others as their
        // integer. SetColumn thus takes one kind of value for the whole run from FirstValue to
        // LastValue, and changing a column's type in the schema changes what it receives.
        const bool isSwitch = schema.columns[column].type == ColumnType::Bool;
        const HRESULT hr =
            set->SetColumn(column, isSwitch ? (r.Bool(column) ? 1 : 0) : r.Int(column));
        if (FAILED(hr)) return hr;
    }
    // For a known id emplace leaves the map as it is, which is enough because the set was changed
    // through the shared pointer. A new set gets here only after each of its columns was accepted.
    tables.parameterSets.emplace(id, std::move(set));
    return S_OK;
}

}  // namespace

// Drops the maps' own references only. An object that something else still holds, such as a
// parameter set kept in a device's settings, lives on until that holder lets go.
void DefinitionTables::Clear() {
    conversions.clear();
    signals.clear();
    digitalAlarms.clear();
    limitAlarms.clear();
    parameterSets.clear();
}

HRESULT LoadDefinitionTables(DefinitionTables& t, std::u16string_view connection,
                             SectionIndex& sections, LoadReporter& reporter) {
    const auto load = [&](const TableSchema& schema, const RowHandler& handler) {
        return LoadTable(schema, connection, reporter, handler, &sections);
    };
    HRESULT hr = load(tables::Conversions, [&](const TableRecord& r) {
        return UpdateOrAdd(t.conversions, r.Int(conversion::ConversionId),
                           [&](COPCConversion* c) { return SetUpConversion(c, r, reporter); });
    });
    if (SUCCEEDED(hr)) {
        hr = load(tables::SimulationSignals, [&](const TableRecord& r) {
            return UpdateOrAdd(t.signals, r.Int(signal::SignalId),
                               [&](COPCSignalHolder* h) { return SetUpSignal(h, r, reporter); });
        });
    }
    if (SUCCEEDED(hr)) {
        hr = load(tables::DigitalAlarmDefinitions, [&](const TableRecord& r) {
            return UpdateOrAdd(t.digitalAlarms, r.Int(alarm::DefinitionId),
                               [&](DigitalAlarmDefinition* d) { return SetUpDigitalAlarm(d, r); });
        });
    }
    if (SUCCEEDED(hr)) {
        hr = load(tables::LimitAlarmDefinitions, [&](const TableRecord& r) {
            return UpdateOrAdd(t.limitAlarms, r.Int(alarm::DefinitionId),
                               [&](LimitAlarmDefinition* d) { return SetUpLimitAlarm(d, r); });
        });
    }
    if (SUCCEEDED(hr)) {
        hr = load(tables::DeviceParameters,
                  [&](const TableRecord& r) { return LoadParameterSet(t, r); });
    }
    return hr;
}
