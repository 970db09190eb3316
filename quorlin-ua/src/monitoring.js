"use strict";
// Values of the variables: UA monitored items drive the feed's subscriptions (one per variable
// and sampling interval, shared by every monitored item asking for it), the feed's data lands in
// one slot per variable, and node-opcua samples the slots. Reads that want a fresher value than
// a slot holds go to the feed: MaxAge 0 to the device, any other to the server's cache.
const { AttributeIds, DataValue, StatusCodes } = require("node-opcua");
const { statusCodeOfHresult, statusCodeOfQuality } = require("./status_codes");
const { variantOf } = require("./value_types");

function dataValueOf(vt, { value, quality, time, error }) {
    const statusCode = error && !quality ? statusCodeOfHresult(error.hr) : statusCodeOfQuality(quality);
    const hasTime = Number.isFinite(time) && time > 0;
    return new DataValue({
        value: variantOf(vt, value),
        statusCode,
        sourceTimestamp: hasTime ? new Date(Math.floor(time)) : null,
        // the server's timestamps have 100 ns ticks: the fraction of a millisecond, in ps
        sourcePicoseconds: hasTime ? Math.round((time % 1) * 1e9) : 0,
        serverTimestamp: new Date(),
    });
}

function statusOnly(statusCode) {
    return new DataValue({ statusCode, serverTimestamp: new Date() });
}

class Slot {
    constructor(leaf, node) {
        this.itemId = leaf.itemId;
        this.node = node;
        this.vt = leaf.type;
        this.rates = new Map(); // requested rate -> Subscription entry
        this.clear();
    }

    clear() {
        this.changed = false;
        this.dataValue = statusOnly(StatusCodes.BadWaitingForInitialData);
    }

    // The feed's latest element, kept in the slot's own fields: an object per value would add to
    // the garbage of every notification.
    take(value, quality, time, error) {
        this.value = value;
        this.quality = quality;
        this.time = time;
        this.error = error;
        this.changed = true;
    }

    // Builds the DataValue only when node-opcua samples a slot that changed.
    current() {
        if (this.changed) {
            this.dataValue = dataValueOf(this.vt, this);
            this.changed = false;
        }
        return this.dataValue;
    }

    // Whether a subscription keeps this slot at most maxAge ms behind the server.
    freshFor(maxAge) {
        for (const entry of this.rates.values()) {
            if (entry.revisedRate !== null && entry.revisedRate <= maxAge && entry.hasValue) return true;
        }
        return false;
    }
}

class Monitoring {
    constructor() {
        this.feed = null;
        this.onData = (items) => this.store(items);
        this.slots = new Map(); // item ID -> Slot
        this.slotsOfNodes = new Map(); // UAVariable -> Slot
        this.keys = new Map(); // feed key -> subscription entry
        this.monitors = new Map(); // UA MonitoredItem -> subscription entry
        this.nextKey = 1;
        this.toSubscribe = [];
        this.toUnsubscribe = [];
        this.readMaxAges = new Map(); // NodeId text -> MaxAge of the Read being served
        this.reads = { device: [], cache: [] };
        this.flushQueued = false;
    }

    // Follows every session's subscriptions and every Read's MaxAge.
    attach(server) {
        server.on("create_session", (session) => {
            session.on("new_subscription", (subscription) => this.watch(subscription));
        });
        // A Read's refresh of a variable does not carry the request's MaxAge; the request event,
        // raised just before the same tick serves the Read, does.
        server.on("request", (request) => {
            if (request.schema?.name !== "ReadRequest") return;
            if (this.readMaxAges.size === 0) setImmediate(() => this.readMaxAges.clear());
            for (const node of request.nodesToRead || []) {
                this.readMaxAges.set(node.nodeId.toString(), request.maxAge);
            }
        });
        // node-opcua announces no change of a monitored item; its answer to the Modify does go out
        // after the items took their new sampling intervals.
        server.on("response", (response) => {
            if (response.schema?.name === "ModifyMonitoredItemsResponse") this.followSamplingIntervals();
        });
    }

    watch(subscription) {
        subscription.on("monitoredItem", (monitoredItem) => this.addMonitor(monitoredItem));
        subscription.on("removeMonitoredItem", (monitoredItem) => this.removeMonitor(monitoredItem));
    }

    // A new feed (at start, or after the server came back): every live subscription again.
    setFeed(feed) {
        if (this.feed) this.feed.off("data", this.onData);
        this.feed = feed;
        feed.on("data", this.onData);
        for (const entry of this.keys.values()) {
            entry.revisedRate = null;
            entry.hasValue = false;
            this.toSubscribe.push(entry);
        }
        this.queueFlush();
    }

    // The server went: every slot says so until its subscription delivers again.
    markLost() {
        for (const slot of this.slots.values()) {
            slot.changed = false;
            slot.dataValue = statusOnly(StatusCodes.BadServerNotConnected);
        }
    }

    // bindVariable options for a variable of the browse tree.
    valueBinding(node, leaf) {
        const slot = new Slot(leaf, node);
        this.slots.set(leaf.itemId, slot);
        this.slotsOfNodes.set(node, slot);
        // node-opcua judges a Read's MaxAge by the server timestamp of the variable's last
        // value: a new variable must look as old as it is empty.
        node.$dataValue = new DataValue({ statusCode: StatusCodes.BadWaitingForInitialData });
        const nodeId = node.nodeId.toString();
        return { timestamped_get: (callback) => this.refresh(slot, nodeId, callback) };
    }

    // The variable has gone from the address space; its monitored items went with it.
    forget(itemId) {
        const slot = this.slots.get(itemId);
        if (!slot) return;
        for (const entry of slot.rates.values()) this.dropEntry(entry);
        for (const [monitoredItem, entry] of this.monitors) if (entry.slot === slot) this.monitors.delete(monitoredItem);
        this.slots.delete(itemId);
        this.slotsOfNodes.delete(slot.node);
    }

    refresh(slot, nodeId, callback) {
        const maxAge = this.readMaxAges.get(nodeId);
        if (maxAge === undefined || slot.freshFor(maxAge)) {
            callback(null, slot.current());
            return;
        }
        this.reads[maxAge === 0 ? "device" : "cache"].push({ slot, callback });
        this.queueFlush();
    }

    // Only value monitoring of our own variables drives the feed.
    addMonitor(monitoredItem) {
        const slot = this.slotsOfNodes.get(monitoredItem.node);
        if (!slot || monitoredItem.itemToMonitor?.attributeId !== AttributeIds.Value) return;
        this.monitors.set(monitoredItem, this.useRate(slot, monitoredItem.samplingInterval));
    }

    // A monitored item whose sampling interval changed moves to the subscription of its new rate.
    followSamplingIntervals() {
        for (const [monitoredItem, entry] of this.monitors) {
            if (monitoredItem.samplingInterval === entry.rate) continue;
            this.monitors.set(monitoredItem, this.useRate(entry.slot, monitoredItem.samplingInterval));
            this.releaseEntry(entry);
        }
    }

    // The slot's subscription entry at that rate, one more user of it.
    useRate(slot, rate) {
        let entry = slot.rates.get(rate);
        if (!entry) {
            entry = { key: this.nextKey++, slot, rate, count: 0, revisedRate: null, hasValue: false };
            slot.rates.set(rate, entry);
            this.keys.set(entry.key, entry);
            this.toSubscribe.push(entry);
            this.queueFlush();
        }
        entry.count += 1;
        return entry;
    }

    removeMonitor(monitoredItem) {
        const entry = this.monitors.get(monitoredItem);
        if (!entry) return;
        this.monitors.delete(monitoredItem);
        this.releaseEntry(entry);
    }

    releaseEntry(entry) {
        entry.count -= 1;
        if (entry.count === 0) this.dropEntry(entry);
    }

    dropEntry(entry) {
        entry.slot.rates.delete(entry.rate);
        this.keys.delete(entry.key);
        const pending = this.toSubscribe.indexOf(entry);
        if (pending >= 0) this.toSubscribe.splice(pending, 1);
        else this.toUnsubscribe.push(entry.key);
        this.queueFlush();
    }

    // items: [key, value, type, quality, time, error?] as the feed decodes them.
    store(items) {
        for (const item of items) {
            const entry = this.keys.get(item[0]);
            if (!entry) continue;
            entry.hasValue = true;
            entry.slot.take(item[1], item[3], item[4], item[5]);
        }
    }

    queueFlush() {
        if (this.flushQueued) return;
        this.flushQueued = true;
        queueMicrotask(() => {
            this.flushQueued = false;
            this.flush();
        });
    }

    flush() {
        if (!this.feed) return;
        const byRate = new Map();
        for (const entry of this.toSubscribe.splice(0)) {
            if (!byRate.has(entry.rate)) byRate.set(entry.rate, []);
            byRate.get(entry.rate).push(entry);
        }
        for (const [rate, entries] of byRate) this.subscribe(rate, entries);
        const keys = this.toUnsubscribe.splice(0);
        if (keys.length) this.feed.request("unsubscribe", { keys }).catch(() => {});
        for (const source of ["device", "cache"]) {
            const reads = this.reads[source].splice(0);
            if (reads.length) this.read(source, reads);
        }
    }

    async subscribe(rate, entries) {
        const items = entries.map((e) => ({ key: e.key, itemId: e.slot.itemId }));
        let reply;
        try {
            reply = await this.feed.request("subscribe", { rate, items });
        } catch {
            return; // the feed has gone: its replacement subscribes again
        }
        entries.forEach((entry, i) => {
            entry.revisedRate = reply.revisedRate;
            const error = reply.errors?.[i];
            if (error) entry.slot.dataValue = statusOnly(statusCodeOfHresult(error.hr));
        });
    }

    async read(source, reads) {
        const items = reads.map((r) => r.slot.itemId);
        let values;
        try {
            values = (await this.feed.request("read", { source, items })).values;
        } catch (err) {
            const failed = statusOnly(err.hr ? statusCodeOfHresult(err.hr) : StatusCodes.BadInternalError);
            for (const { callback } of reads) callback(null, failed);
            return;
        }
        reads.forEach(({ slot, callback }, i) => {
            const result = values[i] || {};
            const dataValue =
                result.error && result.quality === undefined
                    ? statusOnly(statusCodeOfHresult(result.error.hr))
                    : dataValueOf(slot.vt, result);
            callback(null, dataValue);
        });
    }
}

module.exports = { Monitoring, Slot };
