// The debug-watch object.
#include "host/DebugWatch.h"

DebugWatch& DebugWatch::Instance() {
    static DebugWatch watch;
    return watch;
}
