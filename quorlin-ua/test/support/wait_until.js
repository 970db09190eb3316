"use strict";
// Polls a condition until it holds, failing after a bound instead of sleeping for a guess.
async function waitUntil(condition, { timeoutMs = 5000, what = "the condition" } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await condition();
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

module.exports = { waitUntil };
