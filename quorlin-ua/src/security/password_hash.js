"use strict";
// Salted scrypt password hashes, written as "scrypt:N:r:p:SALT:HASH" (base64) so each entry keeps
// the cost it was made with and the defaults can rise without invalidating older entries.
const crypto = require("node:crypto");
const { promisify } = require("node:util");

const scrypt = promisify(crypto.scrypt);

const DEFAULT_COST = { N: 32768, r: 8, p: 1 };
const SALT_BYTES = 16;
const KEY_BYTES = 32;
// Bounds for costs read from a file: enough headroom to raise them, not enough to exhaust memory.
const LIMITS = { N: [1024, 1048576], r: [1, 32], p: [1, 16] };

function maxmemFor({ N, r }) {
    return 128 * N * r + 16 * 1024 * 1024;
}

async function derive(password, salt, cost, keyBytes) {
    return scrypt(password.normalize("NFC"), salt, keyBytes, { ...cost, maxmem: maxmemFor(cost) });
}

async function hashPassword(password, cost = DEFAULT_COST) {
    const salt = crypto.randomBytes(SALT_BYTES);
    const key = await derive(password, salt, cost, KEY_BYTES);
    return ["scrypt", cost.N, cost.r, cost.p, salt.toString("base64"), key.toString("base64")].join(":");
}

function isBase64(text) {
    return text.length > 0 && /^[A-Za-z0-9+/]+={0,2}$/.test(text) && text.length % 4 === 0;
}

function inRange(value, [low, high]) {
    return Number.isInteger(value) && value >= low && value <= high;
}

// Returns the parsed hash or throws an Error saying what is wrong (never echoing the text).
function parseHash(text) {
    const fields = text.split(":");
    if (fields.length !== 6 || fields[0] !== "scrypt") {
        throw new Error("the hash is not of the form scrypt:N:r:p:SALT:HASH");
    }
    const [N, r, p] = fields.slice(1, 4).map((field) => (/^\d+$/.test(field) ? Number(field) : NaN));
    if (!inRange(N, LIMITS.N) || (N & (N - 1)) !== 0) {
        throw new Error(`scrypt N must be a power of two from ${LIMITS.N[0]} to ${LIMITS.N[1]}`);
    }
    if (!inRange(r, LIMITS.r) || !inRange(p, LIMITS.p)) {
        throw new Error(`scrypt r must be 1 to ${LIMITS.r[1]} and p 1 to ${LIMITS.p[1]}`);
    }
    if (!isBase64(fields[4]) || !isBase64(fields[5])) {
        throw new Error("the salt and the hash must be base64");
    }
    const [salt, key] = fields.slice(4).map((field) => Buffer.from(field, "base64"));
    return { cost: { N, r, p }, salt, key };
}

async function verifyPassword(password, hash) {
    const candidate = await derive(password, hash.salt, hash.cost, hash.key.length);
    return crypto.timingSafeEqual(candidate, hash.key);
}

module.exports = { hashPassword, parseHash, verifyPassword };
