"use strict";
// A bare UA server built with the security options, against node-opcua's client on loopback:
// certificate trust, logins, and what each role may do.
const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

// Anything the stack would write under the home directory shows up here.
const home = fs.mkdtempSync(path.join(os.tmpdir(), "quorlin-ua-home-"));
process.env.HOME = home;

const ua = require("node-opcua");
const security = require("../src/security");
const { putUser } = require("../src/security/users_file");
const { hashPassword } = require("../src/security/password_hash");

const { MessageSecurityMode, SecurityPolicy, StatusCodes, UserTokenType, AttributeIds, DataType } = ua;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorlin-ua-security-"));
const pki = path.join(dir, "pki");
const users = path.join(dir, "users");
const clientPki = path.join(dir, "client-pki");

const ANN = { type: UserTokenType.UserName, userName: "ann", password: "ann-pw" }; // operator
const BOB = { type: UserTokenType.UserName, userName: "bob", password: "bob-pw" }; // observer
const ANONYMOUS = { type: UserTokenType.Anonymous };
const SETPOINT = "ns=1;s=Plant.Setpoint";
const LEVEL = "ns=1;s=Plant.Level";
const ACKNOWLEDGE = { objectId: "ns=1;s=Plant.Alarm", methodId: "ns=1;s=Plant.Alarm.Acknowledge" };

class TestServer {
    static async start(options) {
        const fixture = new TestServer();
        const command = { pki, users, allowAnonymous: false, security: null, ...options };
        const secured = await security.securityServerOptions(command);
        // Whatever host the options name, the test server listens on loopback.
        fixture.server = new ua.OPCUAServer({ ...secured, port: 0, host: "127.0.0.1", hostname: "127.0.0.1" });
        await fixture.server.initialize();
        fixture.#addPlant();
        await fixture.server.start();
        fixture.url = `opc.tcp://127.0.0.1:${fixture.server.endpoints[0].port}`;
        fixture.sessions = new Map();
        fixture.server.on("session_activated", (session) => {
            fixture.sessions.set(security.userNameOf(session), session);
        });
        await fixture.server.serverCertificateManager.trustCertificate(clientCertificate);
        return fixture;
    }

    #addPlant() {
        const addressSpace = this.server.engine.addressSpace;
        const namespace = addressSpace.getOwnNamespace();
        const objects = addressSpace.rootFolder.objects;
        const plant = namespace.addObject({ browseName: "Plant", nodeId: "s=Plant", organizedBy: objects });
        this.setpoint = 1;
        const variable = (name, rights, accessLevel, value) =>
            namespace.addVariable({
                browseName: name,
                nodeId: `s=Plant.${name}`,
                componentOf: plant,
                dataType: DataType.Double,
                accessLevel,
                minimumSamplingInterval: 100,
                rolePermissions: security.variableRolePermissions(rights),
                accessRestrictions: ua.AccessRestrictionsFlag.None,
                value,
            });
        variable("Setpoint", 3, "CurrentRead | CurrentWrite", {
            get: () => new ua.Variant({ dataType: DataType.Double, value: this.setpoint }),
            set: (variant) => {
                this.setpoint = variant.value;
                return StatusCodes.Good;
            },
        });
        variable("Level", 1, "CurrentRead", {
            get: () => new ua.Variant({ dataType: DataType.Double, value: 7 }),
        });

        const alarm = namespace.addObject({ browseName: "Alarm", nodeId: "s=Plant.Alarm", componentOf: plant });
        const acknowledge = namespace.addMethod(alarm, {
            browseName: "Acknowledge",
            nodeId: "s=Plant.Alarm.Acknowledge",
            inputArguments: [],
            outputArguments: [],
        });
        acknowledge.setRolePermissions(security.acknowledgePermissions());
        this.acknowledgedBy = [];
        acknowledge.bindMethod((_inputs, context, callback) => {
            this.acknowledgedBy.push(security.userNameOf(context));
            const allowed = security.mayAcknowledge(context);
            callback(null, { statusCode: allowed ? StatusCodes.Good : StatusCodes.BadInternalError });
        });
    }

    async stop() {
        await this.server.shutdown(0);
    }
}

const managers = [];
let clientManager;
let clientCertificate;
function certificateManager(rootFolder) {
    // The test client takes whatever certificate the server shows.
    const manager = new ua.OPCUACertificateManager({ rootFolder, automaticallyAcceptUnknownCertificate: true });
    managers.push(manager);
    return manager;
}

function makeClient(manager, securityMode = MessageSecurityMode.SignAndEncrypt) {
    const plain = securityMode === MessageSecurityMode.None;
    return ua.OPCUAClient.create({
        applicationName: "quorlin-ua-test",
        securityMode,
        securityPolicy: plain ? SecurityPolicy.None : SecurityPolicy.Basic256Sha256,
        clientCertificateManager: manager,
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 0, initialDelay: 50, maxDelay: 100 },
    });
}

async function connect(url, manager, securityMode) {
    const client = makeClient(manager, securityMode);
    try {
        await client.connect(url);
    } catch (err) {
        await client.disconnect();
        throw err;
    }
    return client;
}

// Runs body with a session of the identity and closes it whatever happens.
async function asUser(client, identity, body) {
    const session = await client.createSession(identity);
    try {
        return await body(session);
    } finally {
        await session.close();
    }
}

// The write's StatusCode name.
async function writeSetpoint(session, value) {
    const dataValue = { value: { dataType: DataType.Double, value } };
    return (await session.write({ nodeId: SETPOINT, attributeId: AttributeIds.Value, value: dataValue })).name;
}

async function readLevel(session) {
    const dataValue = await session.read({ nodeId: LEVEL });
    assert.equal(dataValue.statusCode.name, "Good");
    return dataValue.value.value;
}

async function eventually(attempt, { timeoutMs = 15000, intervalMs = 200 } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        try {
            return await attempt();
        } catch (err) {
            if (Date.now() > deadline) throw err;
            await new Promise((resolve) => setTimeout(resolve, intervalMs));
        }
    }
}

before(async () => {
    clientManager = certificateManager(clientPki);
    await clientManager.initialize();
    const client = makeClient(clientManager);
    await client.createDefaultCertificate();
    clientCertificate = client.getCertificate();
    const cheap = { N: 1024, r: 8, p: 1 };
    await putUser(users, { name: "ann", role: "operator", hash: await hashPassword("ann-pw", cheap) });
    await putUser(users, { name: "bob", role: "observer", hash: await hashPassword("bob-pw", cheap) });
});

after(async () => {
    await Promise.all(managers.map((manager) => manager.dispose()));
    const leftInHome = fs.readdirSync(home, { recursive: true });
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
    assert.deepEqual(leftInHome, [], "nothing may be written under the home directory");
});

describe("a server on loopback", () => {
    let fixture;
    let client;

    before(async () => {
        assert.equal(fs.existsSync(path.join(pki, "server", "own", "certs", "certificate.pem")), false);
        fixture = await TestServer.start({ host: "127.0.0.1" });
        client = await connect(fixture.url, clientManager);
    });

    after(async () => {
        await client?.disconnect();
        await fixture?.stop();
    });

    test("creates its certificate in the PKI folder on first start", () => {
        assert.ok(fs.statSync(path.join(pki, "server", "own", "certs", "certificate.pem")).size > 0);
        assert.ok(fs.existsSync(path.join(pki, "server", "own", "private", "private_key.pem")));
    });

    test("rejects an unknown client certificate until it is moved to trusted, running on", async () => {
        const stranger = certificateManager(path.join(dir, "stranger-pki"));
        await assert.rejects(connect(fixture.url, stranger), /BadSecurityChecksFailed|rejected/);
        const rejectedFolder = path.join(pki, "server", "rejected");
        const rejected = fs.readdirSync(rejectedFolder).filter((name) => name.endsWith(".pem"));
        assert.equal(rejected.length, 1);

        const trustedFolder = path.join(pki, "server", "trusted", "certs");
        fs.renameSync(path.join(rejectedFolder, rejected[0]), path.join(trustedFolder, rejected[0]));
        const accepted = await eventually(() => connect(fixture.url, stranger));
        await asUser(accepted, ANN, async (session) => assert.equal(await readLevel(session), 7));
        await accepted.disconnect();
    });

    test("over SignAndEncrypt an operator writes; observers and anonymous sessions only read", async () => {
        const cases = [
            ["operator", ANN, StatusCodes.Good],
            ["observer", BOB, StatusCodes.BadUserAccessDenied],
            ["anonymous", ANONYMOUS, StatusCodes.BadUserAccessDenied],
        ];
        for (const [label, identity, expected] of cases) {
            await asUser(client, identity, async (session) => {
                fixture.setpoint = 1;
                assert.equal(await writeSetpoint(session, 42), expected.name, label);
                assert.equal(fixture.setpoint, expected === StatusCodes.Good ? 42 : 1, label);
                assert.equal(await readLevel(session), 7, label);
            });
        }
    });

    test("only operators acknowledge, under their own user name", async () => {
        const cases = [
            ["ann", ANN, StatusCodes.Good],
            ["bob", BOB, StatusCodes.BadUserAccessDenied],
            ["anonymous", ANONYMOUS, StatusCodes.BadUserAccessDenied],
        ];
        for (const [name, identity, expected] of cases) {
            await asUser(client, identity, async (session) => {
                assert.equal((await session.call(ACKNOWLEDGE)).statusCode.name, expected.name, name);
                const serverSession = fixture.sessions.get(name);
                assert.equal(security.mayWrite(serverSession), name === "ann", name);
                assert.equal(security.mayAcknowledge(serverSession), name === "ann", name);
            });
        }
        assert.deepEqual(fixture.acknowledgedBy, ["ann"]);
    });

    test("offers the None policy, still encrypting passwords", async () => {
        const plain = await connect(fixture.url, clientManager, MessageSecurityMode.None);
        try {
            const endpoints = await plain.getEndpoints();
            const { userIdentityTokens } = endpoints.find((each) => each.securityMode === MessageSecurityMode.None);
            const tokens = userIdentityTokens.filter(({ tokenType }) => tokenType === UserTokenType.UserName);
            assert.deepEqual(tokens.map((token) => token.securityPolicyUri), [SecurityPolicy.Basic256Sha256]);
            await asUser(plain, ANN, async (session) => assert.equal(await writeSetpoint(session, 3), "Good"));
            await asUser(plain, ANONYMOUS, async (session) => assert.equal(await readLevel(session), 7));
        } finally {
            await plain.disconnect();
        }
    });

    test("refuses a wrong password and an unknown user", async () => {
        const refused = [{ ...ANN, password: "ann-p" }, { ...ANN, userName: "carl" }, { ...BOB, password: "" }];
        for (const identity of refused) {
            await assert.rejects(client.createSession(identity), /BadUserAccessDenied/, identity.userName);
        }
    });
});

describe("a server for a network address", () => {
    async function withServer(options, body) {
        const fixture = await TestServer.start({ host: "192.0.2.10", ...options });
        try {
            await body(fixture);
        } finally {
            await fixture.stop();
        }
    }

    test("refuses anonymous sessions and offers no None endpoint", async () => {
        await withServer({}, async (fixture) => {
            const client = await connect(fixture.url, clientManager);
            try {
                const endpoints = await client.getEndpoints();
                const modes = new Set(endpoints.map((endpoint) => endpoint.securityMode));
                const { Sign, SignAndEncrypt } = MessageSecurityMode;
                assert.deepEqual([...modes].sort(), [Sign, SignAndEncrypt]);
                const tokens = endpoints.flatMap((endpoint) => endpoint.userIdentityTokens);
                assert.ok(tokens.every((token) => token.tokenType !== UserTokenType.Anonymous));
                await assert.rejects(client.createSession(ANONYMOUS));
                await asUser(client, ANN, async (session) => {
                    assert.equal(await writeSetpoint(session, 5), "Good");
                });
            } finally {
                await client.disconnect();
            }
            // The unsecured channel left for discovery carries no session, not even a login.
            const plain = await connect(fixture.url, clientManager, MessageSecurityMode.None);
            try {
                await assert.rejects(plain.createSession(ANONYMOUS));
                await assert.rejects(plain.createSession(ANN));
            } finally {
                await plain.disconnect();
            }
        });
    });

    test("admits anonymous observers when asked to", async () => {
        await withServer({ allowAnonymous: true }, async (fixture) => {
            const client = await connect(fixture.url, clientManager);
            try {
                await asUser(client, ANONYMOUS, async (session) => {
                    assert.equal(await readLevel(session), 7);
                    assert.equal(await writeSetpoint(session, 5), "BadUserAccessDenied");
                });
            } finally {
                await client.disconnect();
            }
        });
    });
});
