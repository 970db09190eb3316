"use strict";
// Acknowledge(EventId, Comment) forwarded to the server's AckCondition with the session's user
// as acknowledger; the call completes with the server's answer. The acknowledged state itself
// arrives with the server's acknowledgement event.
const { StatusCodes } = require("node-opcua");
const { statusCodeOfHresult } = require("../status_codes");

const OPC_S_ALREADYACKED = 0x00040200;
const OPC_E_INVALIDTIME = 0xc0040204;
const E_INVALIDARG = 0x80070057;

// What the server answered for the one condition acknowledged (null: acknowledged).
function statusOfAcknowledgement(error) {
    if (!error) return StatusCodes.Good;
    switch (Number(error.hr)) {
        case OPC_S_ALREADYACKED:
            return StatusCodes.BadConditionBranchAlreadyAcked;
        // The event is of an earlier activation (active time) or no longer the server's condition.
        case OPC_E_INVALIDTIME:
        case E_INVALIDARG:
            return StatusCodes.BadEventIdUnknown;
        default:
            return statusCodeOfHresult(error.hr);
    }
}

async function forward(feed, acknowledger, comment, target, log) {
    try {
        const reply = await feed.request("ack", { acknowledger, comment, conditions: [target] });
        return statusOfAcknowledgement((reply.errors || [])[0]);
    } catch (err) {
        if (err.hr !== undefined) return statusCodeOfHresult(err.hr);
        log(`acknowledging ${target.source} ${target.condition} failed: ${err.message}`);
        return StatusCodes.BadInternalError;
    }
}

// conditionOf(node) -> the MirroredCondition of that alarm node, or undefined.
function acknowledgeMethod({ feed, security, conditionOf, log }) {
    async function acknowledge([eventId, comment], context) {
        const condition = conditionOf(context.object);
        if (!condition) return StatusCodes.BadNodeIdInvalid;
        if (!security.mayAcknowledge(context.session)) return StatusCodes.BadUserAccessDenied;
        const target = condition.ackTargetOf(eventId.value);
        if (!target) return StatusCodes.BadEventIdUnknown;
        const acknowledger = security.userNameOf(context.session);
        return forward(feed, acknowledger, (comment.value && comment.value.text) || "", target, log);
    }
    return async (inputArguments, context) => ({
        statusCode: await acknowledge(inputArguments, context),
        outputArguments: [],
    });
}

module.exports = { acknowledgeMethod };
