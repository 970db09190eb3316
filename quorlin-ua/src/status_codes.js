"use strict";
// OPC DA qualities and HRESULTs as OPC UA StatusCodes.
const { StatusCode, StatusCodes } = require("node-opcua");

// Quality word without its limit bits -> StatusCode; a quality not listed falls back to its
// major class (bits 7-6).
const QUALITIES = new Map([
    [0xc0, StatusCodes.Good],
    [0xd8, StatusCodes.GoodLocalOverride],
    [0x40, StatusCodes.Uncertain],
    [0x44, StatusCodes.UncertainLastUsableValue],
    [0x50, StatusCodes.UncertainSensorNotAccurate],
    [0x54, StatusCodes.UncertainEngineeringUnitsExceeded],
    [0x58, StatusCodes.UncertainSubNormal],
    [0x00, StatusCodes.Bad],
    [0x04, StatusCodes.BadConfigurationError],
    [0x08, StatusCodes.BadNotConnected],
    [0x0c, StatusCodes.BadDeviceFailure],
    [0x10, StatusCodes.BadSensorFailure],
    [0x14, StatusCodes.UncertainNoCommunicationLastUsableValue],
    [0x18, StatusCodes.BadCommunicationError],
    [0x1c, StatusCodes.BadOutOfService],
    [0x20, StatusCodes.BadWaitingForInitialData],
]);

const MAJOR = new Map([
    [0xc0, StatusCodes.Good],
    [0x40, StatusCodes.Uncertain],
    [0x80, StatusCodes.Bad], // not a valid DA class
    [0x00, StatusCodes.Bad],
]);

// The DA limit field (low two bits: low, high, constant) is the UA limit field (bits 8-9).
const LIMIT_SHIFT = 8;

function statusCodeOfQuality(quality) {
    const base = QUALITIES.get(quality & 0xfc) || MAJOR.get(quality & 0xc0);
    const limit = quality & 0x03;
    return limit ? StatusCode.makeStatusCode(base, limit << LIMIT_SHIFT) : base;
}

const HRESULTS = new Map([
    ["0x00000000", StatusCodes.Good], // S_OK
    ["0x0004000E", StatusCodes.GoodClamped], // OPC_S_CLAMP
    ["0xC0040006", StatusCodes.BadNotWritable], // OPC_E_BADRIGHTS
    ["0xC0040004", StatusCodes.BadTypeMismatch], // OPC_E_BADTYPE
    ["0x80020005", StatusCodes.BadTypeMismatch], // DISP_E_TYPEMISMATCH
    ["0x8002000A", StatusCodes.BadOutOfRange], // DISP_E_OVERFLOW
    ["0xC004000B", StatusCodes.BadOutOfRange], // OPC_E_RANGE
    ["0xC0040007", StatusCodes.BadNodeIdUnknown], // OPC_E_UNKNOWNITEMID
    ["0xC0040008", StatusCodes.BadNodeIdInvalid], // OPC_E_INVALIDITEMID
    ["0xC0040001", StatusCodes.BadNodeIdUnknown], // OPC_E_INVALIDHANDLE
    ["0x80004005", StatusCodes.BadDeviceFailure], // E_FAIL: what a PLC that refuses or stays silent gives
    ["0x80070005", StatusCodes.BadUserAccessDenied], // E_ACCESSDENIED
    ["0x8007000E", StatusCodes.BadOutOfMemory], // E_OUTOFMEMORY
    ["0x80070057", StatusCodes.BadInvalidArgument], // E_INVALIDARG
    ["0x80004001", StatusCodes.BadNotImplemented], // E_NOTIMPL
    ["0x800706BA", StatusCodes.BadServerNotConnected], // RPC_S_SERVER_UNAVAILABLE
    ["0x800706BE", StatusCodes.BadServerNotConnected], // RPC_S_CALL_FAILED
    ["0x80010108", StatusCodes.BadServerNotConnected], // RPC_E_DISCONNECTED
]);

// hr: the feed's "0x..." text (or a number).
function statusCodeOfHresult(hr) {
    const value = (typeof hr === "number" ? hr : Number.parseInt(hr, 16)) >>> 0;
    const known = HRESULTS.get(`0x${value.toString(16).toUpperCase().padStart(8, "0")}`);
    if (known) return known;
    return value & 0x80000000 ? StatusCodes.BadUnexpectedError : StatusCodes.Good;
}

module.exports = { statusCodeOfQuality, statusCodeOfHresult };
