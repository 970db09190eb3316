"use strict";
// Logins against the users file. The file is read again when it changes, so --add-user takes
// effect without a restart; a file that no longer parses admits nobody until it is fixed.
const crypto = require("node:crypto");
const fs = require("node:fs/promises");
const { UAUserManagerBase } = require("node-opcua");
const { hashPassword, parseHash, verifyPassword } = require("./password_hash");
const { readUsers } = require("./users_file");
const { roleIdsOf } = require("./roles");

class UsersFileUserManager extends UAUserManagerBase {
    #file;
    #users = new Map();
    #stamp = null;
    // Unknown names are checked against this hash too, so timing does not tell which names exist.
    #decoy = null;

    static async load(file) {
        const manager = new UsersFileUserManager(file);
        manager.#users = await readUsers(file);
        manager.#stamp = await manager.#currentStamp();
        manager.#decoy = parseHash(await hashPassword(crypto.randomBytes(16).toString("hex")));
        return manager;
    }

    constructor(file) {
        super();
        this.#file = file;
    }

    getUserRoles(userName) {
        return roleIdsOf(this.#users.get(userName)?.role);
    }

    async isValidUser(_session, userName, password) {
        await this.#refresh();
        const entry = this.#users.get(userName);
        const matches = await verifyPassword(String(password ?? ""), entry?.hash ?? this.#decoy);
        return Boolean(entry) && matches;
    }

    async #currentStamp() {
        try {
            const { ino, size, mtimeMs } = await fs.stat(this.#file);
            return `${ino}:${size}:${mtimeMs}`;
        } catch (err) {
            return err.code;
        }
    }

    async #refresh() {
        const stamp = await this.#currentStamp();
        if (stamp === this.#stamp) return;
        this.#stamp = stamp;
        try {
            this.#users = await readUsers(this.#file);
        } catch (err) {
            this.#users = new Map();
            console.warn(`quorlin-ua: ${err.message}; no user can log in until it is fixed`);
        }
    }
}

module.exports = { UsersFileUserManager };
