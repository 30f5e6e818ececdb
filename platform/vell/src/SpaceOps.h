#pragma once

// Matching the tables of a frame against a parameter space, shared by the
// server's receive and the client's reply.

#include "Objects.h"
#include "VellWire.h"

#include <string>
#include <vector>

namespace vell {

// Table i of the frame is table index i of the space; its name and line
// length must be the declared ones, and the frame must carry exactly as many
// tables as the space has. Returns 0 or a status with a reason in `why`.
int16_t matchTables(const Space &space, const std::vector<wire::TableView> &tables,
                    std::string &why);

// Copies the frame's lines into the space's tables; matchTables first.
// VELL_E_NO_MEMORY when the lines cannot be stored.
int16_t fillTables(Space &space, const std::vector<wire::TableView> &tables);

// The space's tables as the encoder wants them; VELL_E_TABLE_MISSING when one
// is not declared.
int16_t tableRefs(const Space &space, std::vector<wire::TableRef> &refs, std::string &why);

} // namespace vell
