"use strict";
// The users file: one "NAME ROLE HASH" line per user, "#" comments and blank lines allowed.
// Only salted hashes are stored; the file is replaced atomically and readable by its owner only.
const fs = require("node:fs/promises");
const path = require("node:path");
const { parseHash } = require("./password_hash");

const ROLES = ["observer", "operator"];
const NAME_PATTERN = /^[A-Za-z0-9._@-]{1,64}$/;
// The stack reports an anonymous session under this name, so no account may carry it.
const RESERVED_NAME = "anonymous";

function nameProblem(name) {
    if (!NAME_PATTERN.test(name)) return "a user name is 1 to 64 letters, digits or . _ @ -";
    if (name.toLowerCase() === RESERVED_NAME) return `"${RESERVED_NAME}" is reserved for anonymous sessions`;
    return null;
}

function roleProblem(role) {
    return ROLES.includes(role) ? null : `the role must be ${ROLES.join(" or ")}`;
}

function isEntryLine(line) {
    const trimmed = line.trim();
    return trimmed !== "" && !trimmed.startsWith("#");
}

function parseEntry(line) {
    const fields = line.trim().split(/\s+/);
    if (fields.length !== 3) throw new Error("expected NAME ROLE HASH");
    const [name, role, hash] = fields;
    const problem = nameProblem(name) ?? roleProblem(role);
    if (problem) throw new Error(problem);
    return { name, role, hash: parseHash(hash) };
}

// Map of name -> { role, hash }; a bad line throws "FILE:LINE: what is wrong".
function parseUsers(text, file) {
    const users = new Map();
    text.split("\n").forEach((line, index) => {
        if (!isEntryLine(line)) return;
        try {
            const entry = parseEntry(line);
            if (users.has(entry.name)) throw new Error(`user ${entry.name} appears twice`);
            users.set(entry.name, { role: entry.role, hash: entry.hash });
        } catch (err) {
            throw new Error(`${file}:${index + 1}: ${err.message}`);
        }
    });
    return users;
}

async function readText(file, { missingIsEmpty }) {
    try {
        return await fs.readFile(file, "utf8");
    } catch (err) {
        if (err.code === "ENOENT" && missingIsEmpty) return "";
        throw new Error(`cannot read the users file ${file}: ${err.message}`);
    }
}

async function readUsers(file) {
    return parseUsers(await readText(file, { missingIsEmpty: false }), file);
}

async function ownerOf(file) {
    try {
        const { uid, gid } = await fs.stat(file);
        return { uid, gid };
    } catch (err) {
        if (err.code === "ENOENT") return null;
        throw err;
    }
}

// The replacement keeps the old file's owner: root may run --add-user for the service's account.
async function writeAtomically(file, text) {
    const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
    try {
        const owner = await ownerOf(file);
        const handle = await fs.open(temporary, "w", 0o600);
        try {
            await handle.chmod(0o600);
            if (owner) await handle.chown(owner.uid, owner.gid);
            await handle.writeFile(text);
            await handle.sync();
        } finally {
            await handle.close();
        }
        await fs.rename(temporary, file);
    } catch (err) {
        await fs.rm(temporary, { force: true });
        throw new Error(`cannot write the users file ${file}: ${err.message}`);
    }
}

// Adds the user or replaces its line, keeping every other line as it was. Refuses to rewrite a
// file that does not parse, so a typo is reported instead of carried on.
async function putUser(file, { name, role, hash }) {
    const problem = nameProblem(name) ?? roleProblem(role);
    if (problem) throw new Error(problem);
    const text = await readText(file, { missingIsEmpty: true });
    const users = parseUsers(text, file);
    const entry = `${name} ${role} ${hash}`;
    const lines = text === "" ? [] : text.replace(/\n$/, "").split("\n");
    const index = lines.findIndex((line) => isEntryLine(line) && line.trim().split(/\s+/)[0] === name);
    if (index >= 0) lines[index] = entry;
    else lines.push(entry);
    await writeAtomically(file, `${lines.join("\n")}\n`);
    return { replaced: users.has(name) };
}

module.exports = { readUsers, putUser, nameProblem, roleProblem };
