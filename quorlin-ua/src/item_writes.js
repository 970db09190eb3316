"use strict";
// A UA write as the feed's write of one item, in the item's canonical type.
const { StatusCodes } = require("node-opcua");
const { statusCodeOfHresult } = require("./status_codes");
const { feedValueOf } = require("./value_types");

async function writeItem(feed, leaf, variant) {
    if (!feed) return StatusCodes.BadServerNotConnected;
    try {
        const reply = await feed.request("write", {
            items: [{ itemId: leaf.itemId, value: feedValueOf(variant), type: leaf.type }],
        });
        const error = reply.errors?.[0];
        return error ? statusCodeOfHresult(error.hr) : StatusCodes.Good;
    } catch (err) {
        return err.hr ? statusCodeOfHresult(err.hr) : StatusCodes.BadInternalError;
    }
}

module.exports = { writeItem };
