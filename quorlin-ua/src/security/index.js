"use strict";
// The gateway's security: endpoint policies, PKI, user logins and the roles that limit them.
const { endpointSecurity } = require("./policies");
const { defaultPkiDir, certificateManagers } = require("./pki");
const { UsersFileUserManager } = require("./user_manager");
const roles = require("./roles");

// Without a users file no user name and password is valid; sessions are anonymous or nothing.
const NO_USERS = { isValidUser: () => false, getUserRoles: () => [] };

// The fields to merge into new OPCUAServer({...}); options is the parsed command line.
async function securityServerOptions(options) {
    const endpoints = await endpointSecurity(options);
    const userManager = options.users ? await UsersFileUserManager.load(options.users) : NO_USERS;
    const managers = await certificateManagers(options.pki ?? defaultPkiDir());
    return { ...endpoints, userManager, ...managers };
}

module.exports = {
    securityServerOptions,
    variableRolePermissions: roles.variableRolePermissions,
    acknowledgePermissions: roles.acknowledgePermissions,
    userNameOf: roles.userNameOf,
    mayWrite: roles.mayWrite,
    mayAcknowledge: roles.mayAcknowledge,
};
