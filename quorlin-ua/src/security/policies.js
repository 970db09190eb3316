"use strict";
// Which endpoints to offer: Basic256Sha256 with Sign and SignAndEncrypt; the None policy and
// anonymous sessions only on a loopback host unless --security none / --allow-anonymous ask.
const dns = require("node:dns/promises");
const net = require("node:net");
const { MessageSecurityMode, SecurityPolicy } = require("node-opcua");

const MODES = {
    none: MessageSecurityMode.None,
    sign: MessageSecurityMode.Sign,
    encrypt: MessageSecurityMode.SignAndEncrypt,
};

function isLoopbackAddress(address) {
    const mapped = address.toLowerCase().replace(/^::ffff:/, "");
    if (net.isIPv4(mapped)) return mapped.startsWith("127.");
    return mapped === "::1";
}

// A name counts as loopback only when every address it resolves to is one; no host at all means
// every interface.
async function isLoopbackHost(host) {
    if (!host) return false;
    if (net.isIP(host)) return isLoopbackAddress(host);
    let addresses;
    try {
        addresses = await dns.lookup(host, { all: true });
    } catch (err) {
        throw new Error(`cannot resolve --host ${host}: ${err.code ?? err.message}`);
    }
    return addresses.length > 0 && addresses.every(({ address }) => isLoopbackAddress(address));
}

function offeredModes(security, loopback) {
    if (security === null || security === undefined) {
        return loopback ? ["none", "sign", "encrypt"] : ["sign", "encrypt"];
    }
    const unknown = security.filter((mode) => !Object.hasOwn(MODES, mode));
    if (unknown.length > 0) {
        throw new Error(`--security takes none, sign and encrypt, not ${unknown.join(",")}`);
    }
    if (security.length === 0) throw new Error("--security needs at least one of none, sign, encrypt");
    return [...new Set(security)];
}

// { securityModes, securityPolicies, allowAnonymous } for the server, or a one-line Error.
async function endpointSecurity({ host, security, allowAnonymous, users }) {
    const loopback = await isLoopbackHost(host);
    const anonymous = Boolean(allowAnonymous) || loopback;
    if (!anonymous && !users) {
        const where = host ?? "(all interfaces)";
        throw new Error(`nobody could log in on --host ${where}: give --users FILE or --allow-anonymous`);
    }
    const modes = offeredModes(security, loopback);
    // Basic256Sha256 stays listed even for None alone: it encrypts passwords on that endpoint.
    const policies = [SecurityPolicy.Basic256Sha256];
    if (modes.includes("none")) policies.unshift(SecurityPolicy.None);
    const securityModes = modes.map((mode) => MODES[mode]);
    return { securityModes, securityPolicies: policies, allowAnonymous: anonymous };
}

module.exports = { endpointSecurity };
