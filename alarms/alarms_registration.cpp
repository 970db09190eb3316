// Plugs the alarms-and-events side into the server host and the tag engine.
#include "alarms/alarms_registration.h"

#include "alarms/AlarmEventComponent.h"
#include "alarms/COPCEventServer.h"
#include "alarms/WriteTrackingEvents.h"
#include "engine/tags/tag_engine_registration.h"
#include "host/server_extensions.h"

// Registers creators that run later, when the host needs an object. The component is registered
// under the same kAlarmEventComponent key that PublishEvent looks up, and each sink keeps the
// module it was made for, so tracked writes reach that instance's subscriptions.
void RegisterAlarmsAndEvents() {
    SetServerObjectCreator(kAlarmEventComponent, CreatorOf<COPCEventServer>());
    SetServerComponentFactory(
        kAlarmEventComponent, [](ServerModule* module, IServerComponent** component) {
            return CreateComObject<AlarmEventComponent>(
                IID_IServerComponent, reinterpret_cast<void**>(component), module);
        });
    SetWriteTrackingSinkProvider([](IServerModule* module) -> std::unique_ptr<WriteTrackingSink> {
        return std::make_unique<WriteTrackingEvents>(module);
    });
}
