// Model tables A and B as the device models define them.
#include "plc/device_models.h"

namespace {

// clang-format off
constexpr DeviceLimits kModelLimits[] = {
    // key  A1    A2    A3   A4   A5 A6 A7 A8 A9   A10  A11  A12 A13
    {{1,    800,  800,  100, 100, 0, 0, 1, 1, 800, 100, 0,   0,  0}},
    {{2,    800,  800,  100, 100, 0, 0, 1, 1, 800, 100, 0,   0,  0}},
    {{3,    512,  512,  254, 254, 1, 1, 0, 0, 800, 60,  0,   0,  0}},
    {{4,    2000, 2000, 125, 125, 0, 0, 1, 1, 800, 100, -1,  0,  0}},
    {{5,    2000, 2000, 125, 125, 0, 0, 1, 1, 800, 100, -1,  32, 0}},
    {{7,    64,   64,   32,  4,   0, 0, 0, 0, 64,  32,  0,   0,  0}},
    {{6,    2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0,  0}},
    {{9,    2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0,  0}},
    {{10,   2000, 2000, 125, 125, 0, 0, 0, 0, 800, 100, 256, 0,  0}},
    {{11,   99,   99,   32,  32,  0, 0, 0, 0, 99,  32,  0,   0,  100}},
    {{8,    64,   64,   32,  4,   0, 0, 0, 0, 64,  32,  0,   0,  0}},
    {{0}},
};
// clang-format on

DeviceFlags FlagsRow(LONG key, bool b1to19, bool b1235, bool b20and21) {
    DeviceFlags row{};
    row[0] = key;
    for (int i = 1; i <= 19; ++i) row[i] = b1to19 ? 1 : 0;
    // Runs after the loop, which would otherwise clear these flags again. FlagsRow(6, false, true,
    // true) thus sets 1, 2, 3, 5, 20 and 21 and leaves the rest 0.
    if (b1235) row[1] = row[2] = row[3] = row[5] = 1;
    row[20] = row[21] = b20and21 ? 1 : 0;
    return row;
}

// The row for key 8 has no flag set but still counts as found, unlike the closing row, whose key
// is 0.
const DeviceFlags kModelFlags[] = {
    FlagsRow(1, true, false, false),
    FlagsRow(2, true, false, false),
    FlagsRow(3, true, false, false),
    FlagsRow(4, true, false, false),
    FlagsRow(5, true, false, false),
    FlagsRow(6, false, true, true),
    FlagsRow(7, false, true, false),
    FlagsRow(8, false, false, false),
    DeviceFlags{},
};

template <typename Row, size_t N>
const Row* FindRow(const Row (&rows)[N], DWORD model) {
    for (const Row& row : rows) {
        // The end test comes before the comparison, so model 0 gives null and not the closing row.
        // A row placed after a zero key would never be reached.
        if (row[0] == 0) break;
        if (static_cast<DWORD>(row[0]) == model) return &row;
    }
    return nullptr;
}

}  // namespace

const DeviceLimits* ModelLimitsRow(DWORD model) {
    // The rows are not sorted by key (7 stands before 6, and 8 comes last), so the search has to
    // be linear.
    return FindRow(kModelLimits, model);
}
const DeviceFlags* ModelFlagsRow(DWORD model) {
    // Models 9, 10 and 11 have a limits row but no flags row, so a caller can get null here after
    // finding limits.
    return FindRow(kModelFlags, model);
}
