"use strict";
// The users file, password hashes, --add-user and the login check built on them.
const { describe, test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs/promises");
const os = require("node:os");
const path = require("node:path");
const { PassThrough, Readable } = require("node:stream");
const { WellKnownRoles, resolveNodeId, sameNodeId } = require("node-opcua");
const { hashPassword, parseHash, verifyPassword } = require("../src/security/password_hash");
const { readUsers, putUser } = require("../src/security/users_file");
const { runAddUser } = require("../src/security/add_user");
const { UsersFileUserManager } = require("../src/security/user_manager");

const CHEAP = { N: 1024, r: 8, p: 1 };
let dir;
let fileCount = 0;

before(async () => {
    dir = await fs.mkdtemp(path.join(os.tmpdir(), "quorlin-ua-users-"));
});
after(async () => {
    await fs.rm(dir, { recursive: true, force: true });
});

function freshFile() {
    fileCount += 1;
    return path.join(dir, `users-${fileCount}`);
}

async function addEntry(file, name, role, password) {
    return putUser(file, { name, role, hash: await hashPassword(password, CHEAP) });
}

function silentOutput() {
    const output = new PassThrough();
    output.resume();
    return output;
}

describe("password hashes", () => {
    test("verify their own password only, with a fresh salt and the cost they were made with", async () => {
        const first = await hashPassword("s3cret", CHEAP);
        const second = await hashPassword("s3cret", CHEAP);
        assert.match(first, /^scrypt:1024:8:1:[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$/);
        assert.notEqual(first, second);
        assert.equal(await verifyPassword("s3cret", parseHash(first)), true);
        assert.equal(await verifyPassword("s3cret ", parseHash(first)), false);
        assert.equal(await verifyPassword("", parseHash(first)), false);
    });
});

describe("the users file", () => {
    test("round trip: entries added and replaced, comments kept, owner-only, no clear text", async () => {
        const file = freshFile();
        await fs.writeFile(file, "# plant accounts\n\n");
        assert.deepEqual(await addEntry(file, "ann", "operator", "ann-pw"), { replaced: false });
        await addEntry(file, "bob", "observer", "bob-pw");
        assert.deepEqual(await addEntry(file, "ann", "observer", "ann-new"), { replaced: true });

        const users = await readUsers(file);
        const roles = [...users].map(([name, { role }]) => [name, role]);
        assert.deepEqual(roles, [["ann", "observer"], ["bob", "observer"]]);
        assert.equal(await verifyPassword("ann-new", users.get("ann").hash), true);
        const text = await fs.readFile(file, "utf8");
        assert.match(text, /^# plant accounts\n\nann observer scrypt:/);
        assert.doesNotMatch(text, /ann-new|bob-pw/);
        assert.equal((await fs.stat(file)).mode & 0o777, 0o600);
        assert.deepEqual((await fs.readdir(dir)).filter((name) => name.endsWith(".tmp")), []);
    });

    test("a rewrite keeps the owner of the file it replaces", { skip: process.getuid() !== 0 && "needs root" }, async () => {
        const file = freshFile();
        await addEntry(file, "ann", "operator", "ann-pw");
        await fs.chown(file, 4242, 4343);
        await addEntry(file, "bob", "observer", "bob-pw");
        const { uid, gid, mode } = await fs.stat(file);
        assert.deepEqual({ uid, gid, mode: mode & 0o777 }, { uid: 4242, gid: 4343, mode: 0o600 });
    });

    test("a bad entry is reported with the file and line, without echoing the line", async () => {
        const good = await hashPassword("pw", CHEAP);
        const [, , , , salt, key] = good.split(":");
        const cases = [
            ["ann operator", /expected NAME ROLE HASH/],
            [`ann admin ${good}`, /role must be observer or operator/],
            [`an:n operator ${good}`, /user name is 1 to 64/],
            [`Anonymous observer ${good}`, /reserved for anonymous sessions/],
            [`ann operator ${good}`, /user ann appears twice/, `ann observer ${good}`],
            ["ann operator ann-password-in-clear", /not of the form scrypt/],
            [`ann operator scrypt:1000:8:1:${salt}:${key}`, /N must be a power of two/],
            [`ann operator scrypt:1024:99:1:${salt}:${key}`, /r must be 1 to 32/],
            [`ann operator scrypt:1024:8:1:not*base64:${key}`, /must be base64/],
        ];
        for (const [line, expected, first = "# first line"] of cases) {
            const file = freshFile();
            await fs.writeFile(file, `${first}\n${line}\n`);
            const err = await readUsers(file).then(() => null, (error) => error);
            assert.ok(err, `accepted: ${line}`);
            assert.ok(err.message.startsWith(`${file}:2: `), err.message);
            assert.match(err.message, expected);
            assert.doesNotMatch(err.message, /ann-password-in-clear/);
        }
    });

    test("a missing file is an error to read, and a broken one is not rewritten", async () => {
        await assert.rejects(readUsers(path.join(dir, "absent")), /cannot read the users file .*absent/);
        const file = freshFile();
        await fs.writeFile(file, "ann operator\n");
        await assert.rejects(addEntry(file, "bob", "observer", "pw"), /:1: expected NAME ROLE HASH/);
        assert.equal(await fs.readFile(file, "utf8"), "ann operator\n");
    });
});

describe("--add-user", () => {
    test("takes the first line of standard input as the password", async () => {
        const cases = [
            ["plain line", "pa ss\n", "pa ss"],
            ["CRLF and more lines", "word\r\nignored\n", "word"],
            ["no final newline", "last", "last"],
            ["split multibyte character", [Buffer.from([0x63, 0xc3]), Buffer.from([0xa9, 0x0a])], "cé"],
        ];
        for (const [label, input, password] of cases) {
            const users = freshFile();
            const chunks = Readable.from(Array.isArray(input) ? input : [input]);
            const result = await runAddUser({ users, addUser: "ann", role: "operator" }, chunks);
            assert.deepEqual(result, { name: "ann", role: "operator", replaced: false }, label);
            const entry = (await readUsers(users)).get("ann");
            assert.equal(entry.role, "operator", label);
            assert.equal(await verifyPassword(password, entry.hash), true, label);
        }
    });

    test("replaces an existing user's entry", async () => {
        const users = freshFile();
        await runAddUser({ users, addUser: "ann", role: "operator" }, Readable.from(["first\n"]));
        const second = Readable.from(["second\n"]);
        const result = await runAddUser({ users, addUser: "ann", role: "observer" }, second);
        assert.equal(result.replaced, true);
        const all = await readUsers(users);
        assert.equal(all.size, 1);
        assert.equal(all.get("ann").role, "observer");
        assert.equal(await verifyPassword("second", all.get("ann").hash), true);
    });

    test("refuses an empty password and bad arguments, writing nothing", async () => {
        const users = freshFile();
        const cases = [
            [{ users, addUser: "ann", role: "operator" }, "\n", /refusing an empty password/],
            [{ users, addUser: "ann", role: "operator" }, "", /refusing an empty password/],
            [{ users, addUser: "ann", role: "operator" }, `${"x".repeat(1025)}\n`, /longer than 1024/],
            [{ users, addUser: "ann", role: "admin" }, "pw\n", /role must be observer or operator/],
            [{ users, addUser: "anonymous", role: "observer" }, "pw\n", /reserved/],
            [{ users, addUser: undefined, role: "observer" }, "pw\n", /user name/],
            [{ users: undefined, addUser: "ann", role: "observer" }, "pw\n", /--add-user needs --users FILE/],
        ];
        for (const [options, input, expected] of cases) {
            await assert.rejects(runAddUser(options, Readable.from([input])), expected);
        }
        await assert.rejects(fs.access(users));
    });

    test("on a terminal reads without echo and honours backspace", async () => {
        const users = freshFile();
        const terminal = new PassThrough();
        const modes = [];
        Object.assign(terminal, { isTTY: true, setRawMode: (raw) => modes.push(raw) });
        let shown = "";
        const output = new PassThrough();
        output.on("data", (chunk) => (shown += chunk));
        const done = runAddUser({ users, addUser: "ann", role: "operator" }, terminal, output);
        terminal.write("secrex\u007ft\r");
        await done;
        assert.deepEqual(modes, [true, false]);
        assert.equal(shown, "Password for ann: \n");
        assert.equal(await verifyPassword("secret", (await readUsers(users)).get("ann").hash), true);

        const cancelled = new PassThrough();
        Object.assign(cancelled, { isTTY: true, setRawMode: () => {} });
        const refused = runAddUser({ users, addUser: "bob", role: "operator" }, cancelled, silentOutput());
        cancelled.write("pw\u0003");
        await assert.rejects(refused, /cancelled/);
    });
});

describe("logins against the users file", () => {
    test("accept the right password only and give the user's role as a NodeId", async () => {
        const file = freshFile();
        await addEntry(file, "ann", "operator", "ann-pw");
        const manager = await UsersFileUserManager.load(file);
        assert.equal(await manager.isValidUser(null, "ann", "ann-pw"), true);
        assert.equal(await manager.isValidUser(null, "ann", "wrong"), false);
        assert.equal(await manager.isValidUser(null, "ann", null), false);
        assert.equal(await manager.isValidUser(null, "nobody", "ann-pw"), false);
        const [role] = manager.getUserRoles("ann");
        assert.ok(sameNodeId(role, resolveNodeId(WellKnownRoles.Operator)));
        assert.deepEqual(manager.getUserRoles("nobody"), []);
    });

    test("follow the file while running; a broken file admits nobody", async (t) => {
        const file = freshFile();
        await addEntry(file, "ann", "operator", "ann-pw");
        const manager = await UsersFileUserManager.load(file);
        await runAddUser({ users: file, addUser: "bob", role: "observer" }, Readable.from(["bob-pw\n"]));
        assert.equal(await manager.isValidUser(null, "bob", "bob-pw"), true);
        assert.ok(sameNodeId(manager.getUserRoles("bob")[0], resolveNodeId(WellKnownRoles.Observer)));

        const warnings = [];
        t.mock.method(console, "warn", (message) => warnings.push(message));
        await fs.appendFile(file, "garbage\n");
        assert.equal(await manager.isValidUser(null, "ann", "ann-pw"), false);
        assert.deepEqual(manager.getUserRoles("ann"), []);
        assert.equal(warnings.length, 1);
        assert.match(warnings[0], new RegExp(`${file}:3: expected NAME ROLE HASH`));
    });
});
