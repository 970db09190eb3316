// Setting up a data item leaf from a row of one of the six item tables.
#pragma once

#include "config/DefinitionTables.h"
#include "config/LoadReporter.h"
#include "config/TableRecord.h"
#include "engine/address_space/COPCMemoryLeaf.h"

// Runs the thirteen set-up steps on the leaf, in order. The failures of the data type and of the
// initial value are ignored (the item loads without them) and reported as notes, as are
// references to conversions, signals and alarm definitions that are not loaded.
void SetUpDataItem(COPCMemoryLeaf& leaf, const TableRecord& row, DataItemTable table,
                   const DefinitionTables& definitions, LoadReporter& reporter);
