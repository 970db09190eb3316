"use strict";
// The benchmark programs' command lines: --items N, --interval MS, --seconds S (and, for the
// bare server, --port P and --pki DIR). A bad option throws with the line to print.
const NUMBERS = new Set(["--items", "--interval", "--seconds", "--port"]);
const TEXTS = new Set(["--pki"]);

function parseBenchArgs(argv) {
    const args = { items: null, interval: 50, seconds: 20, port: 0, pki: null };
    for (let i = 0; i < argv.length; i++) {
        const name = argv[i];
        const value = argv[++i];
        if (value === undefined) throw new Error(`${name} needs a value`);
        if (NUMBERS.has(name)) {
            const number = Number(value);
            if (!Number.isInteger(number) || number < 1) throw new Error(`${name} wants a whole number above 0, not "${value}"`);
            args[name.slice(2)] = number;
        } else if (TEXTS.has(name)) {
            args[name.slice(2)] = value;
        } else {
            throw new Error(`unknown option "${name}"`);
        }
    }
    return args;
}

module.exports = { parseBenchArgs };
