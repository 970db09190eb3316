"use strict";
// Binds the condition methods clients call, on the types (clients call them with the type's
// method ID) and on each alarm.
const { StatusCodes } = require("node-opcua");

// The server has no enabling per client; and node-opcua would evaluate the input on Enable.
// (node-opcua tells a promise-returning method by its two parameters.)
async function refuse(_inputArguments, _context) {
    return { statusCode: StatusCodes.BadNotSupported, outputArguments: [] };
}

function bindTypeMethods(addressSpace, { acknowledge, conditionRefresh }) {
    const conditionType = addressSpace.findEventType("ConditionType");
    conditionType.conditionRefresh.bindMethod(conditionRefresh);
    conditionType.conditionRefresh2.bindMethod(conditionRefresh);
    conditionType.enable.bindMethod(refuse);
    conditionType.disable.bindMethod(refuse);
    addressSpace.findEventType("AcknowledgeableConditionType").acknowledge.bindMethod(acknowledge);
}

function bindAlarmMethods(alarm, { acknowledge, acknowledgePermissions }) {
    alarm.acknowledge.bindMethod(acknowledge);
    alarm.acknowledge.setRolePermissions(acknowledgePermissions);
    alarm.enable.bindMethod(refuse);
    alarm.disable.bindMethod(refuse);
}

module.exports = { bindTypeMethods, bindAlarmMethods };
