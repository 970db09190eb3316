// WriteTrackingEvents: publishes the texts of tracked writes as events of the event server.
#pragma once

#include "host/IServerModule.h"
#include "plc/WriteTrackingSink.h"

// Mode 1 publishes a tracking event in "Advanced Control", mode 2 a simple event in "System
// Message", mode 3 both. The source is the written item's name, the area its part before the
// last "."; the tracking event names the item in NAME OF PARAMETER (the write does not know the
// previous value, so PREV VALUE and NEW VALUE stay unset). The module is not counted: it owns
// the scanner that owns this sink.
class WriteTrackingEvents final : public WriteTrackingSink {
  public:
    explicit WriteTrackingEvents(IServerModule* module) : m_module(module) {}

    void PublishWriteText(const char16_t* source, const char16_t* text, DWORD severity,
                          DWORD mode) override;

  private:
    IServerModule* const m_module;
};
