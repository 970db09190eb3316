"use strict";
// A UA write as the feed's write of one item, in the item's canonical type. The server writes an
// array item only as a whole, so a write of an index range reads the array from the device,
// puts the written elements in and writes the whole array back.
const { NumericRange, StatusCodes } = require("node-opcua");
const { statusCodeOfHresult, statusCodeOfQuality } = require("./status_codes");
const { feedValueOf, uaTypeOf, variantOf } = require("./value_types");

// The index range of each written Variant that came with one.
const rangesOfWrites = new WeakMap();
// Per feed, the end of its chain of range writes: one range write's read and write never
// interleave with another's, or the later would put back elements the earlier changed.
const rangeWriteChains = new WeakMap();

// node-opcua gives a bound variable's setter only the Variant, and applies an index range itself
// after the setter succeeded, to the variable's last value. The variable keeps the range from
// node-opcua, and its setter finds it beside the Variant.
function takeIndexRanges(node) {
    const writeValue = node.writeValue.bind(node);
    node.writeValue = (context, dataValue, ...rangeAndCallback) => {
        const callback = rangeAndCallback.pop();
        const range = NumericRange.coerce(rangeAndCallback[0] ?? null);
        if (range && !range.isEmpty()) rangesOfWrites.set(dataValue.value, range);
        return writeValue(context, dataValue, callback);
    };
}

async function writeWhole(feed, leaf, value) {
    const reply = await feed.request("write", { items: [{ itemId: leaf.itemId, value, type: leaf.type }] });
    const error = reply.errors?.[0];
    return error ? statusCodeOfHresult(error.hr) : StatusCodes.Good;
}

// The device's array with the written elements in it: { value } or { statusCode } when it cannot be.
async function mergedWithDevice(feed, leaf, range, elements) {
    const [current = {}] = (await feed.request("read", { source: "device", items: [leaf.itemId] })).values;
    if (current.error && current.quality === undefined) return { statusCode: statusCodeOfHresult(current.error.hr) };
    const quality = statusCodeOfQuality(current.quality);
    // The other elements of an uncertain or bad array would go back to the device as if good.
    if (!quality.isGood()) return { statusCode: quality.isBad() ? quality : StatusCodes.BadDataUnavailable };
    if (!Array.isArray(current.value)) return { statusCode: StatusCodes.BadTypeMismatch };
    const { array, statusCode } = range.set_values([...current.value], elements);
    return statusCode.isGood() ? { value: array } : { statusCode };
}

async function writeRange(feed, leaf, variant, range) {
    if (uaTypeOf(leaf.type).valueRank !== 1) return StatusCodes.BadWriteNotSupported;
    if (!range.isValid()) return StatusCodes.BadIndexRangeInvalid;
    const merged = await mergedWithDevice(feed, leaf, range, feedValueOf(variant));
    if (merged.statusCode) return merged.statusCode;
    const statusCode = await writeWhole(feed, leaf, merged.value);
    // node-opcua keeps the written Variant as the variable's last value: the whole array.
    if (statusCode.isGood()) variant.value = variantOf(leaf.type, merged.value).value;
    return statusCode;
}

function chainedRangeWrite(feed, leaf, variant, range) {
    const previous = rangeWriteChains.get(feed) ?? Promise.resolve();
    const done = previous.then(() => writeRange(feed, leaf, variant, range));
    rangeWriteChains.set(feed, done.catch(() => {}));
    return done;
}

async function writeItem(feed, leaf, variant) {
    if (!feed) return StatusCodes.BadServerNotConnected;
    const range = rangesOfWrites.get(variant);
    try {
        if (range) return await chainedRangeWrite(feed, leaf, variant, range);
        return await writeWhole(feed, leaf, feedValueOf(variant));
    } catch (err) {
        return err.hr ? statusCodeOfHresult(err.hr) : StatusCodes.BadInternalError;
    }
}

module.exports = { writeItem, takeIndexRanges };
