// Plugs the alarms-and-events side into the server host and the tag engine.
#pragma once

// Makes the AE class create a COPCEventServer for each client, each server instance's
// alarm-event component an AlarmEventComponent, and the scanner publish tracked writes as
// events. Call once at process start, before the class objects are registered.
void RegisterAlarmsAndEvents();
