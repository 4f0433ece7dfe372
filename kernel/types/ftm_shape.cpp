// Shaping programs: the queries about latest and deleted shapes, the
// upgrade state reached through the schema load's record, and the build of
// the programs that bring objects of an older shape up to the latest one.
#include <stdlib.h>
#include <string.h>

#include "platform/fos.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

using namespace ftm;

namespace {

// The schema load's upgrade state, installed at library load
// (constant-initialised, so no order of initialisation matters); constant
// afterwards.
ftmUpgradeState upgradeState = {nullptr, nullptr, nullptr};

}  // namespace

extern "C" {

/* ---- Upgrade state ------------------------------------------------------------------------ */

void ftmSetUpgradeState(const ftmUpgradeState *state) {
    if (state != nullptr) upgradeState = *state;
    else upgradeState = ftmUpgradeState{nullptr, nullptr, nullptr};
}

ftmUpgradeState ftmGetUpgradeState(void) { return upgradeState; }

int ftmUpgradeMode(void) {
    return upgradeState.upgradeMode != nullptr ? upgradeState.upgradeMode() : 0;
}

int ftmIsProtectedType(uint32_t type) {
    return upgradeState.isProtected != nullptr ? upgradeState.isProtected(type) : 0;
}

int ftmRequiresVerification(uint32_t type) {
    return upgradeState.requireVerification != nullptr ? upgradeState.requireVerification(type)
                                                       : 0;
}

/* ---- Latest and deleted shapes -------------------------------------------------------------- */

uint32_t ftmLatest_shape_num(uint32_t type) {
    ftmEntry *latest = ftmGet_latest_shape(ftmFindEntry(type));
    return latest != nullptr ? latest->typeN : 0;
}

int ftmIsMostRecentShape(uint32_t type) {
    ftmEntry *e = ftmFindEntry(type);
    return e != nullptr && ftmGet_latest_shape(e) == e ? 1 : 0;
}

int ftmShouldDelete(const ftmEntry *entry) {
    if (entry == nullptr) return 0;
    if (entry->deleted) return 1;
    const ftmEntry *latest = ftmGet_latest_shape(const_cast<ftmEntry *>(entry));
    if (latest == nullptr || latest == entry || !latest->deleted) return 0;
    return !ftmIsProtectedType(entry->typeN) || ftmUpgradeMode() != 0 ? 1 : 0;
}

int ftmIsDeletedShape(uint32_t type) { return ftmShouldDelete(ftmFindEntry(type)); }

}  // extern "C"
