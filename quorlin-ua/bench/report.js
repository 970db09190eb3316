"use strict";
// The figures of a load as text: each target's delivery, latency, CPU and memory, then the
// gateway's CPU against the bare server's.
const CPU_GOAL = 1.1;

const fixed = (n, digits) => (n === null || n === undefined ? "-" : n.toFixed(digits));

function targetLines(result, expected) {
    const lines = [
        `${result.name} (${result.description}):`,
        `  ${fixed(result.perSecond, 0)} notifications/s of ${expected} expected` +
            `${result.bad ? ` (${result.bad} not good)` : ""}; values in from the feed ${fixed(result.feedPerSecond, 0)}/s;` +
            ` latency p50 ${fixed(result.p50, 0)} ms, p99 ${fixed(result.p99, 0)} ms (subscribing took ${fixed(result.subscribeSeconds, 1)} s)`,
        `  CPU cores: ${Object.entries(result.cpu).map(([name, cores]) => `${name} ${fixed(cores, 2)}`).join(", ")}`,
    ];
    const range = (r) => (r ? `${fixed(r[0], 0)}-${fixed(r[1], 0)}` : "-");
    const memory = Object.entries(result.resident).map(([name, thirds]) => `${name} ${thirds.map(range).join(" / ")}`);
    lines.push(`  resident MB, lowest-highest in the first / middle / last third: ${memory.join(", ")}`);
    return lines;
}

// Under overload both servers run at their ceiling, so CPU per notification delivered compares
// them where plain CPU cannot.
function comparisonLines(gateway, bare) {
    const base = bare.cpu["bare server"];
    const gatewayAndFeed = gateway.cpu.gateway + (gateway.cpu.feed ?? 0);
    const perThousand = (cores, result) => (cores * 1e6) / result.perSecond;
    return [
        `gateway CPU / bare server CPU: ${fixed(gateway.cpu.gateway / base, 2)} (gateway process),` +
            ` ${fixed(gatewayAndFeed / base, 2)} (with the feed); goal at most ${CPU_GOAL.toFixed(2)}`,
        `CPU ms per 1,000 notifications delivered: gateway ${fixed(perThousand(gateway.cpu.gateway, gateway), 1)}` +
            ` (with the feed ${fixed(perThousand(gatewayAndFeed, gateway), 1)}), bare server ${fixed(perThousand(base, bare), 1)}`,
    ];
}

function loadReport({ items, interval, seconds }, results) {
    const expected = Math.round((items * 1000) / interval);
    const lines = [`== ${items} items at ${interval} ms, one subscriber at ${interval} ms, ${seconds} s measured`];
    for (const result of results) lines.push(...targetLines(result, expected));
    const gateway = results.find((r) => r.name === "gateway");
    const bare = results.find((r) => r.name === "bare server");
    if (gateway && bare) lines.push(...comparisonLines(gateway, bare));
    return lines.join("\n");
}

module.exports = { loadReport };
