// Plugs the OPC DA binding into the server host.
#include "opcda/data_access_registration.h"

#include "host/server_extensions.h"
#include "opcda/COPCDataAccessComponent.h"
#include "opcda/COPCServer.h"

// Installs two creators under the same component key: one for COPCServer objects, the other for a
// COPCDataAccessComponent that is handed the module it is created for.
void RegisterDataAccess() {
    SetServerObjectCreator(kDataAccessComponent, CreatorOf<COPCServer>());
    SetServerComponentFactory(
        kDataAccessComponent, [](ServerModule* module, IServerComponent** component) {
            return CreateComObject<COPCDataAccessComponent>(
                IID_IServerComponent, reinterpret_cast<void**>(component), module);
        });
}
