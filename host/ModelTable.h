// The model table handed to the modules: one 104-byte tModelIdent per database entry,
// and the model search with a module's comparison callback.
#pragma once

#include <ModelIdent.h>

#include <vector>

#include "host/ModelDatabase.h"

namespace teskpx::host {

// Builds the table in database order; names point into `database`, which must outlive it.
std::vector<tModelIdent> BuildModelTable(const ModelDatabase& database);

// Index of the first record that `compare` accepts, or -1. With a parent model id
// (a receiver's), records restricted to that parent are tried first, then those
// without a restriction; without one (0), records restricted to a parent are skipped.
int FindModelIndex(const std::vector<tModelIdent>& table, const ModelDatabase& database, uint32_t parentModelId,
                   PFN_MODEL_COMPARE compare, ULONG key, ULONG64 extra);

// Index of `record` within `table`, or -1 when it is not one of its records.
int ModelIndexOf(const std::vector<tModelIdent>& table, const void* record);

}  // namespace teskpx::host
