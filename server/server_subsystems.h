// Plugs the configuration database, the tag engine, the OPC DA binding and the event server into
// the server host.
#pragma once

// Call once at process start, before the class objects are registered (or before the first
// server start of an in-process client).
void RegisterServerSubsystems();
