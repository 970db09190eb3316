"use strict";
// Loaded into the gateway with --require: counts the values its feed delivers, so that a run
// tells the values the Quorlin server sent apart from the notifications UA delivered. SIGUSR2
// asks for the count so far, answered on stderr as "values from the feed: N".
const { Feed } = require("../src/feed");

let values = 0;
const dataItems = Feed.prototype.dataItems;
Feed.prototype.dataItems = function countedDataItems(message) {
    const items = dataItems.call(this, message);
    values += items.length;
    return items;
};
process.on("SIGUSR2", () => process.stderr.write(`values from the feed: ${values}\n`));
