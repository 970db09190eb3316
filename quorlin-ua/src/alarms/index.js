"use strict";
// ConditionMirror: the server's conditions as UA Alarms and Conditions, driven only by the
// server's events through the feed. An alarm is created when the server first reports its
// condition (the refresh at start reports the active and unacknowledged ones).
const { StatusCodes } = require("node-opcua");
const { statusCodeOfHresult } = require("../status_codes");
const { acknowledgeMethod } = require("./acknowledgement");
const { createAlarm } = require("./alarm_factory");
const { raiseBaseEvent } = require("./base_events");
const { bindAlarmMethods, bindTypeMethods } = require("./condition_methods");
const { conditionFields, conditionKey, isConditionEvent } = require("./condition_fields");
const { MirroredCondition } = require("./mirrored_condition");
const { RefreshIncomplete, ServerRefresh } = require("./server_refresh");

const OPC_E_BUSY = 0xc0040205;

function statusOfRefreshFailure(err) {
    if (err.hr === undefined) return StatusCodes.BadTimeout;
    return Number(err.hr) === OPC_E_BUSY ? StatusCodes.BadRefreshInProgress : statusCodeOfHresult(err.hr);
}

class ConditionMirror {
    constructor({ addressSpace, namespace, feed, sourceNodeOf, security, log }) {
        Object.assign(this, { addressSpace, namespace, feed, sourceNodeOf, security, log });
        // condition key -> MirroredCondition, or null for a condition without a UA alarm
        this.conditions = new Map();
        this.byAlarm = new Map();
        this.refresh = new ServerRefresh(feed);
        this.acknowledge = acknowledgeMethod({ feed, security, log, conditionOf: (node) => this.byAlarm.get(node) });
        this.onAe = (message) => this.receive(message);
    }

    async start() {
        this.addressSpace.installAlarmsAndConditionsService();
        bindTypeMethods(this.addressSpace, {
            acknowledge: this.acknowledge,
            conditionRefresh: async (_inputArguments, _context) => ({
                statusCode: await this.answerConditionRefresh(),
                outputArguments: [],
            }),
        });
        this.feed.on("ae", this.onAe);
        await this.feed.request("events");
        this.settle(await this.refresh.run());
    }

    // The gateway starts a new mirror on the same address space, which creates the alarms anew.
    stop() {
        this.feed.off("ae", this.onAe);
        this.refresh.fail(new RefreshIncomplete("the alarms were stopped"));
        for (const alarm of this.byAlarm.keys()) {
            if (this.addressSpace.findNode(alarm.nodeId)) this.namespace.deleteNode(alarm);
        }
        this.byAlarm.clear();
        this.conditions.clear();
    }

    receive(message) {
        for (const event of message.events || []) {
            try {
                this.mirror(event, !message.refresh);
            } catch (err) {
                this.log(`an event of ${event.source} was not mirrored: ${err.message}`);
            }
        }
        if (message.refresh) this.refresh.collect(message);
    }

    mirror(event, live) {
        const condition = isConditionEvent(event) ? this.conditionFor(event) : null;
        if (condition) condition.apply(conditionFields(event), { raise: live });
        else if (live) raiseBaseEvent(this.addressSpace, this.sourceNodeOf(event.source), event);
    }

    conditionFor(event) {
        const key = conditionKey(event);
        if (!this.conditions.has(key)) this.conditions.set(key, this.create(event.source, event.condition));
        return this.conditions.get(key);
    }

    create(source, conditionName) {
        try {
            const sourceNode = this.sourceNodeOf(source);
            if (!sourceNode) throw new Error("the source has no variable");
            const { addressSpace, namespace } = this;
            const alarm = createAlarm({ addressSpace, namespace, sourceNode, source, conditionName });
            bindAlarmMethods(alarm, {
                acknowledge: this.acknowledge,
                acknowledgePermissions: this.security.acknowledgePermissions(),
            });
            const condition = new MirroredCondition(alarm);
            this.byAlarm.set(alarm, condition);
            return condition;
        } catch (err) {
            this.log(`${source} ${conditionName} has no UA alarm (${err.message}); its events go out as base events`);
            return null;
        }
    }

    // The conditions a refresh reported; the others are neither active nor unacknowledged.
    settle(events) {
        const reported = new Set(
            events.filter(isConditionEvent).map((event) => this.conditions.get(conditionKey(event))).filter(Boolean),
        );
        for (const condition of this.byAlarm.values()) if (!reported.has(condition)) condition.release();
        return reported;
    }

    async answerConditionRefresh() {
        if (this.refresh.running) return StatusCodes.BadRefreshInProgress;
        let events;
        try {
            events = await this.refresh.run();
        } catch (err) {
            return statusOfRefreshFailure(err);
        }
        const server = this.addressSpace.rootFolder.objects.server;
        server.raiseEvent("RefreshStartEventType", {});
        for (const condition of this.settle(events)) condition.resend();
        server.raiseEvent("RefreshEndEventType", {});
        return StatusCodes.Good;
    }
}

module.exports = { ConditionMirror };
