"use strict";
// The gateway's only way to the Quorlin server: the quorlin-ua-feed process, spoken to in JSON
// lines (requests on its stdin, replies and events on its stdout, diagnostics on its stderr;
// tools/quorlin-ua-feed/PROTOCOL.md).
const { spawn } = require("node:child_process");
const { EventEmitter } = require("node:events");
const readline = require("node:readline");

class FeedError extends Error {
    constructor({ hr, name, text }) {
        super(`${text} (${name ? `${name} ` : ""}${hr})`);
        this.hr = hr;
        this.hrName = name;
        this.text = text;
    }
}

// What pending and later requests fail with once the process has gone.
function endedError(code, signal, lastDiagnostic) {
    const how = signal ? `was killed by ${signal}` : `ended with status ${code}`;
    const text = `quorlin-ua-feed ${how}${lastDiagnostic ? `: ${lastDiagnostic}` : ""}`;
    return new FeedError({ hr: "0x800706BA", name: "RPC_S_SERVER_UNAVAILABLE", text });
}

class Feed extends EventEmitter {
    constructor(child) {
        super();
        this.child = child;
        this.nextId = 1;
        this.pending = new Map();
        this.ended = null;
        this.lastDiagnostic = "";
        this.types = new Map(); // key -> the type name of its last data element
        this.exited = new Promise((resolve) => child.once("close", resolve));
        child.stdin.on("error", () => {}); // a broken pipe shows as the exit that follows
        readline.createInterface({ input: child.stdout }).on("line", (line) => this.onLine(line));
        readline.createInterface({ input: child.stderr }).on("line", (line) => {
            this.lastDiagnostic = line;
            this.emit("diagnostic", line);
        });
        child.once("close", (code, signal) => this.onClose(code, signal));
    }

    // Spawns the feed; resolves once the process runs, rejects when it cannot be started.
    static start({ feedPath, bus }) {
        const args = bus ? ["--bus", bus] : [];
        const child = spawn(feedPath, args, { stdio: ["pipe", "pipe", "pipe"] });
        return new Promise((resolve, reject) => {
            child.once("error", (err) => reject(new Error(`cannot start ${feedPath}: ${err.message}`)));
            child.once("spawn", () => resolve(new Feed(child)));
        });
    }

    request(op, fields = {}) {
        if (this.ended) return Promise.reject(this.ended);
        const id = this.nextId++;
        const reply = new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject });
            this.child.stdin.write(`${JSON.stringify({ ...fields, id, op })}\n`);
        });
        if (op !== "unsubscribe") return reply;
        // No data of these keys follows the reply.
        return reply.then((message) => {
            for (const key of fields.keys ?? []) this.types.delete(key);
            return message;
        });
    }

    async close() {
        if (!this.ended) this.child.stdin.end();
        const timer = setTimeout(() => this.child.kill("SIGTERM"), 5000);
        await this.exited;
        clearTimeout(timer);
    }

    onLine(line) {
        let message;
        try {
            message = JSON.parse(line);
        } catch {
            this.emit("diagnostic", `not JSON from the feed: ${line}`);
            return;
        }
        if (message.event) {
            this.onEvent(message);
            return;
        }
        const waiter = this.pending.get(message.id);
        if (!waiter) return;
        this.pending.delete(message.id);
        if (message.ok) waiter.resolve(message);
        else waiter.reject(new FeedError(message.error || { hr: "0x80004005", name: "E_FAIL", text: "no error" }));
    }

    onEvent(message) {
        switch (message.event) {
            case "data":
                this.emit("data", this.dataItems(message));
                break;
            case "ae":
                this.emit("ae", message);
                break;
            case "serverLost":
                this.emit("serverLost", new FeedError(message.error));
                break;
            default:
                this.emit("diagnostic", `unknown event from the feed: ${message.event}`);
        }
    }

    // The elements of a data line as [key, value, type, quality, time, error?], time in ms
    // since 1970: the line has four positions per element with times in 100 ns ticks from its
    // base, and types and errors only for the elements that have news of them.
    dataItems({ time: base, items, types, errors }) {
        for (let i = 0; types && i < types.length; i += 2) this.types.set(types[i], types[i + 1]);
        const errorOf = new Map();
        for (let i = 0; errors && i < errors.length; i += 2) errorOf.set(errors[i], errors[i + 1]);
        const decoded = new Array(items.length >> 2);
        for (let i = 0, j = 0; j < decoded.length; i += 4, j++) {
            const key = items[i];
            const ticks = items[i + 3];
            const item = [key, items[i + 1], this.types.get(key), items[i + 2], ticks === null ? null : base + ticks / 1e4];
            if (errorOf.has(key)) item.push(errorOf.get(key));
            decoded[j] = item;
        }
        return decoded;
    }

    onClose(code, signal) {
        this.ended = endedError(code, signal, this.lastDiagnostic);
        for (const { reject } of this.pending.values()) reject(this.ended);
        this.pending.clear();
        this.emit("exit", code);
    }
}

module.exports = { Feed, FeedError };
