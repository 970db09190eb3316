// Plugs the configuration database and the tag engine into the server host.
#pragma once

// Call once at process start, before the class objects are registered (or before the first
// server start of an in-process client).
void RegisterServerSubsystems();
