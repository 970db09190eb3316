// Where the later subsystems plug into the host: database, scanner, components, server objects.
#pragma once

#include <functional>

#include "host/IConfigurationDatabase.h"
#include "host/IServerComponent.h"
#include "host/IServerScanner.h"
#include "platform/com/ClassFactory.h"

class ServerModule;

// Each setter replaces what was set before; an empty function restores the built-in choice.
// Set them before the class objects are registered (or between server starts in tests): a
// server start reads them under its module lock.

// Makes the configuration database of each server start. Without one a start goes on without a
// database (nothing is loaded).
using ConfigurationDatabaseFactory = std::function<HRESULT(IConfigurationDatabase** database)>;
void SetConfigurationDatabaseFactory(ConfigurationDatabaseFactory factory);

// Makes the scanner of each server instance, once at its creation. Without one the instance
// has no scanner.
using ServerScannerFactory = std::function<HRESULT(IServerScanner** scanner)>;
void SetServerScannerFactory(ServerScannerFactory factory);

// Makes the component of a kind (kDataAccessComponent, kAlarmEventComponent) for a new
// instance. The module outlives its components; a component keeps the pointer without a
// reference (a counted one would keep the module alive forever). Built-in:
// DataAccessComponent and AlarmEventComponentBase.
using ServerComponentFactory =
    std::function<HRESULT(ServerModule* module, IServerComponent** component)>;
void SetServerComponentFactory(DWORD kind, ServerComponentFactory factory);

// Makes the object of the DA server class or of the AE server class (kind as above). Built-in:
// DataAccessServerObject and AlarmEventServerObject.
void SetServerObjectCreator(DWORD kind, ComCreator creator);

// Reads the computed counters (IDs 161 to 232) that the host does not know itself: tag
// statistics and per-class object counts. Without one they read 0.
using ComputedCounterProvider = std::function<DWORD(DWORD id)>;
void SetComputedCounterProvider(ComputedCounterProvider provider);

namespace host {
// The current choices, as the host uses them.
ConfigurationDatabaseFactory CurrentConfigurationDatabaseFactory();
ServerScannerFactory CurrentServerScannerFactory();
ServerComponentFactory CurrentServerComponentFactory(DWORD kind);
ComCreator CurrentServerObjectCreator(DWORD kind);
ComputedCounterProvider CurrentComputedCounterProvider();
}  // namespace host
