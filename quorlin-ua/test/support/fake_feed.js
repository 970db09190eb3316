"use strict";
// A feed without a server: each op answers through a handler of the test's, and the test emits
// data and alarm events itself.
const { EventEmitter } = require("node:events");
const { FeedError } = require("../../src/feed");

class FakeFeed extends EventEmitter {
    constructor(handlers = {}) {
        super();
        this.handlers = handlers;
        this.requests = [];
    }

    async request(op, fields = {}) {
        this.requests.push({ op, ...fields });
        const handler = this.handlers[op];
        if (!handler) throw new FeedError({ hr: "0x80004001", name: "E_NOTIMPL", text: `no handler for ${op}` });
        return { ok: true, ...(await handler(fields)) };
    }

    emitData(items) {
        this.emit("data", items);
    }

    emitAe(message) {
        this.emit("ae", { refresh: false, lastRefresh: false, ...message });
    }

    async close() {
        this.emit("exit", 0);
    }
}

module.exports = { FakeFeed };
