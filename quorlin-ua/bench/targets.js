"use strict";
// The two servers a run measures, each as processes of its own: the gateway in front of a whole
// Quorlin system (simulator, bus, server, feed) and the bare node-opcua server. Each resolves
// once UA clients may connect, names the processes to measure, and ends them in stop().
const { spawn } = require("node:child_process");
const path = require("node:path");
const readline = require("node:readline");
const { QuorlinEnv } = require("../test/support/quorlin_env");
const { freePort } = require("../test/support/ua_fixture");
const { NAMESPACE_URI } = require("../src/gateway");
const { writeBenchConfiguration, benchItemIds } = require("./bench_configuration");
const { childPids } = require("./process_usage");

const PACKAGE_DIR = path.resolve(__dirname, "..");
const START_TIMEOUT_MS = 120000;
const KEPT_LINES = 20;
const FEED_VALUES_LINE = /^values from the feed: (\d+)$/;

// Both servers run with the heap setting of bin/quorlin-ua.js's first line, as installed; and with
// QUORLIN_BENCH_NODE_ARGS, node options such as "--cpu-prof --cpu-prof-dir=DIR" (NODE_OPTIONS
// refuses the profiler's).
const SHIPPED_NODE_ARGS = ["--max-semi-space-size=32"];
function nodeArgs() {
    return [...SHIPPED_NODE_ARGS, ...(process.env.QUORLIN_BENCH_NODE_ARGS ?? "").split(" ").filter(Boolean)];
}

// Starts a node program and waits for the line that says it serves; keeps its last lines of
// diagnostics for the report. feedValues() asks the program how many values its feed brought.
function startServing(args, { env, servingLine, nodeOptions = [] }) {
    const child = spawn(process.execPath, [...nodeArgs(), ...nodeOptions, ...args], { cwd: PACKAGE_DIR, env, stdio: ["ignore", "pipe", "pipe"] });
    const diagnostics = [];
    const countWaiters = [];
    const feedValues = () =>
        new Promise((resolve) => {
            countWaiters.push(resolve);
            child.kill("SIGUSR2");
        });
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${args[0]} did not start: ${diagnostics.join("\n")}`)), START_TIMEOUT_MS);
        const onLine = (line) => {
            const count = FEED_VALUES_LINE.exec(line)?.[1];
            if (count !== undefined && countWaiters.length) {
                countWaiters.shift()(Number(count));
                return;
            }
            const url = servingLine.exec(line)?.[1];
            if (url) {
                clearTimeout(timer);
                resolve({ child, url, diagnostics, feedValues });
                return;
            }
            diagnostics.push(line);
            if (diagnostics.length > KEPT_LINES) diagnostics.shift();
        };
        readline.createInterface({ input: child.stdout }).on("line", onLine);
        readline.createInterface({ input: child.stderr }).on("line", onLine);
        child.once("exit", (code) => {
            clearTimeout(timer);
            reject(new Error(`${args[0]} ended (${code}) before it served: ${diagnostics.join("\n")}`));
        });
    });
}

function endChild(child) {
    if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
    return ended.finally(() => clearTimeout(timer));
}

// The server's groups are granted the interval itself, however fast it is.
function rateSettings(interval) {
    return `"MinUpdateRate"=dword:${interval.toString(16).padStart(8, "0")}`;
}

async function startGateway({ items, interval, dir }) {
    const configuration = writeBenchConfiguration(dir, items);
    const env = await QuorlinEnv.start({ configuration, settings: rateSettings(interval) });
    try {
        const port = await freePort();
        const args = ["bin/quorlin-ua.js", "--bus", env.bus, "--feed", env.feedPath, "--port", String(port)];
        args.push("--host", "127.0.0.1", "--security", "none", "--pki", path.join(dir, "gateway-pki"));
        const { child, url, diagnostics, feedValues } = await startServing(args, {
            env: env.processEnv,
            servingLine: /serving (\S+)/,
            nodeOptions: ["--require", path.join(__dirname, "feed_count.js")],
        });
        return {
            name: "gateway",
            description: "quorlin-ua before a Quorlin server whose items follow a simulated ramp",
            feedValues,
            endpointUrl: url,
            namespaceUri: NAMESPACE_URI,
            itemIds: benchItemIds(items),
            diagnostics,
            // asked when the measurement starts: the gateway may have had to start a new feed
            processes: async () => {
                const [feed] = childPids(child.pid);
                const server = await env.serverPid();
                return Object.fromEntries(Object.entries({ gateway: child.pid, feed, server }).filter(([, pid]) => pid));
            },
            stop: async () => {
                await endChild(child);
                await env.close();
            },
        };
    } catch (err) {
        await env.close();
        throw err;
    }
}

async function startBareServer({ items, interval, dir }) {
    const port = await freePort();
    const args = ["bench/bare_server.js", "--items", String(items), "--interval", String(interval)];
    args.push("--port", String(port), "--pki", path.join(dir, "bare-pki"));
    const { child, url, diagnostics, feedValues } = await startServing(args, { env: process.env, servingLine: /^serving (\S+)/ });
    return {
        name: "bare server",
        description:
            "node-opcua alone: as many Float variables with their own permissions, bound through the" +
            " gateway's slot and DataValue code, all set from memory at every interval",
        feedValues,
        endpointUrl: url,
        namespaceUri: NAMESPACE_URI,
        itemIds: benchItemIds(items),
        diagnostics,
        processes: async () => ({ "bare server": child.pid }),
        stop: () => endChild(child),
    };
}

module.exports = { startGateway, startBareServer };
