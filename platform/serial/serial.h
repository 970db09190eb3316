// The Win32 serial-device calls over termios: open by name, DCB, time-outs, purge, clear-error
// with the input-queue count, communication properties.
//
// Where this differs from Windows:
// - Serial devices are opened with CreateSerialFileW (the file layer's CreateFileW opens plain
//   files); ReadFile, WriteFile and CloseHandle work on the handle as usual.
// - A name "COMn:" is looked up in the registry (see comm_names.h); any other name is a path,
//   with a trailing ":" removed.
// - Reads and writes are never overlapped. Read time-outs follow the COMMTIMEOUTS rules with
//   poll(); a write waits for the line for at most the total write time-out and then returns the
//   bytes it could hand over (TRUE), as Windows does.
// - ClearCommError reports no line errors (raw termios does not keep them); cbInQue comes from
//   FIONREAD and cbOutQue from TIOCOUTQ.
// - On a pseudo-terminal the framing that the pty driver refuses or drops (parity, data bits,
//   stop bits, modem lines) is kept as requested in the DCB, so character-time computations
//   see it, and the difference is traced once per handle. On a real serial device a refused
//   setting fails SetCommState.
#pragma once

#include "platform/win32/file.h"
#include "platform/win32/types.h"

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// Parity codes.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
// Stop-bit codes.
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
// Line control.
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;
// PurgeComm flags.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// The device control block, laid out as on Windows (28 bytes).
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);
using LPDCB = DCB*;

// Milliseconds. A read waits at most multiplier x bytes + constant in total (0 and 0: no total
// limit) and at most ReadIntervalTimeout between two bytes (0: no interval limit).
// ReadIntervalTimeout MAXDWORD with both totals 0 returns at once with what is waiting;
// MAXDWORD, multiplier MAXDWORD and a constant between 0 and MAXDWORD waits at most the constant
// for the first byte and returns with what has come.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

struct COMMPROP {
    WORD wPacketLength;
    WORD wPacketVersion;
    DWORD dwServiceMask;
    DWORD dwReserved1;
    DWORD dwMaxTxQueue;
    DWORD dwMaxRxQueue;
    DWORD dwMaxBaud;
    DWORD dwProvSubType;
    DWORD dwProvCapabilities;
    DWORD dwSettableParams;
    DWORD dwSettableBaud;
    WORD wSettableData;
    WORD wSettableStopParity;
    DWORD dwCurrentTxQueue;
    DWORD dwCurrentRxQueue;
    DWORD dwProvSpec1;
    DWORD dwProvSpec2;
    WCHAR wcProvChar[1];
};
using LPCOMMPROP = COMMPROP*;

constexpr DWORD SP_SERIALCOMM = 0x00000001;
constexpr DWORD PST_RS232 = 0x00000001;
constexpr DWORD PCF_DTRDSR = 0x0001;
constexpr DWORD PCF_RTSCTS = 0x0002;
constexpr DWORD PCF_PARITY_CHECK = 0x0008;
constexpr DWORD PCF_TOTALTIMEOUTS = 0x0040;
constexpr DWORD PCF_INTTIMEOUTS = 0x0080;
constexpr DWORD SP_PARITY = 0x0001;
constexpr DWORD SP_BAUD = 0x0002;
constexpr DWORD SP_DATABITS = 0x0004;
constexpr DWORD SP_STOPBITS = 0x0008;
constexpr DWORD SP_HANDSHAKING = 0x0010;
constexpr DWORD SP_PARITY_CHECK = 0x0020;
constexpr DWORD BAUD_300 = 0x00000002;
constexpr DWORD BAUD_600 = 0x00000004;
constexpr DWORD BAUD_1200 = 0x00000008;
constexpr DWORD BAUD_2400 = 0x00000020;
constexpr DWORD BAUD_4800 = 0x00000040;
constexpr DWORD BAUD_9600 = 0x00000100;
constexpr DWORD BAUD_19200 = 0x00001000;
constexpr DWORD BAUD_38400 = 0x00002000;
constexpr DWORD BAUD_57600 = 0x00040000;
constexpr DWORD BAUD_115200 = 0x00020000;
constexpr DWORD BAUD_USER = 0x10000000;
constexpr WORD DATABITS_5 = 0x0001;
constexpr WORD DATABITS_6 = 0x0002;
constexpr WORD DATABITS_7 = 0x0004;
constexpr WORD DATABITS_8 = 0x0008;
constexpr WORD STOPBITS_10 = 0x0001;
constexpr WORD STOPBITS_15 = 0x0002;
constexpr WORD STOPBITS_20 = 0x0004;
constexpr WORD PARITY_NONE = 0x0100;
constexpr WORD PARITY_ODD = 0x0200;
constexpr WORD PARITY_EVEN = 0x0400;
constexpr WORD PARITY_MARK = 0x0800;
constexpr WORD PARITY_SPACE = 0x1000;

// Opens a serial device by name ("COM1:", or a path) with CreateFileW's arguments; access must
// ask for reading and/or writing and the disposition must be OPEN_EXISTING. The device starts
// in raw mode with the framing it had.
HANDLE CreateSerialFileW(LPCWSTR name, DWORD access, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition, DWORD flags,
                         HANDLE templateFile);

BOOL GetCommState(HANDLE file, LPDCB dcb);
BOOL SetCommState(HANDLE file, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL ClearCommError(HANDLE file, DWORD* errors, LPCOMSTAT status);
BOOL PurgeComm(HANDLE file, DWORD flags);
BOOL GetCommProperties(HANDLE file, LPCOMMPROP properties);
