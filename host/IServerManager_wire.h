// The administration class's interface across the bus.
#pragma once

// Adds IServerManager to the interfaces that cross the bus (the server and clients call it
// before they use the bus; a second call does nothing).
void AddServerManagerWire();
