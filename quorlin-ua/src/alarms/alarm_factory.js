"use strict";
// Creates the UA alarm that mirrors one condition of a source: an ExclusiveLimitAlarmType for a
// limit condition, an OffNormalAlarmType for a single-state one, with HasCondition from the
// source variable.
const { DataType, UALimitAlarmImpl } = require("node-opcua");
const { isLimitCondition } = require("./condition_fields");

// Limits the server has not reported yet read as NaN, not as a made-up number.
const UNKNOWN_LIMIT = Number.NaN;

function ignore() {}

// Conditions bubble their events up through an object that has the source as event source.
function ensureEventSource(sourceNode, addressSpace) {
    if (sourceNode.getEventSourceOfs().length > 0) return;
    const owner = sourceNode.parent || addressSpace.rootFolder.objects;
    owner.addReference({ referenceType: "HasEventSource", nodeId: sourceNode.nodeId });
}

// node-opcua evaluates a limit alarm's input node once while it creates the alarm; ours follow
// the server's events only, so that evaluation is switched off for the creation.
function withoutLocalEvaluation(create) {
    const prototype = UALimitAlarmImpl.prototype;
    const evaluate = prototype._onInputDataValueChange;
    prototype._onInputDataValueChange = ignore;
    try {
        return create();
    } finally {
        prototype._onInputDataValueChange = evaluate;
    }
}

function instantiate(namespace, conditionName, options) {
    if (!isLimitCondition(conditionName)) {
        return namespace.instantiateOffNormalAlarm({ ...options, normalState: null });
    }
    return withoutLocalEvaluation(() =>
        namespace.instantiateExclusiveLimitAlarm("ExclusiveLimitAlarmType", {
            ...options,
            lowLowLimit: UNKNOWN_LIMIT,
            lowLimit: UNKNOWN_LIMIT,
            highLimit: UNKNOWN_LIMIT,
            highHighLimit: UNKNOWN_LIMIT,
        }),
    );
}

function createAlarm({ addressSpace, namespace, sourceNode, source, conditionName }) {
    ensureEventSource(sourceNode, addressSpace);
    const alarm = instantiate(namespace, conditionName, {
        browseName: conditionName,
        conditionName,
        componentOf: sourceNode,
        conditionSource: sourceNode,
        // A NodeId, not the variable: node-opcua would otherwise follow the variable's values.
        inputNode: sourceNode.nodeId,
    });
    // Enabling again or a changed limit would make node-opcua evaluate the input itself.
    alarm._onInputDataValueChange = ignore;
    alarm.evaluateConditionsAfterEnabled = ignore;
    // The source name is the server's (the item ID), as in its events.
    alarm.sourceName.setValueFromSource({ dataType: DataType.String, value: source });
    return alarm;
}

module.exports = { createAlarm };
