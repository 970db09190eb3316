"use strict";
// The conditions mirror against a bare node-opcua server and a FakeFeed: what a node-opcua client
// subscribed to the Server object's events sees, and what reaches the feed.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {
    AttributeIds,
    BrowseDirection,
    DataType,
    OPCUACertificateManager,
    OPCUAClient,
    OPCUAServer,
    PermissionType,
    TimestampsToReturn,
    WellKnownRoles,
    constructEventFilter,
    resolveNodeId,
} = require("node-opcua");
const { ConditionMirror } = require("../src/alarms");
const { FeedError } = require("../src/feed");
const { statusCodeOfQuality } = require("../src/status_codes");
const { FakeFeed } = require("./support/fake_feed");
const { freePort } = require("./support/ua_fixture");
const { waitUntil } = require("./support/wait_until");

const TEMPERATURE = "Line2.Station.Process.Tank1.Temperature";
const PUMP = "Line2.Station.Process.Pump1.Running";
const ENABLED = 0x1;
const ACTIVE = 0x2;
const ACKED = 0x4;
const CHANGE_ACTIVE = 0x1;
const CHANGE_ACK = 0x2;
const EVENT_FIELDS = [
    "EventId",
    "EventType",
    "SourceName",
    "Message",
    "Severity",
    "Time",
    "ConditionId",
    "ConditionName",
    "Retain",
    "ActiveState.Id",
    "AckedState.Id",
    "LimitState.CurrentState",
    "Quality",
    "Comment",
    "ClientUserId",
];
const typeOf = (name) => resolveNodeId(name).toString();
const EXCLUSIVE_LIMIT_ALARM = typeOf("ExclusiveLimitAlarmType");
const OFF_NORMAL_ALARM = typeOf("OffNormalAlarmType");
const BASE_EVENT = typeOf("BaseEventType");
const typeName = (event) => event.EventType && event.EventType.toString();

// ------------------------------------------------------------------ server events, as the feed gives them

let nextTicks = 133791234567890000n;

function conditionEvent(fields) {
    const { source = TEMPERATURE, condition = "LIMIT_EXCEEDED", sub = "", state, severity = 500, message = "" } = fields;
    const timeMs = Date.UTC(2026, 0, 2, 3, 4, 5) + Number(nextTicks % 1000n);
    return {
        source,
        time: new Date(timeMs).toISOString(),
        timeMs,
        message,
        eventType: 4,
        category: 0xec000100,
        severity,
        condition,
        subcondition: sub,
        changeMask: fields.changeMask ?? CHANGE_ACTIVE,
        newState: ENABLED | state,
        quality: fields.quality ?? 0xc0,
        ackRequired: true,
        activeTimeMs: timeMs,
        activeTimeTicks: fields.activeTimeTicks ?? String(nextTicks++),
        cookie: fields.cookie ?? 7,
        actor: fields.actor ?? "",
        attributes: fields.attributes ?? {},
    };
}

function trackingEvent(source, message, severity) {
    const timeMs = Date.UTC(2026, 0, 2, 3, 4, 5, 678);
    return { source, timeMs, message, eventType: 2, category: 0xec00000a, severity, condition: "", subcondition: "",
        changeMask: 0, newState: 0, quality: 0xc0, attributes: {} };
}

// ------------------------------------------------------------------ fixture

// A FakeFeed whose refresh answers with refreshEvents() in two batches, the way the server may.
function feedWith({ refreshEvents = () => [], refreshOp, ackOp } = {}) {
    const feed = new FakeFeed({
        events: () => ({}),
        refresh:
            refreshOp ||
            (() => {
                const events = refreshEvents();
                setImmediate(() => {
                    feed.emit("ae", { refresh: true, lastRefresh: false, events: events.slice(0, 1) });
                    feed.emit("ae", { refresh: true, lastRefresh: true, events: events.slice(1) });
                });
                return {};
            }),
        ack: (fields) => ackOp(fields, feed),
    });
    return feed;
}

// A server like the gateway's: the two sources as variables under a folder, and the mirror on a
// FakeFeed. start() starts both and subscribes a client to the Server object's events.
async function startSystem(t, feedOptions = {}) {
    const pki = fs.mkdtempSync(path.join(os.tmpdir(), "alarms-test-"));
    t.after(() => fs.rmSync(pki, { recursive: true, force: true }));
    const certificates = (name) =>
        new OPCUACertificateManager({ rootFolder: path.join(pki, name), automaticallyAcceptUnknownCertificate: true });
    const port = await freePort();
    const server = new OPCUAServer({
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        port,
        serverCertificateManager: certificates("server"),
        userCertificateManager: certificates("users"),
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const namespace = addressSpace.registerNamespace("urn:brevane:quorlin");
    const folder = namespace.addFolder(addressSpace.rootFolder.objects, { browseName: "Process" });
    const variable = (itemId, browseName, dataType, value) =>
        namespace.addVariable({ componentOf: folder, browseName, nodeId: `s=${itemId}`, dataType, value: { dataType, value } });
    const variables = new Map([
        [TEMPERATURE, variable(TEMPERATURE, "Temperature", DataType.Float, 21.5)],
        [PUMP, variable(PUMP, "Running", DataType.Boolean, false)],
    ]);

    const system = { refreshEvents: [], userSessions: [], mayAcknowledge: true, log: [], received: [] };
    const security = {
        acknowledgePermissions: () => [
            { roleId: resolveNodeId(WellKnownRoles.Anonymous), permissions: PermissionType.Browse | PermissionType.Call },
        ],
        userNameOf: (session) => {
            system.userSessions.push(session);
            return "alice";
        },
        mayAcknowledge: () => system.mayAcknowledge,
    };
    const mirrorOn = (feed) =>
        new ConditionMirror({ addressSpace, namespace, feed, security, log: (line) => system.log.push(line),
            sourceNodeOf: (source) => variables.get(source) || null });
    const feed = feedWith({ refreshEvents: () => system.refreshEvents, ...feedOptions });
    const mirror = mirrorOn(feed);

    system.start = async () => {
        await mirror.start();
        await server.start();
        t.after(() => server.shutdown());
        const client = OPCUAClient.create({ endpointMustExist: false, clientCertificateManager: certificates("client") });
        await client.connect(`opc.tcp://127.0.0.1:${port}`);
        t.after(() => client.disconnect());
        system.session = await client.createSession();
        t.after(() => system.session.close());
        const publishing = { requestedPublishingInterval: 20, publishingEnabled: true };
        system.subscription = await system.session.createSubscription2(publishing);
        const item = await system.subscription.monitor(
            { nodeId: resolveNodeId("Server"), attributeId: AttributeIds.EventNotifier },
            { samplingInterval: 0, queueSize: 1000, filter: constructEventFilter(EVENT_FIELDS) },
            TimestampsToReturn.Neither,
        );
        item.on("changed", (values) =>
            system.received.push(Object.fromEntries(EVENT_FIELDS.map((name, i) => [name, values[i].value]))),
        );
    };
    return Object.assign(system, { feed, mirror, mirrorOn, addressSpace, namespace, variables });
}

// Emits live server events and waits for the UA events of that type they give.
async function emitAndReceive(system, events, type) {
    const before = system.received.filter((e) => typeName(e) === type).length;
    system.feed.emitAe({ events });
    return waitUntil(() => {
        const ofType = system.received.filter((e) => typeName(e) === type);
        return ofType.length >= before + events.length && ofType.slice(before);
    }, { what: `${events.length} events of ${type}` });
}

async function callConditionRefresh(system) {
    const [result] = await system.session.call([
        {
            objectId: resolveNodeId("ConditionType"),
            methodId: resolveNodeId("ConditionType_ConditionRefresh"),
            inputArguments: [{ dataType: DataType.UInt32, value: system.subscription.subscriptionId }],
        },
    ]);
    return result.statusCode.name;
}

const pumpEvent = (fields) => conditionEvent({ source: PUMP, condition: "DIGITAL_EXCEPTION", sub: "Default", ...fields });

// ------------------------------------------------------------------ tests

test("a limit condition ramped LO, normal, HI, HI_HI gives the server's limit state, severity and message", async (t) => {
    const system = await startSystem(t);
    await system.start();
    const steps = [
        { sub: "LO", state: ACTIVE, severity: 400, message: "Tank1 temperature low", limitState: "Low" },
        // Back to normal but not acknowledged yet: still retained.
        { sub: "", state: 0, severity: 400, message: "Tank1 temperature normal", limitState: null },
        { sub: "HI", state: ACTIVE, severity: 700, message: "Tank1 temperature high", limitState: "High", quality: 0x40,
            attributes: { "0xEA000003": 80, "0xEA000004": 90 } },
        { sub: "HI_HI", state: ACTIVE, severity: 900, message: "Tank1 temperature very high", limitState: "HighHigh" },
    ];
    const events = steps.map((step) => conditionEvent(step));
    const received = await emitAndReceive(system, events, EXCLUSIVE_LIMIT_ALARM);
    received.forEach((ua, i) => {
        const step = steps[i];
        assert.equal(ua["LimitState.CurrentState"]?.text ?? null, step.limitState, `step ${i}`);
        assert.equal(ua.Severity, step.severity);
        assert.equal(ua.Message.text, step.message);
        assert.equal(ua["ActiveState.Id"], step.state === ACTIVE);
        assert.equal(ua["AckedState.Id"], false);
        assert.equal(ua.Retain, true);
        assert.equal(ua.Quality.value, statusCodeOfQuality(step.quality ?? 0xc0).value);
        assert.equal(ua.Time.getTime(), events[i].timeMs);
        assert.equal(ua.SourceName, TEMPERATURE);
        assert.equal(ua.ConditionName, "LIMIT_EXCEEDED");
    });
    assert.equal(new Set(received.map((e) => e.EventId.toString("hex"))).size, steps.length, "an EventId per event");

    // One alarm for the condition, a HasCondition from its source, with the limits the server reported.
    const conditionId = received[0].ConditionId.toString();
    assert.ok(received.every((e) => e.ConditionId.toString() === conditionId));
    const { references } = await system.session.browse({
        nodeId: `ns=${system.namespace.index};s=${TEMPERATURE}`,
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: resolveNodeId("HasCondition"),
        includeSubtypes: false,
    });
    assert.deepEqual(references.map((r) => r.nodeId.toString()), [conditionId]);
    const alarm = system.addressSpace.findNode(conditionId);
    assert.equal(alarm.getHighLimit(), 80);
    assert.equal(alarm.getHighHighLimit(), 90);
    assert.ok(Number.isNaN(alarm.getLowLimit()), "a limit the server never reported stays unknown");
});

test("a digital condition gives OffNormal events that stop being retained once normal and acknowledged", async (t) => {
    const system = await startSystem(t);
    await system.start();
    const [raised, cleared] = await emitAndReceive(system, [
        pumpEvent({ state: ACTIVE, severity: 600, message: "Pump1 stopped" }),
        pumpEvent({ sub: "", state: ACKED, severity: 600, message: "Pump1 running" }),
    ], OFF_NORMAL_ALARM);
    const shown = (e) => [e["ActiveState.Id"], e.Retain, e.Severity, e.Message.text];
    assert.deepEqual(shown(raised), [true, true, 600, "Pump1 stopped"]);
    assert.deepEqual(shown(cleared), [false, false, 600, "Pump1 running"]);
    assert.equal(raised.SourceName, PUMP);
});

test("after stop() a new mirror on the same address space mirrors the conditions, the old one nothing", async (t) => {
    const system = await startSystem(t);
    await system.start();
    await emitAndReceive(system, [pumpEvent({ state: ACTIVE, message: "before the restart" })], OFF_NORMAL_ALARM);

    system.mirror.stop();
    const feed = feedWith();
    await system.mirrorOn(feed).start();
    system.feed.emitAe({ events: [pumpEvent({ state: ACTIVE, message: "from the stopped mirror's feed" })] });
    system.feed = feed;
    const restarted = pumpEvent({ state: ACTIVE, message: "after the restart" });
    const [after] = await emitAndReceive(system, [restarted], OFF_NORMAL_ALARM);
    assert.equal(after.Message.text, "after the restart");
    assert.ok(!system.received.some((e) => e.Message?.text === "from the stopped mirror's feed"));
    assert.deepEqual(system.log, []);
});

// AckCondition as the server does it: the first acknowledges and publishes the acknowledgement's
// event, a second one answers OPC_S_ALREADYACKED.
function serverLikeAck() {
    let acked = false;
    return (fields, feed) => {
        if (acked) return { errors: [{ hr: "0x00040200", name: "OPC_S_ALREADYACKED", text: "already acknowledged" }] };
        acked = true;
        const [target] = fields.conditions;
        const acknowledgement = conditionEvent({ sub: "HI", state: ACTIVE | ACKED, severity: 700, changeMask: CHANGE_ACK,
            activeTimeTicks: target.activeTime, cookie: target.cookie, actor: fields.acknowledger,
            attributes: { "0xEA000000": fields.comment } });
        setImmediate(() => feed.emitAe({ events: [acknowledgement] }));
        return { errors: [null] };
    };
}

test("Acknowledge forwards to AckCondition with the session's user and a second one is refused", async (t) => {
    const system = await startSystem(t, { ackOp: serverLikeAck() });
    await system.start();
    const activation = conditionEvent({ sub: "HI", state: ACTIVE, severity: 700, cookie: 42 });
    const [raised] = await emitAndReceive(system, [activation], EXCLUSIVE_LIMIT_ALARM);

    const first = await system.session.acknowledgeCondition(raised.ConditionId, raised.EventId, "checked on site");
    assert.equal(first.name, "Good");
    const target = { source: TEMPERATURE, condition: "LIMIT_EXCEEDED", activeTime: activation.activeTimeTicks, cookie: 42 };
    assert.deepEqual(system.feed.requests.filter((r) => r.op === "ack"), [
        { op: "ack", acknowledger: "alice", comment: "checked on site", conditions: [target] },
    ]);
    assert.equal(system.userSessions[0].nodeId.toString(), system.session.sessionId.toString(), "the caller's user");

    const acknowledged = await waitUntil(() => system.received.find((e) => e["AckedState.Id"] === true), { what: "the ack" });
    const shown = (e) => [e.ClientUserId, e.Comment.text, e["ActiveState.Id"]];
    assert.deepEqual(shown(acknowledged), ["alice", "checked on site", true]);

    const second = await system.session.acknowledgeCondition(raised.ConditionId, acknowledged.EventId, "again");
    assert.equal(second.name, "BadConditionBranchAlreadyAcked");
});

test("Acknowledge refusals", async (t) => {
    let answer;
    const system = await startSystem(t, { ackOp: () => answer });
    await system.start();
    const [raised] = await emitAndReceive(system, [conditionEvent({ sub: "HI_HI", state: ACTIVE })], EXCLUSIVE_LIMIT_ALARM);
    const invalidTime = { errors: [{ hr: "0xC0040204", name: "OPC_E_INVALIDTIME", text: "" }] };
    const cases = [
        { name: "an EventId never sent", eventId: Buffer.from("not ours"), expected: "BadEventIdUnknown", forwarded: false },
        { name: "a user who may not acknowledge", mayAcknowledge: false, expected: "BadUserAccessDenied", forwarded: false },
        { name: "an event of an earlier activation", answer: invalidTime, expected: "BadEventIdUnknown", forwarded: true },
    ];
    for (const c of cases) {
        system.mayAcknowledge = c.mayAcknowledge ?? true;
        answer = c.answer;
        const before = system.feed.requests.length;
        const status = await system.session.acknowledgeCondition(raised.ConditionId, c.eventId || raised.EventId, "");
        assert.equal(status.name, c.expected, c.name);
        assert.equal(system.feed.requests.length > before, c.forwarded, `${c.name}: forwarded`);
    }
});

test("ConditionRefresh lists what the server's Refresh reports, between RefreshStart and RefreshEnd", async (t) => {
    const system = await startSystem(t);
    // Reported at start: the alarm exists before any live event.
    system.refreshEvents = [conditionEvent({ sub: "HI", state: ACTIVE, severity: 700, message: "high" })];
    await system.start();
    assert.ok(system.variables.get(TEMPERATURE).getComponentByName("LIMIT_EXCEEDED"));
    // A condition the next refresh no longer reports.
    await emitAndReceive(system, [pumpEvent({ state: ACTIVE })], OFF_NORMAL_ALARM);

    system.refreshEvents = [conditionEvent({ sub: "HI_HI", state: ACTIVE, severity: 900, message: "very high" })];
    const since = system.received.length;
    assert.equal(await callConditionRefresh(system), "Good");
    const end = typeOf("RefreshEndEventType");
    await waitUntil(() => system.received.slice(since).some((e) => typeName(e) === end), { what: "RefreshEnd" });
    const sent = system.received.slice(since).filter((e) => typeName(e) !== typeOf("TransitionEventType"));
    assert.deepEqual(sent.map(typeName), [typeOf("RefreshStartEventType"), EXCLUSIVE_LIMIT_ALARM, end]);
    const shown = (e) => [e.SourceName, e.Severity, e.Message.text, e.Retain];
    assert.deepEqual(shown(sent[1]), [TEMPERATURE, 900, "very high", true]);
    assert.equal(system.feed.requests.filter((r) => r.op === "refresh").length, 2);
    const pumpAlarm = system.variables.get(PUMP).getComponentByName("DIGITAL_EXCEPTION");
    assert.equal(pumpAlarm.retain.readValue().value.value, false, "a condition the refresh left out is no longer retained");
});

test("ConditionRefresh while the server is refreshing answers BadRefreshInProgress", async (t) => {
    let busy = false;
    const system = await startSystem(t, {
        refreshOp: () => {
            if (busy) throw new FeedError({ hr: "0xC0040205", name: "OPC_E_BUSY", text: "busy" });
            setImmediate(() => system.feed.emit("ae", { refresh: true, lastRefresh: true, events: [] }));
            return {};
        },
    });
    await system.start();
    busy = true;
    assert.equal(await callConditionRefresh(system), "BadRefreshInProgress");
});

test("tracking events, and conditions of a source without a variable, arrive as base events", async (t) => {
    const system = await startSystem(t);
    await system.start();
    const received = await emitAndReceive(system, [
        trackingEvent(TEMPERATURE, "Temperature setpoint written", 300),
        conditionEvent({ source: "Line9.Unknown", sub: "HI", state: ACTIVE, severity: 800, message: "unknown source high" }),
    ], BASE_EVENT);
    assert.deepEqual(received.map((e) => [e.SourceName, e.Message.text, e.Severity]), [
        [TEMPERATURE, "Temperature setpoint written", 300],
        ["Line9.Unknown", "unknown source high", 800],
    ]);
    assert.equal(received[0].Time.getTime(), Date.UTC(2026, 0, 2, 3, 4, 5, 678));
    assert.equal(system.log.length, 1, "the missing variable is told once");
});
