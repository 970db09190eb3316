"use strict";
// One UA client with one subscription over every benchmark variable: counts the value
// notifications that arrive and the latency of each, from its source timestamp to its arrival.
const path = require("node:path");
const { AttributeIds, ClientMonitoredItemGroup, OPCUAClient, OPCUACertificateManager, TimestampsToReturn } = require("node-opcua");

// Monitored items per CreateMonitoredItems call, within the stack's per-call limits.
const ITEMS_PER_CALL = 1000;

class Subscriber {
    constructor() {
        this.counting = false;
        this.received = 0;
        this.bad = 0;
        this.latencies = null;
    }

    // Subscribes the itemIds (string NodeIds of namespaceUri) at interval ms, sampling and
    // publishing alike.
    static async start({ endpointUrl, namespaceUri, itemIds, interval, pki }) {
        const subscriber = new Subscriber();
        subscriber.client = OPCUAClient.create({
            endpointMustExist: false,
            connectionStrategy: { maxRetry: 0 },
            clientCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "client") }),
        });
        await subscriber.client.connect(endpointUrl);
        subscriber.session = await subscriber.client.createSession();
        const namespaceIndex = (await subscriber.session.readNamespaceArray()).indexOf(namespaceUri);
        if (namespaceIndex < 0) throw new Error(`${endpointUrl} has no namespace ${namespaceUri}`);
        await subscriber.subscribe(
            itemIds.map((id) => `ns=${namespaceIndex};s=${id}`),
            interval,
        );
        return subscriber;
    }

    async subscribe(nodeIds, interval) {
        const subscription = await this.session.createSubscription2({
            requestedPublishingInterval: interval,
            requestedLifetimeCount: 600,
            requestedMaxKeepAliveCount: 20,
            maxNotificationsPerPublish: 0,
            publishingEnabled: true,
        });
        subscription.on("raw_notification", (message) => this.onNotification(message));
        for (let first = 0; first < nodeIds.length; first += ITEMS_PER_CALL) {
            const items = nodeIds.slice(first, first + ITEMS_PER_CALL).map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }));
            const parameters = { samplingInterval: interval, queueSize: 1, discardOldest: true };
            await ClientMonitoredItemGroup.create(subscription, items, parameters, TimestampsToReturn.Both);
        }
    }

    onNotification(message) {
        if (!this.counting) return;
        const now = Date.now();
        for (const data of message.notificationData || []) {
            for (const item of data.monitoredItems || []) {
                this.received += 1;
                if (!item.value.statusCode.isGood()) this.bad += 1;
                const source = item.value.sourceTimestamp;
                if (source) this.latencies.add(now - source.getTime());
            }
        }
    }

    // Counts from now on into a fresh histogram.
    startCounting(histogram) {
        this.received = 0;
        this.bad = 0;
        this.latencies = histogram;
        this.counting = true;
    }

    stopCounting() {
        this.counting = false;
        return { received: this.received, bad: this.bad, latencies: this.latencies };
    }

    async close() {
        await this.session?.close();
        await this.client?.disconnect();
    }
}

module.exports = { Subscriber };
