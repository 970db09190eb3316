// Plugs the tag engine into the server host: the scanner of each server instance and the
// computed diagnostic counters.
#pragma once

#include "engine/tags/COPCScanner.h"

// Sets the host's scanner factory (a COPCScanner per server instance, which finds the address
// space of its database through resolver) and its computed-counter provider
// (ComputedCounters::Compute). Call once at process start, before the class objects are
// registered. The program passes, for the configuration folder's database:
//   [](IConfigurationDatabase* db) { auto d = ConfigurationDatabase::From(db);
//                                    return d ? d->GetAddressSpace() : nullptr; }
void RegisterTagEngine(AddressSpaceResolver resolver);
