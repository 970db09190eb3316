// Pseudo-terminal pairs for simulated serial lines.
#pragma once

#include <string>

#include "platform/win32/types.h"

// Creates a pty pair in raw mode and returns the master side as a serial-device handle (the
// Win32 serial calls and ReadFile/WriteFile work on it). The slave side's path is stored in
// slavePath; the handle keeps the slave open as well, so that the master never reads a hang-up
// while no peer has the slave open. INVALID_HANDLE_VALUE and the last error on failure.
HANDLE CreatePseudoTerminalPair(std::string* slavePath);
