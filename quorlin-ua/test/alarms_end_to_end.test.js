"use strict";
// Alarms through the real system: simulator, Quorlin server, feed and gateway, seen by a
// node-opcua client logged in as an operator.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Readable } = require("node:stream");
const { AttributeIds, DataType, TimestampsToReturn, UserTokenType, constructEventFilter, resolveNodeId } = require("node-opcua");
const alarms = require("../src/alarms");
const security = require("../src/security");
const { runAddUser } = require("../src/security/add_user");
const { QuorlinEnv, configurationWithLevelFromPlc, missingPrograms } = require("./support/quorlin_env");
const { UaFixture } = require("./support/ua_fixture");
const { waitUntil } = require("./support/wait_until");

const TEMPERATURE = "Line2.Station.Process.Tank1.Temperature";
const PUMP = "Line2.Station.Process.Tank1.PumpOn";
const LEVEL = "Line2.Station.Process.Tank1.Level";
const FIELDS = ["EventId", "EventType", "SourceName", "Message", "Severity", "ConditionId", "ConditionName", "Retain",
    "ActiveState.Id", "AckedState.Id", "LimitState.CurrentState", "ClientUserId"];

const skip = missingPrograms() ?? false;

// The system with the gateway in front, an operator's session and every event it receives, as
// objects of FIELDS.
async function startAlarmSystem(t, envOptions) {
    const env = await QuorlinEnv.start(envOptions);
    t.after(() => env.close());
    const users = path.join(env.dir, "users");
    await runAddUser({ users, addUser: "olga", role: "operator" }, Readable.from(["operator secret\n"]));
    const gateway = await UaFixture.start({ feedPath: env.feedPath, bus: env.bus, security, alarms,
        options: { users, security: ["none"] } });
    t.after(() => gateway.close());
    const session = await gateway.session({ type: UserTokenType.UserName, userName: "olga", password: "operator secret" });
    const subscription = await session.createSubscription2({ requestedPublishingInterval: 50, publishingEnabled: true });
    const item = await subscription.monitor({ nodeId: resolveNodeId("Server"), attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, queueSize: 1000, filter: constructEventFilter(FIELDS) }, TimestampsToReturn.Neither);
    const received = [];
    item.on("changed", (values) => received.push(Object.fromEntries(FIELDS.map((name, i) => [name, values[i].value]))));
    return { env, session, subscription, received };
}

const typeIs = (name) => (e) => e.EventType?.toString() === resolveNodeId(name).toString();

test("Tank1.Temperature through its limits, and the pump trip acknowledged by a UA operator", { skip }, async (t) => {
    // 40 degrees (normal) at start; the pump contactor is on, which trips its digital alarm.
    const { env, session, subscription, received } = await startAlarmSystem(t, {
        line2Args: ["--set", "1:0=2", "--set", "1:301=400", "--set", "0:40=1"],
    });

    // What a ConditionRefresh lists: the events between RefreshStart and RefreshEnd.
    async function conditionRefresh() {
        const since = received.length;
        const [result] = await session.call([
            {
                objectId: resolveNodeId("ConditionType"),
                methodId: resolveNodeId("ConditionType_ConditionRefresh"),
                inputArguments: [{ dataType: DataType.UInt32, value: subscription.subscriptionId }],
            },
        ]);
        assert.equal(result.statusCode.name, "Good");
        await waitUntil(() => received.slice(since).some(typeIs("RefreshEndEventType")), { what: "RefreshEnd" });
        const sent = received.slice(since);
        return sent.slice(sent.findIndex(typeIs("RefreshStartEventType")), sent.findIndex(typeIs("RefreshEndEventType")));
    }

    // The pump trip, active from the start, comes with the first refresh or by itself just after;
    // from then on every refresh lists it.
    const ofPump = (e) => e.SourceName === PUMP && e.ConditionName === "DIGITAL_EXCEPTION";
    await conditionRefresh();
    await waitUntil(() => received.find(ofPump), { timeoutMs: 15000, what: "the pump trip" });
    const trip = (await conditionRefresh()).find(ofPump);
    assert.deepEqual([trip["ActiveState.Id"], trip["AckedState.Id"], trip.Retain], [true, false, true]);

    // The temperature ramped by writes to the PLC word: LO (at or below 5), normal, HI (at or above 80).
    const ramp = [
        { degrees: 3, limitState: "Low", message: /Too cold/ },
        { degrees: 40, limitState: null },
        { degrees: 85, limitState: "High", message: /Too warm/ },
    ];
    for (const step of ramp) {
        const before = received.length;
        await env.quorlin(["write", `${TEMPERATURE}=${step.degrees}`]);
        const ofTemperature = (e) => typeIs("ExclusiveLimitAlarmType")(e) && e.SourceName === TEMPERATURE;
        const event = await waitUntil(() => received.slice(before).find(ofTemperature),
            { timeoutMs: 15000, what: `the alarm at ${step.degrees} degrees` });
        assert.equal(event["LimitState.CurrentState"]?.text ?? null, step.limitState, `${step.degrees} degrees`);
        assert.equal(event["ActiveState.Id"], step.limitState !== null);
        if (step.message) {
            assert.match(event.Message.text, step.message);
            assert.equal(event.Severity, 400);
        }
    }

    const first = await session.acknowledgeCondition(trip.ConditionId, trip.EventId, "pump checked");
    assert.equal(first.name, "Good");
    const state = JSON.parse(await env.quorlin(["--json", "condition", PUMP, "DIGITAL_EXCEPTION"]));
    assert.equal(state.acknowledger, "olga");
    const isAcknowledged = (e) => ofPump(e) && e["AckedState.Id"] === true;
    const acknowledged = await waitUntil(() => received.find(isAcknowledged), { what: "the acknowledgement" });
    assert.equal(acknowledged.ClientUserId, "olga");
    const second = await session.acknowledgeCondition(trip.ConditionId, acknowledged.EventId, "again");
    assert.equal(second.name, "BadConditionBranchAlreadyAcked");
});

test("Tank1.Level through HI and HI_HI, and the HI_HI alarm acknowledged by a UA operator", { skip }, async (t) => {
    // The level at 50 % (raw 2048 of 0-4095) from the PLC; HI (85 %) needs no acknowledgement, HI_HI (95 %) does.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorlin-ua-level-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const { env, session, received } = await startAlarmSystem(t, {
        configuration: configurationWithLevelFromPlc(dir),
        line2Args: ["--set", "1:301=400", "--set", "1:300=2048"],
    });

    const ofLevel = (e) => typeIs("ExclusiveLimitAlarmType")(e) && e.SourceName === LEVEL;
    const steps = [
        { percent: 90, limitState: "High", severity: 500, message: /Level high/ },
        { percent: 97, limitState: "HighHigh", severity: 800, message: /Level very high/ },
    ];
    let alarm;
    for (const step of steps) {
        const before = received.length;
        await env.quorlin(["write", `${LEVEL}=${step.percent}`]);
        alarm = await waitUntil(() => received.slice(before).find((e) => ofLevel(e) && e["LimitState.CurrentState"]?.text),
            { timeoutMs: 15000, what: `the alarm at ${step.percent} %` });
        assert.equal(alarm["LimitState.CurrentState"].text, step.limitState, `${step.percent} %`);
        assert.equal(alarm.Severity, step.severity, `${step.percent} %`);
        assert.equal(alarm["ActiveState.Id"], true);
        assert.match(alarm.Message.text, step.message);
    }
    assert.equal(alarm["AckedState.Id"], false, "HI_HI waits for an acknowledgement");

    const first = await session.acknowledgeCondition(alarm.ConditionId, alarm.EventId, "level checked");
    assert.equal(first.name, "Good");
    const state = JSON.parse(await env.quorlin(["--json", "condition", LEVEL, "LIMIT_EXCEEDED"]));
    assert.equal(state.acknowledger, "olga");
    const acknowledged = await waitUntil(() => received.find((e) => ofLevel(e) && e["AckedState.Id"] === true &&
        e["LimitState.CurrentState"]?.text === "HighHigh"), { what: "the acknowledgement" });
    assert.equal(acknowledged.ClientUserId, "olga");
    const second = await session.acknowledgeCondition(alarm.ConditionId, acknowledged.EventId, "again");
    assert.equal(second.name, "BadConditionBranchAlreadyAcked");
});
