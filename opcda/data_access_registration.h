// Plugs the OPC DA binding into the server host: the object of the DA class and the
// data-access component of each server instance.
#pragma once

// Makes the DA class create a COPCServer for each client and each server instance's
// data-access component a COPCDataAccessComponent. Call once at process start, before the class
// objects are registered.
void RegisterDataAccess();
