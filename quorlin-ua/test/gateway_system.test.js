"use strict";
// The gateway in front of a whole Quorlin system: the simulated PLC lines, the server started by
// its bus, the real feed; an operator and an anonymous observer use node-opcua's client.
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { Readable } = require("node:stream");
const {
    AccessLevelFlag,
    AttributeIds,
    BrowseDirection,
    ClientMonitoredItem,
    ClientSubscription,
    DataType,
    NodeClass,
    StatusCodes,
    TimestampsToReturn,
    UserTokenType,
} = require("node-opcua");
const { QuorlinEnv, missingPrograms } = require("./support/quorlin_env");
const { UaFixture } = require("./support/ua_fixture");
const { waitUntil } = require("./support/wait_until");
const { runAddUser } = require("../src/security/add_user");
const security = require("../src/security");

const TOTAL_COUNT = "Line2.Station.Machine.TotalCount"; // %MW400-401, ramped every 100 ms
const ENERGY = "Line2.Station.Machine.Energy"; // %MW402-403
const CURRENT = "Line1.Pump1.Motor.Current"; // %MW100 on Line1
const PRESET = "Line2.Station.Machine.Counters.Preset";
const LOCKED = "Line2.Station.Machine.Locked";
const COUNTER_SETTINGS = '"CreateCounters"=dword:00000001\n"ShowCounters"=dword:00000001';

describe("the gateway in front of the Quorlin server", { skip: missingPrograms() ?? false }, () => {
    let env;
    let fixture;
    let operator;
    let id;

    before(async () => {
        env = await QuorlinEnv.start({
            line1Args: ["--set", "1:100=57"],
            line2Args: ["--ramp", "1:400:1:100", "--set", "1:402=1234"],
            settings: COUNTER_SETTINGS,
        });
        const users = path.join(env.dir, "users");
        await runAddUser({ users, addUser: "olga", role: "operator" }, Readable.from(["olga's secret\n"]));
        fixture = await UaFixture.start({ feedPath: env.feedPath, bus: env.bus, security, options: { users } });
        operator = await fixture.session({ type: UserTokenType.UserName, userName: "olga", password: "olga's secret" });
        id = (itemId) => `ns=${fixture.gateway.namespace.index};s=${itemId}`;
    });

    after(async () => {
        await fixture?.close();
        await env?.close();
    });

    // Variables of our namespace below Objects, by their path of browse names.
    async function variablesByPath(session) {
        const found = new Map();
        const ns = fixture.gateway.namespace.index;
        const walk = async (nodeId, prefix) => {
            const { references } = await session.browse({ nodeId, browseDirection: BrowseDirection.Forward, resultMask: 63 });
            for (const ref of references.filter((r) => r.nodeId.namespace === ns)) {
                const name = prefix ? `${prefix}.${ref.browseName.name}` : ref.browseName.name;
                if (ref.nodeClass === NodeClass.Variable) found.set(name, ref.nodeId.value);
                else await walk(ref.nodeId, name);
            }
        };
        await walk("ObjectsFolder", "");
        return found;
    }

    it("browse finds every configured item under its folders, with DataType, ValueRank and AccessLevel", async () => {
        const configured = (await env.quorlin(["--json", "browse", "--flat"]))
            .trim()
            .split("\n")
            .map((line) => JSON.parse(line).itemId);
        const variables = await variablesByPath(operator);
        for (const itemId of configured) assert.equal(variables.get(itemId), itemId, itemId);
        assert.ok([...variables.keys()].some((p) => p.startsWith("__Counters.")), "the counters are shown");

        const readWrite = AccessLevelFlag.CurrentRead | AccessLevelFlag.CurrentWrite;
        const cases = [
            [TOTAL_COUNT, DataType.UInt32, -1, readWrite],
            [ENERGY, DataType.Int32, -1, readWrite],
            [CURRENT, DataType.Int16, -1, AccessLevelFlag.CurrentRead],
            ["Line2.Station.Machine.Efficiency", DataType.Float, -1, AccessLevelFlag.CurrentRead],
            ["Line2.Station.Machine.Operator", DataType.String, -1, readWrite],
            ["Line2.Station.Machine.Recipe", DataType.Int16, 1, readWrite],
            ["Line2.Station.Machine.Outputs", DataType.Boolean, 1, readWrite],
            [LOCKED, DataType.Int16, -1, AccessLevelFlag.CurrentRead],
        ];
        for (const [itemId, dataType, valueRank, accessLevel] of cases) {
            const attributes = [AttributeIds.DataType, AttributeIds.ValueRank, AttributeIds.AccessLevel];
            const values = await operator.read(attributes.map((attributeId) => ({ nodeId: id(itemId), attributeId })));
            assert.deepEqual(
                values.map((v) => (v.value.value?.value ?? v.value.value)),
                [dataType, valueRank, accessLevel],
                itemId,
            );
        }
    });

    it("a read gives the PLC's value with the item's DataType", async () => {
        const [energy, current] = await operator.read(
            [ENERGY, CURRENT].map((itemId) => ({ nodeId: id(itemId), attributeId: AttributeIds.Value })),
            0,
        );
        assert.equal(energy.statusCode, StatusCodes.Good);
        assert.deepEqual([energy.value.dataType, energy.value.value], [DataType.Int32, 1234]);
        assert.deepEqual([current.value.dataType, current.value.value], [DataType.Int16, 57]);
        assert.ok(current.sourceTimestamp instanceof Date);
    });

    async function watch(itemId, body) {
        const subscription = ClientSubscription.create(operator, {
            requestedPublishingInterval: 100,
            requestedLifetimeCount: 600,
            requestedMaxKeepAliveCount: 10,
            publishingEnabled: true,
        });
        const item = ClientMonitoredItem.create(
            subscription,
            { nodeId: id(itemId), attributeId: AttributeIds.Value },
            { samplingInterval: 100, queueSize: 100, discardOldest: true },
            TimestampsToReturn.Both,
        );
        const values = [];
        item.on("changed", (dataValue) => values.push(dataValue));
        try {
            await body(values);
        } finally {
            await subscription.terminate();
        }
    }

    it("a 100 ms subscription follows a ramping PLC word", async () => {
        await watch(TOTAL_COUNT, async (values) => {
            const good = () => values.filter((v) => v.statusCode === StatusCodes.Good);
            await waitUntil(() => good().length >= 8, { timeoutMs: 10000, what: "eight good values" });
            const counts = good().map((v) => v.value.value);
            assert.ok(counts.every((c, i) => i === 0 || c > counts[i - 1]), `rising: ${counts}`);
            const times = good().map((v) => v.sourceTimestamp.getTime());
            assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]), "source timestamps advance");
        });
    });

    it("an operator's write reaches the simulator's memory; a read-only item answers BadNotWritable", async () => {
        const write = (itemId, dataType, value) =>
            operator.write({ nodeId: id(itemId), attributeId: AttributeIds.Value, value: { value: { dataType, value } } });
        assert.equal(await write(PRESET, DataType.UInt16, 4321), StatusCodes.Good);
        assert.match(await env.quorlin(["read", "--device", PRESET]), new RegExp(`^${PRESET} = 4321  quality 0xC0 good`));
        assert.equal(await write(LOCKED, DataType.Int16, 1), StatusCodes.BadNotWritable);
        assert.equal(await write(PRESET, DataType.Double, 1.5), StatusCodes.BadTypeMismatch);
    });

    it("a silent PLC line turns the StatusCode to BadCommunicationError and back", async () => {
        await watch(TOTAL_COUNT, async (values) => {
            const last = () => values.at(-1)?.statusCode;
            await waitUntil(() => last() === StatusCodes.Good, { timeoutMs: 10000, what: "a good value" });
            env.simulator("line2").pause();
            try {
                await waitUntil(() => last() === StatusCodes.BadCommunicationError, { timeoutMs: 20000, what: "the line's failure" });
            } finally {
                env.simulator("line2").resume();
            }
            await waitUntil(() => last() === StatusCodes.Good, { timeoutMs: 20000, what: "good values again" });
        });
    });

    it("when the server dies the gateway reconnects and monitored items deliver again", async () => {
        await watch(TOTAL_COUNT, async (values) => {
            const last = () => values.at(-1);
            await waitUntil(() => last()?.statusCode === StatusCodes.Good, { timeoutMs: 10000, what: "a good value" });
            const killed = await env.killServer();
            assert.ok(killed, "the bus had started a server");
            await waitUntil(() => last().statusCode === StatusCodes.BadServerNotConnected, { timeoutMs: 10000, what: "the loss" });
            await waitUntil(async () => (await env.serverPid()) && last().statusCode === StatusCodes.Good, {
                timeoutMs: 20000,
                what: "values from the restarted server",
            });
            assert.notEqual(await env.serverPid(), killed);
        });
        const [energy] = await operator.read([{ nodeId: id(ENERGY), attributeId: AttributeIds.Value }], 0);
        assert.equal(energy.value.value, 1234, "reads work on the rebuilt feed");
    });
});
