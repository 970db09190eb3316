"use strict";
// Roles: observers browse, read and subscribe; operators also write and acknowledge; anonymous
// sessions are observers. The stack adds the Anonymous role to every session when it evaluates
// permissions, so Anonymous must never be granted more than an observer.
const { PermissionType, WellKnownRoles, resolveNodeId } = require("node-opcua");

// Role ids must be NodeIds: plain numbers match nothing in the stack's permission checks.
const OBSERVER = resolveNodeId(WellKnownRoles.Observer);
const OPERATOR = resolveNodeId(WellKnownRoles.Operator);
const ANONYMOUS = resolveNodeId(WellKnownRoles.Anonymous);

const ROLE_IDS = { observer: [OBSERVER], operator: [OPERATOR] };

const READABLE = 1;
const WRITABLE = 2;

function roleIdsOf(role) {
    return ROLE_IDS[role] ?? [];
}

// rights: the item's OPC access rights (1 readable, 2 writable).
function variableRolePermissions(rights) {
    const view = PermissionType.Browse | (rights & READABLE ? PermissionType.Read : 0);
    const change = rights & WRITABLE ? PermissionType.Write : 0;
    return [
        { roleId: ANONYMOUS, permissions: view },
        { roleId: OBSERVER, permissions: view },
        { roleId: OPERATOR, permissions: view | change },
    ];
}

function acknowledgePermissions() {
    return [
        { roleId: ANONYMOUS, permissions: PermissionType.Browse },
        { roleId: OBSERVER, permissions: PermissionType.Browse },
        { roleId: OPERATOR, permissions: PermissionType.Browse | PermissionType.Call },
    ];
}

// Accepts a ServerSession or the SessionContext that method handlers receive.
function contextOf(session) {
    return session?.sessionContext ?? session;
}

function userNameOf(session) {
    const context = contextOf(session);
    if (!context?.session?.userIdentityToken) return "anonymous";
    return context.getUserName();
}

function isOperator(session) {
    const context = contextOf(session);
    return Boolean(context?.session?.userIdentityToken) && context.currentUserHasRole(OPERATOR);
}

module.exports = {
    roleIdsOf,
    variableRolePermissions,
    acknowledgePermissions,
    userNameOf,
    mayWrite: isOperator,
    mayAcknowledge: isOperator,
};
