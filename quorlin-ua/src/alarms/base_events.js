"use strict";
// Tracking and simple events of the server (write tracking, system messages) as UA events of
// BaseEventType with their message and severity.
const { DataType } = require("node-opcua");
const { dateOf } = require("./condition_fields");

function raiseBaseEvent(addressSpace, sourceNode, event) {
    const server = addressSpace.rootFolder.objects.server;
    server.raiseEvent("BaseEventType", {
        sourceNode: { dataType: DataType.NodeId, value: (sourceNode || server).nodeId },
        sourceName: { dataType: DataType.String, value: event.source || "" },
        message: { dataType: DataType.LocalizedText, value: { text: event.message || "" } },
        severity: { dataType: DataType.UInt16, value: event.severity },
        time: { dataType: DataType.DateTime, value: dateOf(event.timeMs) },
    });
}

module.exports = { raiseBaseEvent };
