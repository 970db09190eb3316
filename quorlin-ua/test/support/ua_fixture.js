"use strict";
// A gateway on a loopback port with stand-ins of the test's choosing, and node-opcua clients
// for it; every folder they write is a temporary one, removed by close().
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const {
    MessageSecurityMode,
    OPCUACertificateManager,
    OPCUAClient,
    PermissionType,
    SecurityPolicy,
    WellKnownRoles,
    resolveNodeId,
} = require("node-opcua");
const { Gateway } = require("../../src/gateway");

function temporaryDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once("error", reject);
        probe.listen(0, "127.0.0.1", () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// Security stand-in: anonymous sessions on the None policy may do everything, like an operator.
function anonymousOperator(pkiDir) {
    const everything = PermissionType.Browse | PermissionType.Read | PermissionType.Write | PermissionType.Call;
    return {
        securityServerOptions: async () => ({
            securityPolicies: [SecurityPolicy.None],
            securityModes: [MessageSecurityMode.None],
            allowAnonymous: true,
            serverCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pkiDir, "server") }),
            userCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pkiDir, "users") }),
        }),
        variableRolePermissions: () => [{ roleId: resolveNodeId(WellKnownRoles.Anonymous), permissions: everything }],
        acknowledgePermissions: () => [],
        userNameOf: () => "anonymous",
        mayWrite: () => true,
        mayAcknowledge: () => true,
    };
}

// Alarms stand-in: conditions are not part of these tests.
const noAlarms = {
    ConditionMirror: class {
        async start() {}
        stop() {}
    },
};

class UaFixture {
    // startFeed: as Gateway's; security / alarms: modules, by default the stand-ins above.
    static async start({ startFeed, feedPath, bus, security, alarms = noAlarms, options = {} }) {
        const fixture = new UaFixture();
        const port = await freePort();
        fixture.gateway = new Gateway(
            { host: "127.0.0.1", port, bus, feed: feedPath, pki: path.join(fixture.dir, "pki"), security: null, ...options },
            { security: security ?? anonymousOperator(path.join(fixture.dir, "pki")), alarms, startFeed, log: () => {} },
        );
        try {
            await fixture.gateway.start();
        } catch (err) {
            await fixture.close();
            throw err;
        }
        return fixture;
    }

    constructor() {
        this.dir = temporaryDir("quorlin-ua-test-");
        this.clients = [];
    }

    // A connected client's session (anonymous unless userIdentity says otherwise).
    async session(userIdentity) {
        const client = OPCUAClient.create({
            endpointMustExist: false,
            connectionStrategy: { maxRetry: 0 },
            clientCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(this.dir, "client-pki") }),
        });
        this.clients.push(client);
        await client.connect(this.gateway.endpointUrl());
        return client.createSession(userIdentity);
    }

    async close() {
        for (const client of this.clients) await client.disconnect();
        await this.gateway?.stop();
        fs.rmSync(this.dir, { recursive: true, force: true });
    }
}

module.exports = { UaFixture, anonymousOperator, noAlarms, freePort };
