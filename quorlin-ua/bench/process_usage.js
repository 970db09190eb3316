"use strict";
// CPU time and resident memory of a process from /proc, and the children a process started.
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim()) || 100;

// The fields of /proc/PID/stat after the command name, which may hold spaces and parentheses.
function statFields(pid) {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return text.slice(text.lastIndexOf(")") + 2).split(" ");
}

// User plus system CPU seconds the process has used so far.
function cpuSeconds(pid) {
    const fields = statFields(pid);
    return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

function residentMegabytes(pid) {
    const match = /^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
    return match ? Number(match[1]) / 1024 : null;
}

function childPids(pid) {
    const children = [];
    for (const entry of fs.readdirSync("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            if (Number(statFields(entry)[1]) === pid) children.push(Number(entry));
        } catch {
            // the process ended while we looked
        }
    }
    return children;
}

// CPU cores a process used between two moments: start() then stop().
class CpuMeter {
    constructor(pid) {
        this.pid = pid;
    }

    start() {
        this.cpu = cpuSeconds(this.pid);
        this.wall = process.hrtime.bigint();
    }

    stop() {
        const wallSeconds = Number(process.hrtime.bigint() - this.wall) / 1e9;
        return (cpuSeconds(this.pid) - this.cpu) / wallSeconds;
    }
}

module.exports = { CpuMeter, residentMegabytes, childPids };
