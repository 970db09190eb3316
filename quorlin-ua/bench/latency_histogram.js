"use strict";
// Latencies in whole milliseconds, counted in buckets so a run of millions of samples keeps a
// fixed size; anything beyond the last bucket counts in it.
const LONGEST_MS = 60000;

class LatencyHistogram {
    constructor() {
        this.buckets = new Uint32Array(LONGEST_MS + 1);
        this.count = 0;
    }

    add(ms) {
        this.buckets[Math.min(Math.max(Math.round(ms), 0), LONGEST_MS)] += 1;
        this.count += 1;
    }

    // The latency that fraction (0..1] of the samples do not exceed, or null without samples.
    percentile(fraction) {
        if (this.count === 0) return null;
        const wanted = Math.ceil(this.count * fraction);
        let seen = 0;
        for (let ms = 0; ms < this.buckets.length; ms++) {
            seen += this.buckets[ms];
            if (seen >= wanted) return ms;
        }
        return LONGEST_MS;
    }
}

module.exports = { LatencyHistogram };
