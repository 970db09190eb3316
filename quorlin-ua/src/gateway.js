"use strict";
// The OPC UA server in front of the Quorlin server: the address space from the feed's browse
// tree, values through Monitoring, conditions through the alarms' ConditionMirror. When the
// Quorlin server goes, the gateway starts a new feed (with a growing pause), browses again,
// rebuilds what changed and subscribes again what is monitored; UA sessions stay.
const { OPCUAServer } = require("node-opcua");
const { Feed } = require("./feed");
const { ItemAddressSpace } = require("./address_space");
const { Monitoring } = require("./monitoring");
const { writeItem } = require("./item_writes");

const NAMESPACE_URI = "urn:brevane:quorlin";
const FIRST_RETRY_MS = 500;
const LONGEST_RETRY_MS = 30000;
const WILDCARD_HOSTS = new Set(["0.0.0.0", "::", ""]);

// The alarms helper's module, required only when a gateway starts.
function loadAlarms() {
    try {
        return require("./alarms");
    } catch (err) {
        if (err.code === "MODULE_NOT_FOUND" && err.message.includes("./alarms")) {
            throw new Error("the alarms module (quorlin-ua/src/alarms/index.js) is missing");
        }
        throw err;
    }
}

class Gateway {
    // options: src/options.js's object; security and alarms: the modules, startFeed: Feed.start
    // (each replaceable in tests); log(line): diagnostics.
    constructor(options, { security, alarms, startFeed = Feed.start, log = (line) => console.error(line) } = {}) {
        this.options = options;
        this.startFeed = startFeed;
        this.security = security;
        this.alarms = alarms;
        this.log = log;
        this.monitoring = new Monitoring();
        this.feed = null;
        this.mirror = null;
        this.stopping = false;
        this.reconnecting = null;
    }

    async start() {
        const { host, port } = this.options;
        this.security ??= require("./security");
        this.alarms ??= loadAlarms();
        const security = await this.security.securityServerOptions(this.options);
        this.server = new OPCUAServer({
            host,
            hostname: WILDCARD_HOSTS.has(host ?? "") ? undefined : host,
            port,
            buildInfo: { productName: "Quorlin OPC UA gateway", manufacturerName: "Brevane" },
            ...security,
        });
        await this.server.initialize();
        const addressSpace = this.server.engine.addressSpace;
        this.addressSpace = addressSpace;
        this.namespace = addressSpace.registerNamespace(NAMESPACE_URI);
        this.items = new ItemAddressSpace({
            namespace: this.namespace,
            objectsFolder: addressSpace.rootFolder.objects,
            bindVariable: (node, leaf) => this.bindVariable(node, leaf),
            rolePermissionsOf: (rights) => this.security.variableRolePermissions(rights),
        });
        this.monitoring.attach(this.server);
        await this.connect();
        await this.server.start();
    }

    endpointUrl() {
        return this.server.getEndpointUrl();
    }

    async stop() {
        this.stopping = true;
        await this.reconnecting;
        this.mirror?.stop();
        await this.feed?.close();
        await this.server?.shutdown(0);
    }

    bindVariable(node, leaf) {
        node.bindVariable(
            {
                ...this.monitoring.valueBinding(node, leaf),
                set: (variant, callback) => {
                    writeItem(this.feed, leaf, variant).then((statusCode) => callback(null, statusCode));
                },
            },
            true,
        );
    }

    // One feed's life: start, browse, build, subscribe, mirror conditions.
    async connect() {
        const feed = await this.startFeed({ feedPath: this.options.feed, bus: this.options.bus });
        feed.on("diagnostic", (line) => this.log(`quorlin-ua-feed: ${line}`));
        const lost = () => this.onLost(feed);
        feed.once("serverLost", lost);
        feed.once("exit", lost);
        try {
            const { root } = await feed.request("browse");
            for (const itemId of this.items.sync(root)) this.monitoring.forget(itemId);
            this.feed = feed;
            this.monitoring.setFeed(feed);
            this.mirror = new this.alarms.ConditionMirror({
                addressSpace: this.addressSpace,
                namespace: this.namespace,
                feed,
                sourceNodeOf: (sourceName) => this.items.variableOf(sourceName),
                security: this.security,
                log: this.log,
            });
            await this.mirror.start();
        } catch (err) {
            feed.off("serverLost", lost);
            feed.off("exit", lost);
            await feed.close();
            throw err;
        }
    }

    onLost(feed) {
        if (feed !== this.feed || this.stopping || this.reconnecting) return;
        this.log("quorlin-ua: the Quorlin server has gone; reconnecting");
        this.mirror?.stop();
        this.mirror = null;
        this.monitoring.markLost();
        this.reconnecting = this.reconnect(feed).finally(() => {
            this.reconnecting = null;
        });
    }

    async reconnect(oldFeed) {
        await oldFeed.close();
        for (let pause = FIRST_RETRY_MS; !this.stopping; pause = Math.min(pause * 2, LONGEST_RETRY_MS)) {
            try {
                await this.connect();
                this.log("quorlin-ua: connected to the Quorlin server again");
                return;
            } catch (err) {
                this.log(`quorlin-ua: reconnecting failed (${err.message}); next try in ${pause} ms`);
            }
            await new Promise((resolve) => setTimeout(resolve, pause));
        }
    }
}

module.exports = { Gateway, NAMESPACE_URI };
