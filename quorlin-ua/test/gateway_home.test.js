"use strict";
// The gateway program and a UA client program in front of a whole system, with HOME pointed at an
// empty folder: node-opcua's default folders are under the home, and nothing may land there.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");
const { QuorlinEnv, missingPrograms } = require("./support/quorlin_env");
const { freePort } = require("./support/ua_fixture");

const GATEWAY = path.join(__dirname, "../bin/quorlin-ua.js");
const UA_READ = path.join(__dirname, "../scripts/ua-read.js");
const MODE = "Line2.Station.Mode"; // held by the server, 2 at start
const START_TIMEOUT_MS = 20000;

// Every file and folder below dir, as paths relative to it.
function contents(dir) {
    return fs.readdirSync(dir, { recursive: true }).sort();
}

// The gateway's endpoint, from its "serving" line, or a rejection with what it printed.
function endpointOf(gateway) {
    return new Promise((resolve, reject) => {
        let errors = "";
        const timer = setTimeout(() => reject(new Error(`the gateway did not start: ${errors}`)), START_TIMEOUT_MS);
        gateway.stderr.on("data", (chunk) => {
            errors += chunk;
            const serving = /quorlin-ua: serving (\S+)/.exec(errors);
            if (serving) {
                clearTimeout(timer);
                resolve(serving[1]);
            }
        });
        gateway.once("exit", (code) => {
            clearTimeout(timer);
            reject(new Error(`the gateway ended (${code}): ${errors}`));
        });
    });
}

test("the gateway and a UA client write nothing under the user's home", { skip: missingPrograms() ?? false }, async (t) => {
    const env = await QuorlinEnv.start();
    t.after(() => env.close());
    const home = path.join(env.dir, "home");
    const state = path.join(env.dir, "state");
    fs.mkdirSync(home);
    fs.mkdirSync(state);
    const childEnv = { ...env.processEnv, HOME: home, STATE_DIRECTORY: state };
    for (const name of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"]) delete childEnv[name];

    const port = await freePort();
    const gateway = spawn(process.execPath, [GATEWAY, "--bus", env.bus, "--port", String(port), "--feed", env.feedPath], {
        env: childEnv,
        stdio: ["ignore", "ignore", "pipe"],
    });
    const ended = new Promise((resolve) => gateway.once("exit", resolve));
    t.after(() => gateway.exitCode === null && gateway.signalCode === null && gateway.kill("SIGKILL"));
    const endpoint = await endpointOf(gateway);

    const { stdout } = await promisify(execFile)(process.execPath, [UA_READ, endpoint, MODE], { env: childEnv });
    assert.match(stdout, new RegExp(`^${MODE} = 2 \\(Int16\\) Good$`, "m"));
    gateway.kill("SIGTERM");
    assert.equal(await ended, 0);

    assert.deepEqual(contents(home), []);
    assert.ok(contents(state).includes(path.join("ua-pki", "server", "own", "certs", "certificate.pem")),
        "the server's certificate is in the state folder");
});
