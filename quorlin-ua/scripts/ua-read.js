#!/usr/bin/env node
"use strict";
// Reads one variable with node-opcua's own client, as any OPC UA client would: an anonymous
// session without security, so it works on the gateway's loopback endpoint.
// Usage: ua-read.js ENDPOINT ITEM_ID [TIMEOUT_S]
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {
    OPCUAClient,
    OPCUACertificateManager,
    AttributeIds,
    DataType,
    MessageSecurityMode,
    SecurityPolicy,
} = require("node-opcua");

const NAMESPACE = "urn:brevane:quorlin";

// The client's own certificate lives in a temporary folder, never in the home directory.
async function readItem(endpoint, itemId, timeoutSeconds) {
    const pki = fs.mkdtempSync(path.join(os.tmpdir(), "ua-read-"));
    try {
        return await readWith(new OPCUACertificateManager({ rootFolder: pki }), endpoint, itemId, timeoutSeconds);
    } finally {
        fs.rmSync(pki, { recursive: true, force: true });
    }
}

async function readWith(clientCertificateManager, endpoint, itemId, timeoutSeconds) {
    const client = OPCUAClient.create({
        clientCertificateManager,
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
