"use strict";
// The server's browse tree as UA folders and variables under Objects. A rebuild keeps every node
// whose place, name, type and rights did not change, so monitored items on it live on.
const { AccessLevelFlag, AccessRestrictionsFlag } = require("node-opcua");
const { takeIndexRanges } = require("./item_writes");
const { uaTypeOf } = require("./value_types");

const READABLE = 1;
const WRITABLE = 2;

function accessLevelOf(rights) {
    return (rights & READABLE ? AccessLevelFlag.CurrentRead : 0) | (rights & WRITABLE ? AccessLevelFlag.CurrentWrite : 0);
}

// Every folder and leaf of the tree in parent-first order, each with its NodeId string and the
// NodeId of its parent (null: Objects). A branch without an item ID is named by its path.
function flatten(root) {
    const folders = [];
    const leaves = [];
    const seen = new Set();
    const visit = (node, parentId, path) => {
        for (const leaf of node.leaves || []) {
            if (!leaf.itemId || seen.has(leaf.itemId)) continue;
            seen.add(leaf.itemId);
            leaves.push({ ...leaf, parentId, signature: `${parentId}|${leaf.name}|${leaf.type}|${leaf.rights}` });
        }
        for (const branch of node.branches || []) {
            const branchPath = path ? `${path}.${branch.name}` : branch.name;
            const id = branch.itemId || branchPath;
            if (seen.has(id)) continue;
            seen.add(id);
            folders.push({ id, name: branch.name, parentId, signature: `${parentId}|${branch.name}` });
            visit(branch, id, branchPath);
        }
    };
    visit(root, null, "");
    return { folders, leaves };
}

class ItemAddressSpace {
    // bindVariable(variable, leaf): gives a new variable its value and write functions;
    // rolePermissionsOf(rights): its RolePermissions.
    constructor({ namespace, objectsFolder, bindVariable, rolePermissionsOf }) {
        this.namespace = namespace;
        this.objectsFolder = objectsFolder;
        this.bindVariable = bindVariable;
        this.rolePermissionsOf = rolePermissionsOf;
        this.folders = new Map(); // id -> { node, signature }
        this.variables = new Map(); // item ID -> { node, leaf }
    }

    variableOf(itemId) {
        return this.variables.get(itemId)?.node ?? null;
    }

    leafOf(itemId) {
        return this.variables.get(itemId)?.leaf ?? null;
    }

    // Builds the nodes of a browse tree; returns the item IDs of the variables it removed.
    sync(root) {
        const { folders, leaves } = flatten(root);
        const wantedFolders = new Map(folders.map((f) => [f.id, f]));
        const wantedLeaves = new Map(leaves.map((l) => [l.itemId, l]));
        const removed = [];
        for (const [itemId, { node, leaf }] of this.variables) {
            if (wantedLeaves.get(itemId)?.signature === leaf.signature && !this.folderReplaced(leaf.parentId, wantedFolders)) continue;
            this.namespace.deleteNode(node);
            this.variables.delete(itemId);
            removed.push(itemId);
        }
        for (const [id, { node, signature }] of [...this.folders].reverse()) {
            if (wantedFolders.get(id)?.signature === signature && !this.folderReplaced(id, wantedFolders)) continue;
            this.namespace.deleteNode(node);
            this.folders.delete(id);
        }
        for (const folder of folders) if (!this.folders.has(folder.id)) this.addFolder(folder);
        for (const leaf of leaves) if (!this.variables.has(leaf.itemId)) this.addVariable(leaf);
        return removed;
    }

    // Whether a folder or one of its ancestors goes away or changes in the new tree.
    folderReplaced(id, wantedFolders) {
        for (let current = id; current !== null; ) {
            const wanted = wantedFolders.get(current);
            if (wanted?.signature !== this.folders.get(current)?.signature) return true;
            current = wanted.parentId;
        }
        return false;
    }

    parentNode(parentId) {
        return parentId === null ? this.objectsFolder : this.folders.get(parentId).node;
    }

    addFolder(folder) {
        const node = this.namespace.addFolder(this.parentNode(folder.parentId), {
            nodeId: `s=${folder.id}`,
            browseName: folder.name,
            displayName: folder.name,
        });
        this.folders.set(folder.id, { node, signature: folder.signature });
    }

    addVariable(leaf) {
        const { dataType, valueRank, arrayDimensions } = uaTypeOf(leaf.type);
        const accessLevel = accessLevelOf(leaf.rights);
        const node = this.namespace.addVariable({
            organizedBy: this.parentNode(leaf.parentId),
            nodeId: `s=${leaf.itemId}`,
            browseName: leaf.name,
            displayName: leaf.name,
            dataType,
            valueRank,
            arrayDimensions,
            accessLevel,
            userAccessLevel: accessLevel,
            // Own permissions and restrictions: otherwise every sample walks the namespace's.
            // Roles say who may write, AccessLevel whether the item can be written: an
            // operator's write to a read-only item is then BadNotWritable, not access denied.
            rolePermissions: this.rolePermissionsOf(leaf.rights | WRITABLE),
            accessRestrictions: AccessRestrictionsFlag.None,
            minimumSamplingInterval: 0,
        });
        this.bindVariable(node, leaf);
        takeIndexRanges(node);
        this.variables.set(leaf.itemId, { node, leaf });
    }
}

module.exports = { ItemAddressSpace, accessLevelOf };
