"use strict";
// The server's Refresh through the feed: its events arrive as ae batches marked refresh, the last
// one marked lastRefresh; run() gives them all.

// A refresh whose last batch never comes (the feed went) must not hold a client's call forever.
const REFRESH_TIMEOUT_MS = 10000;

class RefreshIncomplete extends Error {}

class ServerRefresh {
    constructor(feed) {
        this.feed = feed;
        this.pending = null;
    }

    get running() {
        return this.pending !== null;
    }

    // Rejects with the feed's FeedError, or RefreshIncomplete when the last batch does not come.
    async run() {
        if (this.pending) throw new Error("a refresh is already running");
        // Armed before the request: the first batch may come before the reply.
        const completed = new Promise((resolve, reject) => {
            this.pending = { events: [], resolve, reject };
        });
        const incomplete = new RefreshIncomplete("the server's refresh did not complete");
        const timer = setTimeout(() => this.fail(incomplete), REFRESH_TIMEOUT_MS);
        try {
            const [, events] = await Promise.all([this.feed.request("refresh"), completed]);
            return events;
        } finally {
            clearTimeout(timer);
            this.pending = null;
        }
    }

    collect(message) {
        if (!this.pending) return;
        this.pending.events.push(...message.events);
        if (message.lastRefresh) this.pending.resolve(this.pending.events);
    }

    fail(error) {
        if (this.pending) this.pending.reject(error);
    }
}

module.exports = { ServerRefresh, RefreshIncomplete };
