// What the database tools share: a database of the open federation by its
// name.
#ifndef FV_TOOLS_ADMIN_FVTOOL_DB_H
#define FV_TOOLS_ADMIN_FVTOOL_DB_H

#include <stdint.h>

#include "fvtool.h"
#include "objects/fom_db.h"

namespace fvtool {

// The number of the database name in the federation open in run, or 0
// after saying that there is none.
inline uint16_t databaseNamed(Run &run, const char *name) {
    const uint16_t id = fomGetDBID(uint32_t(run.fd()), name);
    if (id == 0) run.complain("the federation has no database named \"%s\"", name);
    return id;
}

}  // namespace fvtool

#endif
