#!/usr/bin/env node
"use strict";
// The yardstick: a bare node-opcua server with the benchmark's variables, fed from memory by a
// timer instead of a Quorlin server. Its variables take the gateway's value path (own
// permissions, the gateway's slots, whose DataValue is built only when the slot changed), so the
// difference in CPU is what the gateway adds around it.
//   node bench/bare_server.js --items N --interval MS --port P --pki DIR
// Prints "serving URL" once clients may connect; ends on SIGTERM.
const path = require("node:path");
const {
    AccessLevelFlag,
    AccessRestrictionsFlag,
    DataType,
    MessageSecurityMode,
    OPCUACertificateManager,
    OPCUAServer,
    SecurityPolicy,
} = require("node-opcua");
const { NAMESPACE_URI } = require("../src/gateway");
const { Slot } = require("../src/monitoring");
const { variableRolePermissions } = require("../src/security/roles");
const { benchItemIds } = require("./bench_configuration");
const { parseBenchArgs } = require("./bench_args");

const READ_WRITE = 3;

function addVariables(namespace, folder, itemIds) {
    return itemIds.map((itemId) => {
        const node = namespace.addVariable({
            organizedBy: folder,
            nodeId: `s=${itemId}`,
            browseName: itemId.split(".").pop(),
            dataType: DataType.Float,
            accessLevel: AccessLevelFlag.CurrentRead,
            userAccessLevel: AccessLevelFlag.CurrentRead,
            rolePermissions: variableRolePermissions(READ_WRITE),
            accessRestrictions: AccessRestrictionsFlag.None,
            minimumSamplingInterval: 0,
        });
        const slot = new Slot({ itemId, type: "VT_R4" }, node);
        node.bindVariable({ timestamped_get: (callback) => callback(null, slot.current()) }, true);
        return slot;
    });
}

// Every slot a new value at every tick, as the feed stores the values of a data line. SIGUSR2
// asks for the count of values stored so far, as the gateway's feed_count.js answers it.
function feedFromMemory(slots, interval) {
    let step = 0;
    process.on("SIGUSR2", () => process.stderr.write(`values from the feed: ${step * slots.length}\n`));
    return setInterval(() => {
        step += 1;
        const time = Date.now();
        for (const slot of slots) slot.take(step % 1000, 192, time, undefined);
    }, interval);
}

async function main() {
    const { items, interval, port, pki } = parseBenchArgs(process.argv.slice(2));
    const server = new OPCUAServer({
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        port,
        securityPolicies: [SecurityPolicy.None],
        securityModes: [MessageSecurityMode.None],
        allowAnonymous: true,
        serverCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "server") }),
        userCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "users") }),
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.registerNamespace(NAMESPACE_URI);
    const folder = namespace.addFolder(addressSpace.rootFolder.objects, { browseName: "Bench" });
    const slots = addVariables(namespace, folder, benchItemIds(items));
    for (const slot of slots) slot.take(0, 192, Date.now(), undefined);
    const timer = feedFromMemory(slots, interval);
    await server.start();
    process.stdout.write(`serving ${server.getEndpointUrl()}\n`);
    process.once("SIGTERM", async () => {
        clearInterval(timer);
        await server.shutdown(0);
        process.exit(0);
    });
}

main().catch((err) => {
    process.stderr.write(`bare_server: ${err.message}\n`);
    process.exit(1);
});
