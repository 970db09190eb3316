"use strict";
// One UA alarm that follows one condition of the server: every condition event of the server
// becomes the alarm's state and, when live, one UA condition event.

// Event IDs a client may still acknowledge with; older ones answer BadEventIdUnknown.
const REMEMBERED_EVENT_IDS = 64;

const LIMIT_SETTERS = {
    LowLow: "setLowLowLimit",
    Low: "setLowLimit",
    High: "setHighLimit",
    HighHigh: "setHighHighLimit",
};

class MirroredCondition {
    constructor(alarm) {
        this.alarm = alarm;
        this.ackTargets = new Map(); // event ID (hex) -> the server's condition at that event
    }

    // raise: false for a refresh, whose events reach clients only through their ConditionRefresh.
    apply(fields, { raise }) {
        const alarm = this.alarm;
        const branch = alarm.currentBranch();
        if (alarm.limitState) this.applyLimits(fields);
        branch.setActiveState(fields.active);
        branch.setAckedState(fields.acked);
        branch.setRetain(fields.retain);
        branch.setSeverity(fields.severity);
        branch.setMessage(fields.message);
        branch.setQuality(fields.quality);
        if (fields.acknowledgement) {
            branch.setComment(fields.acknowledgement.comment);
            branch.setClientUserId(fields.acknowledgement.by);
        }
        branch.setTime(fields.time);
        branch.setReceiveTime(new Date());
        branch.renewEventId();
        this.remember(branch.getEventId(), fields.ackTarget);
        if (raise) alarm.raiseConditionEvent(branch, false);
    }

    applyLimits(fields) {
        const limitState = this.alarm.limitState;
        if (limitState.getCurrentState() !== fields.limitState) limitState.setState(fields.limitState);
        for (const [name, value] of Object.entries(fields.limits)) this.alarm[LIMIT_SETTERS[name]](value);
    }

    // The server no longer reports the condition: it is neither active nor unacknowledged.
    release() {
        this.alarm.currentBranch().setRetain(false);
    }

    resend() {
        this.alarm.raiseConditionEvent(this.alarm.currentBranch(), false);
    }

    ackTargetOf(eventId) {
        return eventId ? this.ackTargets.get(eventId.toString("hex")) : undefined;
    }

    remember(eventId, ackTarget) {
        this.ackTargets.set(eventId.toString("hex"), ackTarget);
        if (this.ackTargets.size > REMEMBERED_EVENT_IDS) {
            this.ackTargets.delete(this.ackTargets.keys().next().value);
        }
    }
}

module.exports = { MirroredCondition };
