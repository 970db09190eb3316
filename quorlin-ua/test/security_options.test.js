"use strict";
// Which endpoints and sessions the security options allow, and where the PKI lives.
const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs/promises");
const os = require("node:os");
const path = require("node:path");
const { MessageSecurityMode, SecurityPolicy } = require("node-opcua");
const { endpointSecurity } = require("../src/security/policies");
const { defaultPkiDir } = require("../src/security/pki");
const { securityServerOptions } = require("../src/security");

const { None, Sign, SignAndEncrypt } = MessageSecurityMode;
const USERS = "/etc/quorlin/ua-users";
const NETWORK = { host: "192.0.2.10", users: USERS };
const SECURE = [Sign, SignAndEncrypt];
const ALL = [None, Sign, SignAndEncrypt];
const { None: PLAIN, Basic256Sha256: SECURED } = SecurityPolicy;

describe("endpoint security", () => {
    test("offers None and anonymous on loopback only, unless asked for", async () => {
        const cases = [
            ["loopback default", { host: "127.0.0.1" }, ALL, true],
            ["other loopback address", { host: "127.3.0.1" }, ALL, true],
            ["IPv6 loopback", { host: "::1" }, ALL, true],
            ["mapped loopback", { host: "::ffff:127.0.0.1" }, ALL, true],
            ["localhost by name", { host: "localhost" }, ALL, true],
            ["all interfaces", { host: "0.0.0.0", users: USERS }, SECURE, false],
            ["all IPv6 interfaces", { host: "::", users: USERS }, SECURE, false],
            ["no host", { users: USERS }, SECURE, false],
            ["mapped network address", { host: "::ffff:192.0.2.10", users: USERS }, SECURE, false],
            ["network address", NETWORK, SECURE, false],
            ["anonymous asked for", { host: "192.0.2.10", allowAnonymous: true }, SECURE, true],
            ["None asked for", { ...NETWORK, security: ["none", "sign"] }, [None, Sign], false],
            ["loopback, encrypt only", { host: "127.0.0.1", security: ["encrypt"] }, [SignAndEncrypt], true],
            ["repeated mode", { host: "127.0.0.1", security: ["sign", "sign"] }, [Sign], true],
        ];
        for (const [label, options, modes, anonymous] of cases) {
            const result = await endpointSecurity({ security: null, ...options });
            assert.deepEqual(result.securityModes, modes, label);
            assert.equal(result.allowAnonymous, anonymous, label);
            const policies = modes.includes(None) ? [PLAIN, SECURED] : [SECURED];
            assert.deepEqual(result.securityPolicies, policies, label);
        }
    });

    test("refuses combinations that cannot work, in one line", async () => {
        const cases = [
            [{ host: "127.0.0.1", security: ["none", "tls"] }, /takes none, sign and encrypt, not tls$/],
            [{ host: "127.0.0.1", security: ["toString"] }, /not toString$/],
            [{ host: "127.0.0.1", security: [] }, /--security needs at least one/],
            [{ host: "0.0.0.0" }, /nobody could log in on --host 0.0.0.0: give --users FILE or --allow-anon/],
            [{ host: "host.invalid", users: USERS }, /cannot resolve --host host.invalid/],
        ];
        for (const [options, expected] of cases) {
            const err = await endpointSecurity({ security: null, ...options }).catch((error) => error);
            assert.ok(err instanceof Error, `accepted ${JSON.stringify(options)}`);
            assert.match(err.message, expected);
            assert.doesNotMatch(err.message, /\n/);
        }
    });
});

describe("the PKI folder", () => {
    const LOOPBACK = { host: "127.0.0.1", users: null, allowAnonymous: false, security: null };
    let dir;
    before(async () => {
        dir = await fs.mkdtemp(path.join(os.tmpdir(), "quorlin-ua-pki-"));
    });
    after(async () => {
        await fs.rm(dir, { recursive: true, force: true });
    });

    test("defaults to the service's state directory, else /var/lib, never the home directory", () => {
        assert.equal(defaultPkiDir({ STATE_DIRECTORY: "/var/lib/quorlin-ua" }), "/var/lib/quorlin-ua/ua-pki");
        assert.equal(defaultPkiDir({ STATE_DIRECTORY: "/var/lib/a:/var/lib/b" }), "/var/lib/a/ua-pki");
        assert.equal(defaultPkiDir({ HOME: "/home/op" }), "/var/lib/quorlin/ua-pki");
        assert.equal(defaultPkiDir({ STATE_DIRECTORY: "" }), "/var/lib/quorlin/ua-pki");
    });

    test("holds strict certificate managers of our own, for the server and for users", async () => {
        const pki = path.join(dir, "state", "ua-pki");
        const options = await securityServerOptions({ ...LOOPBACK, pki });
        try {
            assert.equal(options.serverCertificateManager.rootDir, path.join(pki, "server"));
            assert.equal(options.userCertificateManager.rootDir, path.join(pki, "users"));
            assert.equal(options.serverCertificateManager.automaticallyAcceptUnknownCertificate, false);
            assert.equal(options.userCertificateManager.automaticallyAcceptUnknownCertificate, false);
            assert.equal((await fs.stat(pki)).mode & 0o777, 0o700);
            assert.equal(await options.userManager.isValidUser(null, "ann", "pw"), false);
        } finally {
            await options.serverCertificateManager.dispose();
            await options.userCertificateManager.dispose();
        }
    });

    test("reports a folder it cannot use and a users file it cannot read", async () => {
        const blocker = path.join(dir, "a-file");
        await fs.writeFile(blocker, "");
        await assert.rejects(
            securityServerOptions({ ...LOOPBACK, pki: path.join(blocker, "pki") }),
            /cannot use the PKI folder .*a-file\/pki \(ENOTDIR\); give --pki DIR/,
        );
        const users = path.join(dir, "absent");
        await assert.rejects(securityServerOptions({ ...LOOPBACK, pki: dir, users }), /cannot read the/);
    });
});
