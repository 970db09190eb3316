"use strict";
// One measurement: a started target, one subscriber over all its variables, a warm-up for the
// first values and the subscription to settle, then a window in which notifications, latency,
// CPU of every process, the values the target's feed brought and resident memory are taken.
// Memory is sampled every second and reported as the lowest and highest of each third of the
// window: a garbage-collected heap saws up and down, and only the thirds side by side tell a
// sawtooth from growth.
const { LatencyHistogram } = require("./latency_histogram");
const { CpuMeter, residentMegabytes } = require("./process_usage");
const { Subscriber } = require("./subscriber");

const WARM_UP_MS = 5000;
const MEMORY_SAMPLE_MS = 1000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// For each process, [lowest, highest] resident MB of each third of the samples.
function residentThirds(processes, samples) {
    const thirds = [0, 1, 2].map((i) => samples.slice(Math.floor((samples.length * i) / 3), Math.floor((samples.length * (i + 1)) / 3)));
    const rangeOf = (pid, part) => {
        const values = part.map((sample) => sample.get(pid)).filter((mb) => mb !== null);
        return values.length ? [Math.min(...values), Math.max(...values)] : null;
    };
    return Object.fromEntries(Object.entries(processes).map(([name, pid]) => [name, thirds.map((part) => rangeOf(pid, part))]));
}

function sampleResident(pids) {
    return new Map(pids.map((pid) => [pid, residentMegabytes(pid)]));
}

async function measure(target, { interval, seconds, pki }) {
    const subscribeStart = Date.now();
    const subscriber = await Subscriber.start({ ...target, interval, pki });
    const subscribeSeconds = (Date.now() - subscribeStart) / 1000;
    try {
        await sleep(WARM_UP_MS);
        const processes = await target.processes();
        const meters = Object.entries({ ...processes, subscriber: process.pid }).map(([name, pid]) => [name, new CpuMeter(pid)]);
        const pids = Object.values(processes);
        const samples = [sampleResident(pids)];
        const sampler = setInterval(() => samples.push(sampleResident(pids)), MEMORY_SAMPLE_MS);
        const feedBefore = await target.feedValues();
        for (const [, meter] of meters) meter.start();
        subscriber.startCounting(new LatencyHistogram());
        await sleep(seconds * 1000);
        const { received, bad, latencies } = subscriber.stopCounting();
        const cpu = Object.fromEntries(meters.map(([name, meter]) => [name, meter.stop()]));
        const feedPerSecond = ((await target.feedValues()) - feedBefore) / seconds;
        clearInterval(sampler);
        return {
            name: target.name,
            description: target.description,
            subscribeSeconds,
            feedPerSecond,
            perSecond: received / seconds,
            bad,
            p50: latencies.percentile(0.5),
            p99: latencies.percentile(0.99),
            cpu,
            resident: residentThirds(processes, samples),
        };
    } finally {
        await subscriber.close();
    }
}

module.exports = { measure };
