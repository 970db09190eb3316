#!/usr/bin/env node
"use strict";
// Throughput of the OPC UA gateway against a bare node-opcua server at the same load:
//   node bench/throughput.js [--items N] [--interval MS] [--seconds S]
// Without --items it measures 1,000 and 10,000 items. Programs come from QUORLIN_BUILD_DIR
// (default: build/default), which should be a release-like build. Beside each target's UA
// notifications it prints the values its feed brought: a shortfall there is the Quorlin server's
// (its groups sent fewer), one between the two is the UA side's. QUORLIN_BENCH_NODE_ARGS passes
// node options (a profiler, GC tracing) to both servers.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { missingPrograms, buildDir } = require("../test/support/quorlin_env");
const { parseBenchArgs } = require("./bench_args");
const { measure } = require("./measure");
const { loadReport } = require("./report");
const { startBareServer, startGateway } = require("./targets");

const DEFAULT_LOADS = [1000, 10000];

async function measureTarget(start, load, dir) {
    const target = await start({ ...load, dir });
    try {
        return await measure(target, { ...load, pki: dir });
    } catch (err) {
        err.message += target.diagnostics.length ? `\n${target.name} said:\n${target.diagnostics.join("\n")}` : "";
        throw err;
    } finally {
        await target.stop();
    }
}

async function measureLoad(load) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorlin-ua-bench-"));
    try {
        const results = [];
        for (const start of [startGateway, startBareServer]) results.push(await measureTarget(start, load, dir));
        return loadReport(load, results);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

async function main() {
    const { items, interval, seconds } = parseBenchArgs(process.argv.slice(2));
    const missing = missingPrograms();
    if (missing) throw new Error(missing);
    console.log(`Quorlin programs from ${buildDir()}; node ${process.version}, ${os.cpus().length} CPUs`);
    for (const count of items ? [items] : DEFAULT_LOADS) {
        console.log(await measureLoad({ items: count, interval, seconds }));
    }
}

main().then(
    () => process.exit(0),
    (err) => {
        console.error(`throughput: ${err.message}`);
        process.exit(1);
    },
);
