// Plugs the tag engine into the server host: the scanner of each server instance and the
// computed diagnostic counters.
#pragma once

#include <functional>
#include <memory>

#include "engine/tags/COPCScanner.h"
#include "plc/WriteTrackingSink.h"

// Sets the host's scanner factory (a COPCScanner per server instance, which finds the address
// space of its database through resolver) and its computed-counter provider
// (ComputedCounters::Compute). Call once at process start, before the class objects are
// registered. The program passes, for the configuration folder's database:
//   [](IConfigurationDatabase* db) { auto d = ConfigurationDatabase::From(db);
//                                    return d ? d->GetAddressSpace() : nullptr; }
void RegisterTagEngine(AddressSpaceResolver resolver);

// Makes the sink that the texts of a server instance's tracked writes go to (the event server
// sets it). The scanner asks for one at each Start(module) and keeps it for that run; without a
// provider, or when it gives none, writes are not tracked. An empty function removes it.
using WriteTrackingSinkProvider =
    std::function<std::unique_ptr<WriteTrackingSink>(IServerModule* module)>;
void SetWriteTrackingSinkProvider(WriteTrackingSinkProvider provider);
// The sink of the current provider for module; null without one.
std::unique_ptr<WriteTrackingSink> MakeWriteTrackingSink(IServerModule* module);
