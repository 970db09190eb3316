"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const path = require("node:path");
const { parseOptions, OptionError } = require("../src/options");

test("defaults: loopback port 4840, feed from QUORLIN_UA_FEED or PATH", () => {
    const options = parseOptions([], {});
    assert.deepEqual(
        { host: options.host, port: options.port, feed: options.feed, security: options.security },
        { host: "127.0.0.1", port: 4840, feed: "quorlin-ua-feed", security: null },
    );
    assert.equal(options.allowAnonymous, false);
    assert.equal(parseOptions([], { QUORLIN_UA_FEED: "/opt/feed" }).feed, "/opt/feed");
});

test("every option lands in the options object, in both spellings", () => {
    const options = parseOptions(
        ["--bus", "system", "--port=4841", "--host", "0.0.0.0", "--pki", "/p", "--users=/u", "--allow-anonymous",
            "--security", "sign,encrypt,sign", "--feed", "/f"],
        {},
    );
    assert.deepEqual(
        [options.bus, options.port, options.host, options.pki, options.users, options.allowAnonymous, options.security, options.feed],
        ["system", 4841, "0.0.0.0", "/p", "/u", true, ["sign", "encrypt"], "/f"],
    );
    const adding = parseOptions(["--users", "/u", "--add-user", "alice", "--role", "operator"], {});
    assert.deepEqual([adding.addUser, adding.role], ["alice", "operator"]);
    assert.equal(parseOptions(["--help", "--role", "observer"], {}).help, true);
});

test("bad options are refused with a message naming them", () => {
    const cases = [
        [["--port", "0"], /--port/],
        [["--port", "70000"], /--port/],
        [["--port", "48x"], /--port/],
        [["--port"], /--port needs a value/],
        [["--host", ""], /--host needs a value/],
        [["--security", "none,fast"], /--security.*"none,fast"/],
        [["--security", ""], /--security/],
        [["--verbose"], /unknown option "--verbose"/],
        [["--allow-anonymous=yes"], /unknown option/],
        [["--add-user", "bob"], /--add-user needs --users FILE and --role/],
        [["--users", "/u", "--add-user", "bob", "--role", "admin"], /--role wants observer or operator/],
        [["--role", "observer"], /--role goes with --add-user/],
    ];
    for (const [argv, message] of cases) {
        assert.throws(() => parseOptions(argv, {}), (err) => err instanceof OptionError && message.test(err.message), argv.join(" "));
    }
});

test("the program answers a bad option with one line on stderr and status 2", async () => {
    const program = path.join(__dirname, "../bin/quorlin-ua.js");
    const outcome = await new Promise((resolve) => {
        execFile(process.execPath, [program, "--port", "none"], (err, stdout, stderr) => resolve({ err, stdout, stderr }));
    });
    assert.equal(outcome.err.code, 2);
    assert.equal(outcome.stdout, "");
    assert.match(outcome.stderr, /^quorlin-ua: --port wants a number from 1 to 65535, not "none"\n$/);
});
