// Group creation, renaming and removal shared by the server objects.
#include "opcda/COPCInternalServer.h"
