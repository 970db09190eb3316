"use strict";
// The items' canonical VARTYPEs (as the feed names them) as UA DataTypes, and values between the
// feed's JSON and UA Variants.
const { DataType, Variant, VariantArrayType } = require("node-opcua");

const SCALARS = new Map([
    ["VT_BOOL", DataType.Boolean],
    ["VT_I1", DataType.SByte],
    ["VT_UI1", DataType.Byte],
    ["VT_I2", DataType.Int16],
    ["VT_UI2", DataType.UInt16],
    ["VT_I4", DataType.Int32],
    ["VT_INT", DataType.Int32],
    ["VT_UI4", DataType.UInt32],
    ["VT_UINT", DataType.UInt32],
    ["VT_ERROR", DataType.UInt32],
    ["VT_I8", DataType.Int64],
    ["VT_UI8", DataType.UInt64],
    ["VT_R4", DataType.Float],
    ["VT_R8", DataType.Double],
    ["VT_CY", DataType.Double], // currency: a decimal that clients want as a number
    ["VT_DECIMAL", DataType.Double],
    ["VT_DATE", DataType.DateTime],
    ["VT_BSTR", DataType.String],
    ["VT_VARIANT", DataType.Variant],
]);

const ARRAY_PREFIX = "VT_ARRAY|";

// { dataType, valueRank, arrayDimensions } of a VARTYPE name; unknown or empty types (a leaf
// that did not validate) are BaseDataType scalars.
function uaTypeOf(vt) {
    const isArray = typeof vt === "string" && vt.startsWith(ARRAY_PREFIX);
    const scalar = isArray ? vt.slice(ARRAY_PREFIX.length) : vt;
    const dataType = SCALARS.get(scalar) ?? DataType.Variant;
    return isArray
        ? { dataType, valueRank: 1, arrayDimensions: [0] }
        : { dataType, valueRank: -1, arrayDimensions: null };
}

// A JSON value of a VT_VARIANT element or an unknown type carries its own type.
function inferredType(value) {
    if (typeof value === "boolean") return DataType.Boolean;
    if (typeof value === "number") return DataType.Double;
    return DataType.String;
}

const INT64_TYPES = new Set([DataType.Int64, DataType.UInt64]);

// 64-bit integers travel in node-opcua as [high, low] 32-bit words.
function int64Words(number) {
    const big = BigInt.asUintN(64, BigInt(Math.trunc(number)));
    return [Number(big >> 32n), Number(big & 0xffffffffn)];
}

function int64Number(words, signed) {
    const big = (BigInt(words[0] >>> 0) << 32n) | BigInt(words[1] >>> 0);
    return Number(signed ? BigInt.asIntN(64, big) : big);
}

function scalarToUa(dataType, value) {
    if (dataType === DataType.DateTime) return new Date(value);
    if (INT64_TYPES.has(dataType)) return int64Words(value);
    if (dataType === DataType.Double && typeof value === "string") return Number(value); // VT_CY
    return value;
}

function variantElement(value) {
    return new Variant({ dataType: inferredType(value), value });
}

// The feed's JSON value of type vt as a Variant; null (VT_EMPTY, bad quality) is an empty one.
function variantOf(vt, value) {
    if (value === null || value === undefined) return new Variant({ dataType: DataType.Null });
    const { dataType, valueRank } = uaTypeOf(vt);
    if (valueRank === 1) {
        if (!Array.isArray(value)) return new Variant({ dataType: DataType.Null });
        const elements =
            dataType === DataType.Variant ? value.map(variantElement) : value.map((v) => scalarToUa(dataType, v));
        return new Variant({ dataType, arrayType: VariantArrayType.Array, value: elements });
    }
    if (dataType === DataType.Variant) return variantElement(value);
    return new Variant({ dataType, arrayType: VariantArrayType.Scalar, value: scalarToUa(dataType, value) });
}

function scalarToFeed(dataType, value) {
    if (value instanceof Date) return value.toISOString();
    if (dataType === DataType.Int64 || dataType === DataType.UInt64) {
        return Array.isArray(value) ? int64Number(value, dataType === DataType.Int64) : value;
    }
    if (value instanceof Variant) return scalarToFeed(value.dataType, value.value);
    return value;
}

// A written Variant's value as the feed's JSON (typed arrays as plain arrays, dates as ISO text).
function feedValueOf(variant) {
    if (variant.arrayType === VariantArrayType.Array) {
        return Array.from(variant.value ?? [], (element) => scalarToFeed(variant.dataType, element));
    }
    return scalarToFeed(variant.dataType, variant.value);
}

module.exports = { uaTypeOf, variantOf, feedValueOf };
