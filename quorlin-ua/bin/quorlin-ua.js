#!/usr/bin/env -S node --max-semi-space-size=32
"use strict";
// quorlin-ua: the OPC UA gateway of the Quorlin OPC server. Its values live a sampling interval
// or two: a young generation of 32 MB semi-spaces lets them die young instead of being promoted
// and collected with the old ones (fewer full collections, memory flat under load).
const { parseOptions, OptionError, USAGE } = require("../src/options");

const EXIT_FAILURE = 1;
const EXIT_USAGE = 2;

function fail(message, status) {
    process.stderr.write(`quorlin-ua: ${message}\n`);
    process.exit(status);
}

async function serve(options) {
    const { Gateway } = require("../src/gateway");
    const gateway = new Gateway(options);
    await gateway.start();
    console.error(`quorlin-ua: serving ${gateway.endpointUrl()}`);
    const stop = () => gateway.stop().then(() => process.exit(0));
    process.once("SIGINT", stop);
    process.once("SIGTERM", stop);
}

async function main() {
    let options;
    try {
        options = parseOptions(process.argv.slice(2));
    } catch (err) {
        if (err instanceof OptionError) fail(err.message, EXIT_USAGE);
        throw err;
    }
    if (options.help) {
        process.stdout.write(USAGE);
        return;
    }
    if (options.addUser !== null) {
        const { runAddUser } = require("../src/security/add_user");
        await runAddUser(options, process.stdin);
        return;
    }
    await serve(options);
}

main().catch((err) => fail(err.message, EXIT_FAILURE));
