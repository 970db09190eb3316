#!/usr/bin/env node
"use strict";
// Reads one variable with node-opcua's own client, as any OPC UA client would: an anonymous
// session without security, so it works on the gateway's loopback endpoint.
// Usage: ua-read.js ENDPOINT ITEM_ID [TIMEOUT_S]
const { OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy } = require("node-opcua");

const NAMESPACE = "urn:brevane:quorlin";

async function readItem(endpoint, itemId, timeoutSeconds) {
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: Math.max(1, timeoutSeconds), initialDelay: 500, maxDelay: 1000 },
    });
    await client.connect(endpoint);
    try {
        const session = await client.createSession();
        await session.readNamespaceArray();
        const namespaceIndex = session.getNamespaceIndex(NAMESPACE);
        const nodeId = `ns=${namespaceIndex};s=${itemId}`;
        const dataValue = await session.read({ nodeId, attributeId: AttributeIds.Value, maxAge: 0 });
        await session.close();
        return dataValue;
    } finally {
        await client.disconnect();
    }
}

async function main() {
    const [endpoint, itemId, timeout = "10"] = process.argv.slice(2);
    if (!endpoint || !itemId) {
        process.stderr.write("usage: ua-read.js ENDPOINT ITEM_ID [TIMEOUT_S]\n");
        process.exit(2);
    }
    const dataValue = await readItem(endpoint, itemId, Number(timeout));
    const variant = dataValue.value;
    process.stdout.write(`${itemId} = ${variant.value} (${DataType[variant.dataType]}) ${dataValue.statusCode.name}\n`);
    process.exit(dataValue.statusCode.isGood() ? 0 : 1);
}

main().catch((err) => {
    process.stderr.write(`ua-read: ${err.message}\n`);
    process.exit(3);
});
