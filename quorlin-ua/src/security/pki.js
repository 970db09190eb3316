"use strict";
// The PKI folders: DIR/server for the server's own certificate and the client certificates it
// trusts or rejected, DIR/users for user certificates. Unknown certificates are never accepted;
// they land in rejected/ and an operator moves them to trusted/certs/ (picked up while running).
const fs = require("node:fs/promises");
const path = require("node:path");
const { OPCUACertificateManager } = require("node-opcua");

function defaultPkiDir(env = process.env) {
    // systemd may hand over several state directories, separated by colons; ours is the first.
    const stateDirectory = (env.STATE_DIRECTORY ?? "").split(":")[0];
    return stateDirectory ? path.join(stateDirectory, "ua-pki") : "/var/lib/quorlin/ua-pki";
}

function strictManager(rootFolder) {
    return new OPCUACertificateManager({ rootFolder, automaticallyAcceptUnknownCertificate: false });
}

// The server creates its own certificate under DIR/server/own on its first start.
async function certificateManagers(pkiDir) {
    try {
        await fs.mkdir(pkiDir, { recursive: true, mode: 0o700 });
        await fs.access(pkiDir, fs.constants.W_OK);
    } catch (err) {
        throw new Error(`cannot use the PKI folder ${pkiDir} (${err.code ?? err.message}); give --pki DIR`);
    }
    return {
        serverCertificateManager: strictManager(path.join(pkiDir, "server")),
        userCertificateManager: strictManager(path.join(pkiDir, "users")),
    };
}

module.exports = { defaultPkiDir, certificateManagers };
