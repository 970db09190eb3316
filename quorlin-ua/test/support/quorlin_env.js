"use strict";
// A whole Quorlin system for the gateway's tests: the PLC simulator on two pseudo-terminals, a
// registry store in which the admin tool chooses the sample configuration, the server's
// registration and a private D-Bus daemon that starts the server on the first call. Every
// process it starts ends in close(). Programs come from QUORLIN_BUILD_DIR (default: the
// repository's build/default).
const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { promisify } = require("node:util");

const run = promisify(execFile);
const REPOSITORY = path.resolve(__dirname, "../../..");
const SAMPLE_CONFIGURATION = path.join(REPOSITORY, "examples/quorlin.txt");
const PRODUCT_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevane\\Quorlin DA and Quorlin AE";
const START_TIMEOUT_MS = 10000;

function buildDir() {
    return path.resolve(process.env.QUORLIN_BUILD_DIR || path.join(REPOSITORY, "build/default"));
}

function programs(dir = buildDir()) {
    return {
        plcsim: path.join(dir, "tools/quorlin-plcsim/quorlin-plcsim"),
        admin: path.join(dir, "admin/QuorlinWinCEAdmin"),
        server: path.join(dir, "server/BrevaneQuorlinRun"),
        quorlin: path.join(dir, "tools/quorlin/quorlin"),
        feed: path.join(dir, "tools/quorlin-ua-feed/quorlin-ua-feed"),
    };
}

// Why the system cannot be built here, or null: for the tests' skip reason.
function missingPrograms() {
    const missing = Object.values(programs()).filter((p) => !fs.existsSync(p));
    return missing.length ? `not built: ${missing.join(", ")} (set QUORLIN_BUILD_DIR)` : null;
}

// The first line a child prints, or a rejection with its stderr when it ends or takes too long.
function firstLine(child, what) {
    return new Promise((resolve, reject) => {
        let errors = "";
        child.stderr.on("data", (chunk) => (errors += chunk));
        const lines = readline.createInterface({ input: child.stdout });
        const timer = setTimeout(() => reject(new Error(`${what} did not start: ${errors}`)), START_TIMEOUT_MS);
        lines.once("line", (line) => {
            clearTimeout(timer);
            resolve(line.trim());
        });
        child.once("exit", (code) => {
            clearTimeout(timer);
            reject(new Error(`${what} ended (${code}) before it started: ${errors}`));
        });
    });
}

class Simulator {
    constructor(child, devicePath) {
        this.child = child;
        this.path = devicePath;
    }

    static async start(plcsim, args) {
        const child = spawn(plcsim, args, { stdio: ["ignore", "pipe", "pipe"] });
        return new Simulator(child, await firstLine(child, "quorlin-plcsim"));
    }

    // A stopped simulator neither polls nor answers: the line goes silent.
    pause() {
        this.child.kill("SIGSTOP");
    }

    resume() {
        this.child.kill("SIGCONT");
    }

    async stop() {
        await endChild(this.child, () => {
            this.child.kill("SIGCONT");
            this.child.kill("SIGTERM");
        });
    }
}

function endChild(child, signal = () => child.kill("SIGTERM")) {
    if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    const ended = new Promise((resolve) => child.once("exit", resolve));
    signal();
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    return ended.finally(() => clearTimeout(timer));
}

function busConfig(dir, serviceDir) {
    return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${dir}/bus.socket</listen>
  <servicedir>${serviceDir}</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

// The sample configuration with Tank1.Level read from the PLC's %MW300 in place of its
// simulation signal, so that writes to the word move the level through its limits; written in dir.
function configurationWithLevelFromPlc(dir) {
    const simulated = "\n10,2,Level,10,,,5,";
    const sample = fs.readFileSync(SAMPLE_CONFIGURATION, "latin1");
    if (!sample.includes(simulated)) throw new Error("Tank1.Level's row of the sample configuration has changed");
    const file = path.join(dir, "quorlin.txt");
    fs.writeFileSync(file, sample.replace(simulated, "\n10,2,Level,10,,,,"), "latin1");
    return file;
}

class QuorlinEnv {
    constructor() {
        this.programs = programs();
        this.feedPath = this.programs.feed;
        this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorlin-ua-"));
        this.children = [];
        this.simulators = {};
    }

    // line1Args / line2Args: further simulator options (presets, ramps, faults) of Line1
    // (station 4 at 9600 baud) and Line2 (station 5 at 19200 baud); settings: registry values
    // of the product key, as lines of the store; configuration: the file the admin tool
    // chooses (default: the sample configuration).
    static async start({ line1Args = [], line2Args = [], settings = "", configuration = SAMPLE_CONFIGURATION } = {}) {
        const env = new QuorlinEnv();
        try {
            await env.startLines(line1Args, line2Args);
            await env.writeRegistry(settings, configuration);
            await env.startBus();
        } catch (err) {
            await env.close();
            throw err;
        }
        return env;
    }

    get processEnv() {
        return {
            ...process.env,
            QUORLIN_REGISTRY: path.join(this.dir, "registry.reg"),
            QUORLIN_TRACE_DIR: this.dir,
            QUORLIN_DBUS_SERVICE_DIR: path.join(this.dir, "services"),
        };
    }

    async startLines(line1Args, line2Args) {
        const { plcsim } = this.programs;
        this.simulators.line1 = await Simulator.start(plcsim, ["--baud", "9600", "--station", "4", ...line1Args]);
        this.simulators.line2 = await Simulator.start(plcsim, ["--baud", "19200", "--station", "5", ...line2Args]);
    }

    async writeRegistry(settings, configuration) {
        const { line1, line2 } = this.simulators;
        const store = [
            "Windows Registry Editor Version 5.00",
            "",
            `[${PRODUCT_KEY}]`,
            settings,
            "",
            `[${PRODUCT_KEY}\\SerialPorts]`,
            `"COM1:"="${line1.path}"`,
            `"COM2:"="${line2.path}"`,
            "",
        ].join("\n");
        fs.writeFileSync(this.processEnv.QUORLIN_REGISTRY, store);
        const options = { env: this.processEnv };
        await run(this.programs.admin, ["--file", configuration], options);
        await run(this.programs.server, ["-RegServer"], options);
    }

    async startBus() {
        const config = path.join(this.dir, "bus.conf");
        fs.writeFileSync(config, busConfig(this.dir, this.processEnv.QUORLIN_DBUS_SERVICE_DIR));
        // The bus hands its environment to the server it starts.
        const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--nosyslog", "--print-address=1"], {
            env: this.processEnv,
            stdio: ["ignore", "pipe", "pipe"],
        });
        this.children.push(daemon);
        await firstLine(daemon, "dbus-daemon");
        this.bus = `unix:path=${this.dir}/bus.socket`;
    }

    simulator(line) {
        return this.simulators[line];
    }

    // The client program against this system's server, e.g. quorlin(["read", "--device", id]).
    async quorlin(args) {
        const { stdout } = await run(this.programs.quorlin, ["--bus", this.bus, ...args], { env: this.processEnv });
        return stdout;
    }

    // The server process the bus started, or null.
    async serverPid() {
        try {
            const { stdout } = await run("dbus-send", [
                `--bus=${this.bus}`,
                "--print-reply=literal",
                "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus",
                "org.freedesktop.DBus.GetConnectionUnixProcessID",
                "string:com.brevane.Quorlin",
            ]);
            const pid = Number(stdout.trim().split(/\s+/).pop());
            return Number.isInteger(pid) && pid > 0 ? pid : null;
        } catch {
            return null;
        }
    }

    async killServer(signal = "SIGKILL") {
        const pid = await this.serverPid();
        if (pid) process.kill(pid, signal);
        return pid;
    }

    async close() {
        await this.killServer("SIGTERM");
        for (const simulator of Object.values(this.simulators)) await simulator.stop();
        for (const child of this.children) await endChild(child);
        fs.rmSync(this.dir, { recursive: true, force: true });
    }
}

module.exports = { QuorlinEnv, configurationWithLevelFromPlc, missingPrograms, programs, buildDir };
