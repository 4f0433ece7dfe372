// The stored schema of a new federated database: ftmInitStoredSchema (the
// initialisation ftmInitSchema reaches through the installed record) fills the
// master schema object that the object manager made in container 3 of the
// system database, gives it its two scopes, and registers schema 0. It
// works on the object manager's handles and the master's type entry (the
// offsets of its members), as the object manager calls it while it makes
// the global containers, before the C++ interface has a database open.
//
// The process-wide state the initialisation (and the schema load) sets is
// the type manager's (ftmSchemaOID, ftmSchemaLoadStatus, the schema
// version), since the object manager below reads it.
#include <stdarg.h>
#include <string.h>

#include "objects/fom_assoc.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "objects/fom_var.h"
#include "platform/feh.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "schema/fti_unitclasses.h"
#include "schema/ftm_load.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

namespace {

// The master object's members, in the order of its layout records: its
// name (a VArray of characters), the type-manager version, the schema
// version, the next schema number and a last word.
enum { kName = 0, kTMVersion = 1, kSchemaVersion = 2, kNextSchema = 3, kLast = 4, kMembers = 5 };

// A scope's toSystemSchema end, towards the master object.
constexpr uint32_t kNameScopeToMaster = ftiNameScope::toSystemSchema_fvAssocN;
constexpr uint32_t kNumberScopeToMaster = ftiNumberScope::toSystemSchema_fvAssocN;

constexpr uint32_t kObjectArrayOffset = ftmDefaultVarrayOffset;

int signalAt(fvErrorLevel level, const fvError *record, ...) {
    if (fehSessionData *b = fehSessionDataGetFunction()) b->operation = nullptr;
    va_list arguments;
    va_start(arguments, record);
    const int result = fciSignal_vl(level, record, nullptr, arguments);
    va_end(arguments);
    return result;
}

template <class T> T *at(void *data, uint32_t offset) {
    return reinterpret_cast<T *>(static_cast<char *>(data) + offset);
}

// The object's association array (its header word).
fomVCB *assocArray(void *data) { return *at<fomVCB *>(data, kObjectArrayOffset); }

// The memory offsets of the master's own members (after its base record),
// or false when the entry does not have them.
bool memberOffsets(const ftmEntry *entry, uint32_t offsets[kMembers]) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < entry->nAligns; i++) {
        if ((entry->aligns[i].type & ftmAtSuperClass) != 0) continue;
        if (n == kMembers) return false;
        offsets[n++] = entry->aligns[i].offset;
    }
    return n == kMembers;
}

// Fills the master's fields and its name; false when the name cannot be
// stored (signalled by the object manager).
bool fillMaster(void *data, const uint32_t offsets[kMembers]) {
    *at<uint32_t>(data, offsets[kTMVersion]) = ftmVersionNumber;
    *at<uint32_t>(data, offsets[kSchemaVersion]) = ftmNewSchemaVersion;
    *at<uint32_t>(data, offsets[kNextSchema]) = ftiFirstSchemaNumber;
    *at<uint32_t>(data, offsets[kLast]) = 0;
    ftm::setSchemaVersion(ftmNewSchemaVersion);

    fomVCB *name = *at<fomVCB *>(data, offsets[kName]);
    const uint32_t length = uint32_t(strlen(ftmSchemaName)) + 1;
    const uint32_t size = fomVarrayHeaderSmall + length;
    if (name == nullptr || fomNewVar(name, size, size) != fomSuccess) return false;
    char *bytes = static_cast<char *>(name->handle.pObject);
    memcpy(bytes + fomVarrayHeaderSmall, ftmSchemaName, length);
    memcpy(bytes, &length, sizeof length);
    return true;
}

// A new scope near the master, linked to it through its toSystemSchema end.
void makeScope(uint32_t type, uint32_t toMaster, const fomHandle *master, fomHandle *scope) {
    if (fomNewObj(type, master, scope, 0, 0, 0, nullptr) != fomSuccess) {
        signalAt(fvErrorLevelSystemError, &ftmeCreateObject, __FILE__, __LINE__);
        return;
    }
    if (fomAssocObj(toMaster, assocArray(scope->data), master) != fomSuccess) {
        signalAt(fvErrorLevelSystemError, &ftmeCreateAssoc, __FILE__, __LINE__);
    }
}

int initSchema(const fomHandle *given) {
    if (ftmSchemaLoaded && ftmClearSchemaTest != ftmClearSchemaValue) {
        signalAt(fvErrorLevelFatal, &ftmeAlreadyLoaded);
        return 0;
    }
    ftmSchemaLoadStatus = 0;
    if (given == nullptr || fomHanFillOid(given, &ftmSchemaOID) != fomSuccess) return 0;
    fomSessionData *ws = fomGetWS();
    const ftmEntry *entry = ftmFindEntry(ftiTypeMasterSchema);
    uint32_t offsets[kMembers];
    if (entry == nullptr || !memberOffsets(entry, offsets)) return 0;

    // The stored schema's objects made here are reopened through the C++
    // interface when the index classes enter the schema: they must be whole
    // C++ objects, so the schema unit's virtual tables are captured before
    // the scopes are made, and the master, made before, gets its words now.
    ftiSchemaUnitInitVTables();
    fomHandle master = *given;
    if (fomOpenObj(&master, fomOpenUpdate, 0, ws) != fomSuccess) return 0;
    fomSetMemoryWords(entry, master.data);
    const bool named = fillMaster(master.data, offsets);

    fomHandle names = {}, numbers = {};
    makeScope(ftiTypeNameScope, kNameScopeToMaster, &master, &names);
    makeScope(ftiTypeNumberScope, kNumberScopeToMaster, &master, &numbers);

    // Each object is closed whatever happened to the others.
    bool closed = fomCloseObj(&master, 0, ws) == fomSuccess;
    closed = (names.data != nullptr && fomCloseObj(&names, 0, ws) == fomSuccess) && closed;
    closed = (numbers.data != nullptr && fomCloseObj(&numbers, 0, ws) == fomSuccess) && closed;
    if (!named || !closed) return 0;

    ftmSchemaLoaded = 1;
    if (ftmNewSchemaEntry(0, "*") == nullptr) return 0;
    if (ftmInitVTables() != ftmOK) return 0;
    // The kernel's index classes enter the new schema like a generated
    // unit's, so that every process that loads it finds them there.
    if (ftiEnterIndexClasses() != 1) return 0;
    ftmSchemaLoadStatus = ftmOK;
    return ftmOK;
}

}  // namespace

int ftmInitStoredSchema(const fomHandle *master) {
    ftmCritSectionRecursiveBegin();
    const int result = initSchema(master);
    ftmCritSectionRecursiveEnd();
    return result;
}
