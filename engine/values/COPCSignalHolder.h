// COPCSignalHolder: the registered entry of one "SimulationSignals" row; data items refer to the
// holder, so a row that changes the signal's kind reaches every item that uses it.
#pragma once

#include <string>
#include <string_view>

#include "engine/values/COPCSimulationSignal.h"
#include "engine/values/NamedDefinition.h"

// The columns of a "SimulationSignals" row that the signal uses.
struct SimulationSignalParameters {
    LONG kind = 0;
    double offset = 0.0;
    double amplitude = 0.0;
    double period = 0.0;
    double phase = 0.0;
    double ratio = 0.0;
    LONG steps = 0;
};

// The configuration loader calls, for a row: Create (or the holder registered under the ID),
// SetID, SetName, then SetUp(parameters); a failure of SetUp ends the row with its error.
//
// Locking: the holder's own critical section guards which signal it holds; reads run under it
// and the signal's own lock (holder lock first, as SetUp takes them), writes under the signal's.
class COPCSignalHolder : public NamedDefinition {
  public:
    COPCSignalHolder();
    static HRESULT Create(ComPtr<COPCSignalHolder>& out);

    // Makes a signal of p.kind when there is none or the held one is of another kind (the old
    // one is let go; a kind outside 0 to 7 gives E_INVALIDARG and keeps it), then passes the
    // parameters the kind uses: 2 offset and amplitude; 3 and 4 also period and phase; 5 and 6
    // also ratio; 7 offset, amplitude, period, phase and steps; 0 and 1 nothing (the count
    // stays). The first failing setter's error is returned.
    HRESULT SetUp(const SimulationSignalParameters& p);
    // Null while no row has set the holder up.
    ComPtr<COPCSimulationSignal> GetSignal() const;

    // Forwarded to the signal. Without one: a read gives quality BAD configuration error (0x04),
    // VT_EMPTY and the current time with S_OK; a write fails with E_FAIL.
    HRESULT ReadSignal(FILETIME* timestamp, WORD* quality, VARIANT* value);
    HRESULT WriteSignal(const FILETIME& timestamp, WORD quality, const VARIANT* value);

  protected:
    ~COPCSignalHolder() override;

  private:
    ComPtr<COPCSimulationSignal> m_signal;
};
