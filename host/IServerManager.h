// The administration interface as the host uses it: with the module and the components it hands
// out declared in full.
#pragma once

#include "host/IServerModule.h"
#include "platform/com/IServerManager.h"
