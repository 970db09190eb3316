"use strict";
// The Feed's reading of the feed program's data lines, on streams of the test's own.
const test = require("node:test");
const assert = require("node:assert/strict");
const { EventEmitter, once } = require("node:events");
const { PassThrough } = require("node:stream");
const { Feed } = require("../src/feed");

function feedOnStreams() {
    const child = Object.assign(new EventEmitter(), { stdin: new PassThrough(), stdout: new PassThrough(), stderr: new PassThrough() });
    return { feed: new Feed(child), child };
}

async function nextData(feed, child, line) {
    const data = once(feed, "data");
    child.stdout.write(`${line}\n`);
    return (await data)[0];
}

test("data lines become [key, value, type, quality, time, error] with each key's last type", async () => {
    const { feed, child } = feedOnStreams();
    const gone = { hr: "0xC0040007", name: "OPC_E_UNKNOWNITEMID", text: "gone" };
    assert.deepEqual(
        await nextData(
            feed,
            child,
            JSON.stringify({
                event: "data",
                time: 1704067200001,
                items: [17, 2.5, 192, 5000, 18, -3, 64, -20000, 19, null, 0, null],
                types: [17, "VT_R4", 18, "VT_I2", 19, "VT_EMPTY"],
                errors: [19, gone],
            }),
        ),
        [
            [17, 2.5, "VT_R4", 192, 1704067200001.5],
            [18, -3, "VT_I2", 64, 1704067199999],
            [19, null, "VT_EMPTY", 0, null, gone],
        ],
    );
    // A type not repeated is the key's last one.
    assert.deepEqual(await nextData(feed, child, '{"event":"data","time":5,"items":[17,3,192,0]}'), [[17, 3, "VT_R4", 192, 5]]);

    // Once a key is unsubscribed its type is forgotten.
    const unsubscribed = feed.request("unsubscribe", { keys: [17] });
    const [request] = await once(child.stdin, "data");
    child.stdout.write(`{"id":${JSON.parse(request).id},"ok":true}\n`);
    await unsubscribed;
    assert.deepEqual(await nextData(feed, child, '{"event":"data","time":5,"items":[17,4,192,0,18,5,192,0]}'), [
        [17, 4, undefined, 192, 5],
        [18, 5, "VT_I2", 192, 5],
    ]);
});
