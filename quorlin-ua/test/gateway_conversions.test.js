"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { DataType, StatusCodes, VariantArrayType } = require("node-opcua");
const { statusCodeOfQuality, statusCodeOfHresult } = require("../src/status_codes");
const { uaTypeOf, variantOf, feedValueOf } = require("../src/value_types");

test("DA qualities become their UA StatusCodes, limit bits included", () => {
    const cases = [
        [0xc0, StatusCodes.Good.value],
        [0xd8, StatusCodes.GoodLocalOverride.value],
        [0x40, StatusCodes.Uncertain.value],
        [0x44, StatusCodes.UncertainLastUsableValue.value],
        [0x14, StatusCodes.UncertainNoCommunicationLastUsableValue.value],
        [0x18, StatusCodes.BadCommunicationError.value],
        [0x20, StatusCodes.BadWaitingForInitialData.value],
        [0x08, StatusCodes.BadNotConnected.value],
        [0x0c, StatusCodes.BadDeviceFailure.value],
        [0x04, StatusCodes.BadConfigurationError.value],
        [0x1c, StatusCodes.BadOutOfService.value],
        [0x00, StatusCodes.Bad.value],
        [0xc1, StatusCodes.Good.value | 0x100], // low limited
        [0x56, StatusCodes.UncertainEngineeringUnitsExceeded.value | 0x200], // high limited
        [0x1b, (StatusCodes.BadCommunicationError.value | 0x300) >>> 0], // constant
        [0x4c, StatusCodes.Uncertain.value], // a substatus DA does not define: its class
        [0xe0, StatusCodes.Good.value],
    ];
    for (const [quality, expected] of cases) {
        assert.equal(statusCodeOfQuality(quality).value, expected, `quality 0x${quality.toString(16)}`);
    }
});

test("HRESULTs of writes and reads become the matching StatusCodes", () => {
    const cases = [
        ["0x00000000", StatusCodes.Good],
        ["0x00000001", StatusCodes.Good], // S_FALSE and other successes
        ["0x0004000E", StatusCodes.GoodClamped],
        ["0xC0040006", StatusCodes.BadNotWritable],
        ["0x80020005", StatusCodes.BadTypeMismatch],
        ["0xC0040004", StatusCodes.BadTypeMismatch],
        ["0x8002000A", StatusCodes.BadOutOfRange],
        ["0xc004000b", StatusCodes.BadOutOfRange],
        ["0x80004005", StatusCodes.BadDeviceFailure],
        ["0xC0040007", StatusCodes.BadNodeIdUnknown],
        ["0x800706BA", StatusCodes.BadServerNotConnected],
        ["0x8000FFFF", StatusCodes.BadUnexpectedError], // E_UNEXPECTED and anything unknown
        [0xc0040006, StatusCodes.BadNotWritable],
    ];
    for (const [hr, expected] of cases) assert.equal(statusCodeOfHresult(hr), expected, String(hr));
});

test("canonical VARTYPEs give DataType and ValueRank", () => {
    const cases = [
        ["VT_BOOL", DataType.Boolean, -1],
        ["VT_I2", DataType.Int16, -1],
        ["VT_UI2", DataType.UInt16, -1],
        ["VT_I4", DataType.Int32, -1],
        ["VT_UI4", DataType.UInt32, -1],
        ["VT_R4", DataType.Float, -1],
        ["VT_R8", DataType.Double, -1],
        ["VT_BSTR", DataType.String, -1],
        ["VT_DATE", DataType.DateTime, -1],
        ["VT_CY", DataType.Double, -1],
        ["VT_I8", DataType.Int64, -1],
        ["VT_ARRAY|VT_I2", DataType.Int16, 1],
        ["VT_ARRAY|VT_BOOL", DataType.Boolean, 1],
        ["VT_ARRAY|VT_VARIANT", DataType.Variant, 1],
        ["VT_EMPTY", DataType.Variant, -1],
    ];
    for (const [vt, dataType, valueRank] of cases) {
        const type = uaTypeOf(vt);
        assert.deepEqual([type.dataType, type.valueRank], [dataType, valueRank], vt);
        assert.deepEqual(type.arrayDimensions, valueRank === 1 ? [0] : null, vt);
    }
});

test("values cross between the feed's JSON and Variants both ways", () => {
    const cases = [
        // vt, feed JSON, the Variant's value, what a write of it sends back
        ["VT_I2", -12, -12, -12],
        ["VT_BOOL", true, true, true],
        ["VT_BSTR", "Nobody", "Nobody", "Nobody"],
        ["VT_R4", 1.5, 1.5, 1.5],
        ["VT_CY", "12.3456", 12.3456, 12.3456],
        ["VT_DATE", "2024-05-06T07:08:09.010Z", new Date("2024-05-06T07:08:09.010Z"), "2024-05-06T07:08:09.010Z"],
        ["VT_I8", -5, [0xffffffff, 0xfffffffb], -5],
        ["VT_UI8", 2 ** 40 + 1, [256, 1], 2 ** 40 + 1],
        ["VT_ARRAY|VT_I2", [1, 2, 3], Int16Array.from([1, 2, 3]), [1, 2, 3]],
        ["VT_ARRAY|VT_BOOL", [true, false], [true, false], [true, false]],
    ];
    for (const [vt, json, uaValue, written] of cases) {
        const variant = variantOf(vt, json);
        assert.equal(variant.dataType, uaTypeOf(vt).dataType, vt);
        assert.deepEqual(variant.value, uaValue, vt);
        assert.deepEqual(feedValueOf(variant), written, vt);
    }
});

test("values a type cannot carry give an empty Variant, elements of a variant array their own types", () => {
    assert.equal(variantOf("VT_R4", null).dataType, DataType.Null);
    assert.equal(variantOf("VT_ARRAY|VT_I2", 5).dataType, DataType.Null);
    const mixed = variantOf("VT_ARRAY|VT_VARIANT", [1, "a", false]);
    assert.equal(mixed.arrayType, VariantArrayType.Array);
    assert.deepEqual(
        mixed.value.map((v) => v.dataType),
        [DataType.Double, DataType.String, DataType.Boolean],
    );
    assert.deepEqual(feedValueOf(mixed), [1, "a", false]);
    assert.equal(variantOf("VT_EMPTY", "text").dataType, DataType.String);
});
