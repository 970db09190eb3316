// The subsystems a server start needs beyond the host: database and tree, scanner, counters,
// the OPC DA server objects, the event server.
#include "server/server_subsystems.h"

#include "alarms/alarms_registration.h"
#include "config/ConfigurationDatabase.h"
#include "engine/tags/tag_engine_registration.h"
#include "host/server_extensions.h"
#include "opcda/data_access_registration.h"

void RegisterServerSubsystems() {
    SetConfigurationDatabaseFactory(CreateConfigurationDatabase);
    // The tag engine finds the address space of each start through the configuration database.
    RegisterTagEngine([](IConfigurationDatabase* database) -> ComPtr<COPCAddressSpace> {
        const ComPtr<ConfigurationDatabase> loaded = ConfigurationDatabase::From(database);
        return loaded ? loaded->GetAddressSpace() : nullptr;
    });
    RegisterDataAccess();
    RegisterAlarmsAndEvents();
}
