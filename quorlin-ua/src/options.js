"use strict";
// The command line of quorlin-ua as one options object; a bad option throws an OptionError
// whose message is the one line to print.
const fs = require("node:fs");
const path = require("node:path");

const USAGE = `Usage: quorlin-ua [OPTIONS]
       quorlin-ua --users FILE --add-user NAME --role observer|operator   (password on stdin)

The OPC UA gateway of the Quorlin OPC server: the server's items and alarms for OPC UA clients.

  --bus ADDRESS        the Quorlin server's bus: session, system or an address (default:
                       QUORLIN_BUS, else the session bus)
  --port N             TCP port (default 4840)
  --host HOST          address to listen on (default 127.0.0.1)
  --pki DIR            certificates: the server's own, trusted and rejected clients
                       (default: $STATE_DIRECTORY/ua-pki, else /var/lib/quorlin/ua-pki)
  --users FILE         user names, roles and salted password hashes
  --allow-anonymous    anonymous sessions on a host other than loopback
  --security LIST      endpoints to offer, of none,sign,encrypt (default: sign,encrypt;
                       on loopback also none)
  --add-user NAME      add or replace a user in --users FILE, reading the password from stdin
  --role ROLE          the new user's role: observer (browse, read, subscribe) or operator
                       (also write and acknowledge)
  --feed PATH          the quorlin-ua-feed program (default: QUORLIN_UA_FEED, else the
                       one installed beside the gateway, else quorlin-ua-feed on PATH)
  --help               show this text
`;

class OptionError extends Error {}

// An installed gateway has its feed beside it; a source tree's is found on the PATH.
function defaultFeed() {
    const beside = path.join(__dirname, "..", "quorlin-ua-feed");
    return fs.existsSync(beside) ? beside : "quorlin-ua-feed";
}

const SECURITY_MODES = new Set(["none", "sign", "encrypt"]);
const ROLES = new Set(["observer", "operator"]);

const VALUE_OPTIONS = {
    "--bus": (o, v) => (o.bus = v),
    "--port": (o, v) => (o.port = portOf(v)),
    "--host": (o, v) => (o.host = v),
    "--pki": (o, v) => (o.pki = v),
    "--users": (o, v) => (o.users = v),
    "--security": (o, v) => (o.security = securityOf(v)),
    "--add-user": (o, v) => (o.addUser = v),
    "--role": (o, v) => (o.role = roleOf(v)),
    "--feed": (o, v) => (o.feed = v),
};

const SWITCHES = {
    "--allow-anonymous": (o) => (o.allowAnonymous = true),
    "--help": (o) => (o.help = true),
};

function portOf(text) {
    const port = Number(text);
    if (!/^\d+$/.test(text) || port < 1 || port > 65535) {
        throw new OptionError(`--port wants a number from 1 to 65535, not "${text}"`);
    }
    return port;
}

function securityOf(text) {
    const modes = text.split(",").map((m) => m.trim());
    const unknown = modes.filter((m) => !SECURITY_MODES.has(m));
    if (unknown.length || !text) {
        throw new OptionError(`--security wants a list of none, sign and encrypt, not "${text}"`);
    }
    return [...new Set(modes)];
}

function roleOf(text) {
    if (!ROLES.has(text)) throw new OptionError(`--role wants observer or operator, not "${text}"`);
    return text;
}

function nonEmpty(name, value) {
    if (value === undefined) throw new OptionError(`${name} needs a value`);
    if (value === "") throw new OptionError(`${name} needs a value, not an empty one`);
    return value;
}

function checkCombination(options) {
    if (options.addUser !== null && (!options.users || !options.role)) {
        throw new OptionError("--add-user needs --users FILE and --role observer|operator");
    }
    if (options.role !== null && options.addUser === null) throw new OptionError("--role goes with --add-user");
}

function parseOptions(argv, env = process.env) {
    const options = {
        help: false,
        bus: null,
        port: 4840,
        host: "127.0.0.1",
        pki: null,
        users: null,
        allowAnonymous: false,
        security: null,
        addUser: null,
        role: null,
        feed: env.QUORLIN_UA_FEED || defaultFeed(),
    };
    for (let i = 0; i < argv.length; i++) {
        const [name, inline] = argv[i].startsWith("--") && argv[i].includes("=") ? splitInline(argv[i]) : [argv[i]];
        if (SWITCHES[name] && inline === undefined) {
            SWITCHES[name](options);
        } else if (VALUE_OPTIONS[name]) {
            VALUE_OPTIONS[name](options, nonEmpty(name, inline ?? argv[++i]));
        } else {
            throw new OptionError(`unknown option "${argv[i]}" (see --help)`);
        }
    }
    if (!options.help) checkCombination(options);
    return options;
}

function splitInline(arg) {
    const at = arg.indexOf("=");
    return [arg.slice(0, at), arg.slice(at + 1)];
}

module.exports = { parseOptions, OptionError, USAGE };
