"use strict";
// The gateway against feeds of the test's own: address space, subscriptions, reads, writes and
// the rebuild after the server was lost, seen through a node-opcua client.
const test = require("node:test");
const assert = require("node:assert/strict");
const { once } = require("node:events");
const {
    AccessLevelFlag,
    AttributeIds,
    ClientMonitoredItem,
    ClientSubscription,
    DataType,
    StatusCodes,
    TimestampsToReturn,
} = require("node-opcua");
const { FakeFeed } = require("./support/fake_feed");
const { FeedError } = require("../src/feed");
const { UaFixture } = require("./support/ua_fixture");
const { waitUntil } = require("./support/wait_until");

const leaf = (name, itemId, type, rights) => ({ name, itemId, type, rights, error: null });
// Line2 has an item ID, its Tank branch none (named by its path).
const TREE = {
    name: "",
    itemId: null,
    leaves: [],
    branches: [
        {
            name: "Line2",
            itemId: "Line2",
            leaves: [leaf("Mode", "Line2.Mode", "VT_I2", 3)],
            branches: [
                {
                    name: "Tank",
                    itemId: null,
                    branches: [],
                    leaves: [
                        leaf("Level", "Line2.Tank.Level", "VT_R4", 3),
                        leaf("Door", "Line2.Tank.Door", "VT_BOOL", 1),
                        leaf("Recipe", "Line2.Tank.Recipe", "VT_ARRAY|VT_I2", 3),
                    ],
                },
            ],
        },
    ],
};

const GOOD = 0xc0;

function serverFeed(tree = TREE, handlers = {}) {
    return new FakeFeed({
        browse: () => ({ root: tree }),
        subscribe: ({ rate, items }) => ({ revisedRate: rate, errors: items.map(() => null) }),
        unsubscribe: () => ({}),
        read: ({ items }) => ({ values: items.map(() => ({ value: 7, type: "VT_R4", quality: GOOD, time: 1.7e12, error: null })) }),
        write: ({ items }) => ({ errors: items.map(() => null) }),
        ...handlers,
    });
}

async function withGateway(feeds, body) {
    const queue = Array.isArray(feeds) ? [...feeds] : [feeds];
    const fixture = await UaFixture.start({ startFeed: async () => queue.shift() });
    try {
        const session = await fixture.session();
        const ns = fixture.gateway.namespace.index;
        await body({ session, id: (itemId) => `ns=${ns};s=${itemId}`, fixture });
    } finally {
        await fixture.close();
    }
}

async function childrenOf(session, nodeId) {
    const result = await session.browse(nodeId);
    return new Map(result.references.map((r) => [r.browseName.name, r.nodeId.toString()]));
}

function monitor(subscription, nodeId, samplingInterval) {
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId, attributeId: AttributeIds.Value },
        { samplingInterval, queueSize: 10, discardOldest: true },
        TimestampsToReturn.Both,
    );
    item.values = [];
    item.on("changed", (dataValue) => item.values.push(dataValue));
    return item;
}

function subscriptionOf(session) {
    return ClientSubscription.create(session, {
        requestedPublishingInterval: 50,
        requestedLifetimeCount: 100,
        requestedMaxKeepAliveCount: 10,
        publishingEnabled: true,
    });
}

const requestsOf = (feed, op) => feed.requests.filter((r) => r.op === op);

test("the browse tree becomes folders and variables with their types and access levels", async () => {
    await withGateway(serverFeed(), async ({ session, id }) => {
        const objects = await childrenOf(session, "ObjectsFolder");
        assert.equal(objects.get("Line2"), id("Line2"));
        const line2 = await childrenOf(session, id("Line2"));
        assert.equal(line2.get("Tank"), id("Line2.Tank"), "a branch without an item ID is named by its path");
        assert.equal(line2.get("Mode"), id("Line2.Mode"));
        const tank = await childrenOf(session, id("Line2.Tank"));
        assert.deepEqual([...tank.keys()].sort(), ["Door", "Level", "Recipe"]);

        const attributes = [AttributeIds.DisplayName, AttributeIds.DataType, AttributeIds.ValueRank, AttributeIds.AccessLevel];
        const expected = [
            ["Line2.Tank.Level", DataType.Float, -1, AccessLevelFlag.CurrentRead | AccessLevelFlag.CurrentWrite],
            ["Line2.Tank.Door", DataType.Boolean, -1, AccessLevelFlag.CurrentRead],
            ["Line2.Tank.Recipe", DataType.Int16, 1, AccessLevelFlag.CurrentRead | AccessLevelFlag.CurrentWrite],
        ];
        for (const [itemId, dataType, valueRank, accessLevel] of expected) {
            const values = await session.read(attributes.map((attributeId) => ({ nodeId: id(itemId), attributeId })));
            assert.equal(values[0].value.value.text, itemId.split(".").pop());
            assert.equal(values[1].value.value.value, dataType, itemId);
            assert.equal(values[2].value.value, valueRank, itemId);
            assert.equal(values[3].value.value, accessLevel, itemId);
        }
    });
});

test("monitored items share one feed subscription per variable and rate, and carry the feed's values", async () => {
    const feed = serverFeed();
    await withGateway(feed, async ({ session, id }) => {
        const subscription = subscriptionOf(session);
        const fast = [monitor(subscription, id("Line2.Tank.Level"), 100), monitor(subscription, id("Line2.Tank.Level"), 100)];
        const slow = monitor(subscription, id("Line2.Tank.Level"), 500);
        await waitUntil(() => requestsOf(feed, "subscribe").length === 2, { what: "two feed subscriptions" });
        const subscribes = requestsOf(feed, "subscribe");
        assert.deepEqual(subscribes.map((r) => [r.rate, r.items.map((i) => i.itemId)]).sort(), [
            [100, ["Line2.Tank.Level"]],
            [500, ["Line2.Tank.Level"]],
        ]);
        const fastKey = subscribes.find((r) => r.rate === 100).items[0].key;

        const time = Date.UTC(2025, 0, 2, 3, 4, 5, 6) + 0.5;
        feed.emitData([[fastKey, 42.5, "VT_R4", GOOD, time]]);
        const good = await waitUntil(() => fast[0].values.find((v) => v.value.value === 42.5), { what: "the value" });
        assert.equal(good.statusCode, StatusCodes.Good);
        assert.equal(good.value.dataType, DataType.Float);
        assert.equal(good.sourceTimestamp.getTime(), Math.floor(time));
        assert.equal(good.sourcePicoseconds, 500e6);
        feed.emitData([[fastKey, null, "VT_EMPTY", 0x18, time + 1000]]);
        const bad = await waitUntil(() => fast[1].values.find((v) => v.statusCode === StatusCodes.BadCommunicationError), {
            what: "the bad quality",
        });
        assert.equal(bad.value.value, null);

        await fast[0].terminate();
        await new Promise((resolve) => setImmediate(resolve));
        assert.equal(requestsOf(feed, "unsubscribe").length, 0, "the other monitored item still uses the subscription");
        await fast[1].terminate();
        await waitUntil(() => requestsOf(feed, "unsubscribe").length === 1, { what: "the unsubscribe" });
        assert.deepEqual(requestsOf(feed, "unsubscribe")[0].keys, [fastKey]);
        await slow.terminate();
        await subscription.terminate();
        assert.ok(
            feed.requests.every((r) => r.op !== "subscribe" || r.items.every((i) => i.itemId === "Line2.Tank.Level")),
            "nothing is subscribed for variables nobody monitors",
        );
    });
});

test("a monitored item whose sampling interval changes moves to the feed subscription of its new rate", async () => {
    const feed = serverFeed();
    await withGateway(feed, async ({ session, id }) => {
        const subscription = subscriptionOf(session);
        const items = [100, 100].map((rate) => monitor(subscription, id("Line2.Tank.Level"), rate));
        await Promise.all(items.map((item) => once(item, "initialized"))); // modifiable once created
        const keyAt = (rate) => requestsOf(feed, "subscribe").find((r) => r.rate === rate)?.items[0].key;
        await waitUntil(() => keyAt(100), { what: "the 100 ms subscription" });
        const fastKey = keyAt(100);

        await items[0].modify({ samplingInterval: 100, queueSize: 5 });
        await items[0].modify({ samplingInterval: 500, queueSize: 10 });
        await waitUntil(() => keyAt(500), { what: "the 500 ms subscription" });
        await new Promise((resolve) => setImmediate(resolve));
        assert.equal(requestsOf(feed, "unsubscribe").length, 0, "the other monitored item stays at 100 ms");

        await items[1].modify({ samplingInterval: 500, queueSize: 10 });
        await waitUntil(() => requestsOf(feed, "unsubscribe").length === 1, { what: "the 100 ms one released" });
        assert.deepEqual(requestsOf(feed, "unsubscribe")[0].keys, [fastKey]);
        assert.deepEqual(requestsOf(feed, "subscribe").map((r) => r.rate), [100, 500], "both share the 500 ms one");

        feed.emitData([[keyAt(500), 8.5, "VT_R4", GOOD, Date.now()]]);
        await waitUntil(() => items.every((item) => item.values.some((v) => v.value.value === 8.5)), {
            what: "the value at the new rate",
        });
        await subscription.terminate();
        await waitUntil(() => requestsOf(feed, "unsubscribe").length === 2, { what: "the 500 ms one released" });
        assert.deepEqual(requestsOf(feed, "unsubscribe")[1].keys, [keyAt(500)]);
    });
});

test("reads: MaxAge 0 reads the device, another the cache, unless a subscription keeps the slot fresh", async () => {
    // Each source answers its own value.
    const values = {
        "Line2.Tank.Door": (source) => ({ value: source === "device", type: "VT_BOOL" }),
        "Line2.Tank.Recipe": (source) => ({ value: source === "device" ? [1] : [2], type: "VT_ARRAY|VT_I2" }),
        "Line2.Tank.Level": (source) => ({ value: source === "device" ? 1.5 : 2.5, type: "VT_R4" }),
    };
    const unknown = { error: { hr: "0xC0040007", name: "OPC_E_UNKNOWNITEMID", text: "gone" } };
    const feed = serverFeed(TREE, {
        read: ({ source, items }) => ({
            values: items.map((itemId) =>
                values[itemId] ? { ...values[itemId](source), quality: GOOD, time: 1.7e12, error: null } : unknown,
            ),
        }),
    });
    await withGateway(feed, async ({ session, id }) => {
        const read = (itemId, maxAge) => session.read({ nodeId: id(itemId), attributeId: AttributeIds.Value }, maxAge);
        assert.equal((await read("Line2.Tank.Door", 0)).value.value, true);
        assert.equal((await read("Line2.Tank.Door", 60000)).value.value, true, "fresh enough from the last read");
        assert.deepEqual(requestsOf(feed, "read").map((r) => [r.source, r.items]), [["device", ["Line2.Tank.Door"]]]);
        assert.deepEqual([...(await read("Line2.Tank.Recipe", 60000)).value.value], [2]);
        assert.equal(requestsOf(feed, "read").at(-1).source, "cache");
        assert.equal((await read("Line2.Mode", 0)).statusCode, StatusCodes.BadNodeIdUnknown);

        const subscription = subscriptionOf(session);
        const level = monitor(subscription, id("Line2.Tank.Level"), 100);
        await waitUntil(() => requestsOf(feed, "subscribe").length === 1, { what: "the subscription" });
        feed.emitData([[requestsOf(feed, "subscribe")[0].items[0].key, 3.25, "VT_R4", GOOD, Date.now()]]);
        await waitUntil(() => level.values.some((v) => v.value.value === 3.25), { what: "the value" });
        const readsBefore = requestsOf(feed, "read").length;
        assert.equal((await read("Line2.Tank.Level", 1000)).value.value, 3.25);
        assert.equal(requestsOf(feed, "read").length, readsBefore, "the 100 ms subscription is fresh enough");
        assert.equal((await read("Line2.Tank.Level", 0)).value.value, 1.5);
        assert.equal(requestsOf(feed, "read").at(-1).source, "device");
        await subscription.terminate();
    });
});

test("writes reach the feed in the item's canonical type; refusals become StatusCodes", async () => {
    const overflow = { hr: "0x8002000A", name: "DISP_E_OVERFLOW", text: "out of range" };
    const feed = serverFeed(TREE, {
        write: ({ items }) => ({ errors: items.map((i) => (i.value.length > 4 || i.value > 1000 ? overflow : null)) }),
    });
    await withGateway(feed, async ({ session, id }) => {
        const write = (itemId, dataType, value) =>
            session.write({ nodeId: id(itemId), attributeId: AttributeIds.Value, value: { value: { dataType, value } } });
        assert.equal(await write("Line2.Tank.Level", DataType.Float, 2.5), StatusCodes.Good);
        assert.equal(await write("Line2.Tank.Recipe", DataType.Int16, [1, 2, 3]), StatusCodes.Good);
        assert.deepEqual(requestsOf(feed, "write").map((r) => r.items[0]), [
            { itemId: "Line2.Tank.Level", value: 2.5, type: "VT_R4" },
            { itemId: "Line2.Tank.Recipe", value: [1, 2, 3], type: "VT_ARRAY|VT_I2" },
        ]);
        assert.equal(await write("Line2.Tank.Level", DataType.Float, 5000), StatusCodes.BadOutOfRange);
        const writes = requestsOf(feed, "write").length;
        assert.equal(await write("Line2.Tank.Door", DataType.Boolean, true), StatusCodes.BadNotWritable);
        assert.equal(await write("Line2.Tank.Level", DataType.String, "high"), StatusCodes.BadTypeMismatch);
        assert.equal(requestsOf(feed, "write").length, writes, "refused before reaching the feed");
    });

    const gone = new FeedError({ hr: "0x800706BA", name: "RPC_S_SERVER_UNAVAILABLE", text: "the feed ended" });
    const ending = serverFeed(TREE, { write: () => { throw gone; } });
    await withGateway(ending, async ({ session, id }) => {
        const status = await session.write({
            nodeId: id("Line2.Mode"),
            attributeId: AttributeIds.Value,
            value: { value: { dataType: DataType.Int16, value: 1 } },
        });
        assert.equal(status, StatusCodes.BadServerNotConnected);
    });
});

test("a write of an index range writes the device's array with those elements replaced", async () => {
    const RECIPE = "Line2.Tank.Recipe";
    let memory;
    let deviceQuality;
    const feed = serverFeed(TREE, {
        // The device's array when asked, answered slowly enough that a second write comes meanwhile.
        read: async ({ items }) => {
            const value = [...memory];
            await new Promise((resolve) => setTimeout(resolve, 50));
            const answer = { value, type: "VT_ARRAY|VT_I2", quality: deviceQuality, time: Date.now() };
            return { values: items.map(() => answer) };
        },
        write: ({ items }) => {
            for (const item of items) if (item.itemId === RECIPE) memory = [...item.value];
            return { errors: items.map(() => null) };
        },
    });
    const before = [1, 2, 3, 4, 5, 6, 7, 8];
    const { Good, BadIndexRangeNoData, BadIndexRangeInvalid, BadCommunicationError, BadDataUnavailable } = StatusCodes;
    const cases = [
        { what: "one element", range: "2", value: [30], status: Good, after: [1, 2, 30, 4, 5, 6, 7, 8] },
        { what: "a slice", range: "6:7", value: [70, 80], status: Good, after: [1, 2, 3, 4, 5, 6, 70, 80] },
        { what: "past the end", range: "8", value: [9], status: BadIndexRangeNoData },
        { what: "fewer values than the range", range: "0:2", value: [9], status: BadIndexRangeInvalid },
        { what: "an unreadable array", range: "0", value: [9], quality: 0x18, status: BadCommunicationError },
        { what: "an uncertain array", range: "0", value: [9], quality: 0x54, status: BadDataUnavailable },
        {
            what: "a scalar",
            itemId: "Line2.Tank.Level",
            range: "0",
            dataType: DataType.Float,
            value: 9,
            status: StatusCodes.BadWriteNotSupported,
        },
    ];
    await withGateway(feed, async ({ session, id }) => {
        const write = (itemId, indexRange, dataType, value) =>
            session.write({
                nodeId: id(itemId),
                attributeId: AttributeIds.Value,
                indexRange,
                value: { value: { dataType, value } },
            });
        for (const c of cases) {
            memory = [...before];
            deviceQuality = c.quality ?? GOOD;
            const writes = requestsOf(feed, "write").length;
            const status = await write(c.itemId ?? RECIPE, c.range, c.dataType ?? DataType.Int16, c.value);
            assert.equal(status, c.status, c.what);
            if (c.after) {
                const [written] = requestsOf(feed, "write").at(-1).items;
                assert.deepEqual(written, { itemId: RECIPE, value: c.after, type: "VT_ARRAY|VT_I2" }, c.what);
                const { value } = await session.read({ nodeId: id(RECIPE), attributeId: AttributeIds.Value }, 60000);
                assert.deepEqual([...value.value], c.after, `${c.what}: read back whole`);
            } else {
                assert.equal(requestsOf(feed, "write").length, writes, `${c.what}: nothing written`);
            }
        }

        memory = [...before];
        deviceQuality = GOOD;
        const statuses = await Promise.all([
            write(RECIPE, "0", DataType.Int16, [10]),
            write(RECIPE, "1", DataType.Int16, [20]),
        ]);
        assert.deepEqual(statuses, [Good, Good]);
        assert.deepEqual(memory, [10, 20, 3, 4, 5, 6, 7, 8], "two writes at once each keep the other's element");
    });
});

test("after the server was lost a new feed browses, the address space follows and monitored items subscribe again", async () => {
    const first = serverFeed();
    const changed = structuredClone(TREE);
    const tank = changed.branches[0].branches[0];
    tank.leaves = tank.leaves.filter((l) => l.name !== "Door");
    tank.leaves.push(leaf("Pump", "Line2.Tank.Pump", "VT_BOOL", 3));
    const second = serverFeed(changed);
    await withGateway([first, second], async ({ session, id }) => {
        const subscription = subscriptionOf(session);
        const level = monitor(subscription, id("Line2.Tank.Level"), 100);
        await waitUntil(() => requestsOf(first, "subscribe").length === 1, { what: "the first subscription" });
        first.emitData([[requestsOf(first, "subscribe")[0].items[0].key, 1, "VT_R4", GOOD, Date.now()]]);
        await waitUntil(() => level.values.some((v) => v.value.value === 1), { what: "the first value" });

        first.emit("serverLost", new FeedError({ hr: "0x800706BA", name: "RPC_S_SERVER_UNAVAILABLE", text: "gone" }));
        await waitUntil(() => level.values.some((v) => v.statusCode === StatusCodes.BadServerNotConnected), {
            what: "the lost server's status",
        });
        await waitUntil(() => requestsOf(second, "subscribe").length === 1, { what: "the new feed's subscription" });
        const again = requestsOf(second, "subscribe")[0];
        assert.deepEqual([again.rate, again.items.map((i) => i.itemId)], [100, ["Line2.Tank.Level"]]);
        second.emitData([[again.items[0].key, 2, "VT_R4", GOOD, Date.now()]]);
        await waitUntil(() => level.values.some((v) => v.value.value === 2), { what: "the value through the new feed" });

        const children = await childrenOf(session, id("Line2.Tank"));
        assert.deepEqual([...children.keys()].sort(), ["Level", "Pump", "Recipe"]);
        await subscription.terminate();
    });
});
