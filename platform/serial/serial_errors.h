// The operating system's reasons behind failed serial calls, as text for people.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

// The errno behind the calling thread's last error when a serial call set it; 0 when that
// failure had none (a hang-up seen by poll(), a refused argument) or another call set the
// last error since.
int LastSerialErrno();
// Records the errno of a failing serial call (0: none) and sets the matching last error.
void NoteSerialFailure(int errnoValue, DWORD error);

// "permission denied (errno 13)"; without an errno, a text for the last error itself ("the
// device hung up", "an argument is not valid (error 87)").
std::string SerialErrorText(DWORD error, int errnoValue);

// Why a serial device could not be opened and what to do about it, for the trace and the
// tools: "cannot open /dev/ttyUSB0: permission denied (errno 13); ...". name is the port's
// name as configured; a "COMn:" name shows the device it maps to.
std::string SerialOpenFailureText(std::u16string_view name, DWORD error, int errnoValue);
