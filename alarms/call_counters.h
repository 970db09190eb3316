// The diagnostic counter IDs of the OPC AE objects' methods (the names are in the counter table
// of engine/counters/counter_names.cpp).
#pragma once

#include "platform/win32/types.h"

namespace ae_counter {

// clang-format off
enum : DWORD {
    // Numbers the counted calls of three kinds of object in one shared range, 0 to 43 without
    // gaps: the event server has 0 to 28, the subscription 29 to 39 and the area browser 40 to 43.
    // The values are written out so that an inserted line cannot silently shift the IDs after it.
    EventServerGetStatus                      = 0,
    EventServerCreateEventSubscription        = 1,
    EventServerQueryAvailableFilters          = 2,
    EventServerQueryEventCategories           = 3,
    EventServerQueryConditionNames            = 4,
    EventServerQuerySubConditionNames         = 5,
    EventServerQuerySourceConditions          = 6,
    EventServerQueryEventAttributes           = 7,
    EventServerTranslateToItemIDs             = 8,
    EventServerGetConditionState              = 9,
    EventServerEnableConditionByArea          = 10,
    EventServerEnableConditionBySource        = 11,
    EventServerDisableConditionByArea         = 12,
    EventServerDisableConditionBySource       = 13,
    EventServerAckCondition                   = 14,
    EventServerCreateAreaBrowser              = 15,
    // 16 to 21 are the methods that IOPCEventServer2 adds to IOPCEventServer.
    EventServer2EnableConditionByArea2        = 16,
    EventServer2EnableConditionBySource2      = 17,
    EventServer2DisableConditionByArea2       = 18,
    EventServer2DisableConditionBySource2     = 19,
    EventServer2GetEnableStateByArea          = 20,
    EventServer2GetEnableStateBySource        = 21,
    // 22 to 26 are the five methods of IOPCCommon, which the event server counts as its own.
    EventServerSetLocaleID                    = 22,
    EventServerGetLocaleID                    = 23,
    EventServerQueryAvailableLocaleIDs        = 24,
    EventServerGetErrorString                 = 25,
    EventServerSetClientName                  = 26,
    EventServerConnectionPointContainer       = 27,
    EventServerShutdown                       = 28,
    SubscriptionSetFilter                     = 29,
    SubscriptionGetFilter                     = 30,
    SubscriptionSelectReturnedAttributes      = 31,
    SubscriptionGetReturnedAttributes         = 32,
    SubscriptionRefresh                       = 33,
    SubscriptionCancelRefresh                 = 34,
    SubscriptionGetState                      = 35,
    SubscriptionSetState                      = 36,
    // The keep-alive pair belongs to IOPCEventSubscriptionMgt2; the eight IDs before it are the
    // methods of IOPCEventSubscriptionMgt.
    SubscriptionSetKeepAlive                  = 37,
    SubscriptionGetKeepAlive                  = 38,
    // OnEvent is a method of the client's IOPCEventSink, so this ID stands for a call towards the
    // client, unlike the subscription methods above.
    SubscriptionOnEvent                       = 39,
    AreaBrowserChangeBrowsePosition           = 40,
    AreaBrowserBrowseOPCAreas                 = 41,
    AreaBrowserGetQualifiedAreaName           = 42,
    AreaBrowserGetQualifiedSourceName         = 43,
};
// clang-format on

}  // namespace ae_counter
