// The type manager's process-wide tables: entries by type number, name and
// entry id, association entries, schema records, virtual-table capture, kind-of
// queries, member paths, conversion functions, the critical section and the
// process start; the process-wide state of the stored schema and the record
// through which the object manager reaches its load and initialisation.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>
#include <new>
#include <vector>

#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

/* ---- Process-wide state --------------------------------------------------------------------
 *
 * Who may write each variable below, and under which guard:
 *   - library load: static initialisers, one thread, before main;
 *   - process start: ftmProcessInit, once, before sessions use the tables;
 *   - the section: the type manager's critical section (ftmCritSectionRecursiveBegin/End, the
 *     CritSection guard), one process mutex entered recursively per session; everything that
 *     creates or changes table contents, and the stored schema's load and initialisation, run
 *     inside it;
 *   - lock-free: the lookups by type number and association word read the tables and the
 *     one-entry caches without the section (types/README.md, "Locking"). */

namespace ftm {

// The tables, made at process start; their contents change inside the section. The lookups
// read them without it: entries are removed only by the runtime schema update, which clears
// the one-entry caches after a removal.
fst_table *shapeTable = nullptr;         // entries by type number
fst_table *assocTable = nullptr;         // association entries by association word
fst_table *schemaNumberTable = nullptr;  // schema records by number
fst_table *schemaNameTable = nullptr;    // schema records by name
// An entry was added since the entry-id table was built, so the next lookup by entry id
// builds it again. Guard: the section.
bool newEntryAdded = false;
// The entries of the long and short object-identifier bases (5001, 5002), set at process
// start and constant afterwards.
ftmEntry *idBaseEntry = nullptr;
ftmEntry *shortIdBaseEntry = nullptr;

int signalRecordAt(fvErrorLevel level, const fvError *record, ...) {
    // No object context goes in front of a type-manager message.
    if (fehSessionData *b = fehSessionDataGetFunction()) b->operation = nullptr;
    va_list arguments;
    va_start(arguments, record);
    int result = fciSignal_vl(level, record, nullptr, arguments);
    va_end(arguments);
    return result;
}

namespace {

// The schema version of the federated database: 2 after an
// initialisation, the stored one after a load. Guard: the section (set by
// the load and the initialisation).
uint32_t schemaVersion = 0;

// The stored schema's calls, installed at library load by the schema load
// module (constant-initialised, so no order of initialisation matters);
// constant afterwards.
ftmSchemaStore schemaStore = {nullptr, nullptr};

// The session-end work of the member-search cache (schema/), installed at
// library load by the search module; constant afterwards.
ftmSessionEndFunc sessionEnd = nullptr;

}  // namespace

void setSchemaVersion(uint32_t version) { schemaVersion = version; }

}  // namespace ftm

using namespace ftm;

namespace {

// Texts of the name queries for an entry without a name, an unknown type and
// an invalid entry.
const char kNoName[] = "<No name given>";
const char kUnknownType[] = "<UNKNOWN TYPE>";
const char kInvalidEntry[] = "<<INVALID ftmEntry or entryId.name>>";

// The section's mutex, made at process start (mutexReady then true; until
// then the section counts its nesting only) and destroyed at process end.
fosMutex ftmMutex;
bool mutexReady = false;
// The result of the first process start, which later calls answer. Written
// at process start.
int processInitResult = 0;

// Sessions that existed before the type manager registered its component have
// no block; their threads count their nesting in the section here instead.
// Per thread, so no guard.
thread_local int32_t critCountWithoutBlock = 0;

// The one-entry caches of the lookups by type number, by shape and by
// association word. Lock-free: read and written relaxed, as whole words.
std::atomic<ftmEntry *> findEntryLastResult{nullptr};
std::atomic<ftmEntry *> findShapeLastResult{nullptr};
std::atomic<ftmAssocShape *> findAssocShapeLastResult{nullptr};

// Entries by entry id (schema, version, name), built again on the first
// lookup after an entry was added. Guard: the section.
fst_table *entryIdTable = nullptr;

// The virtual-table functions queued before a schema is loaded, newest
// first: queued at library load, run and emptied by the load, inside the
// section.
struct VtblInitNode {
    ftmVTableInitFunc function;
    VtblInitNode *next;
};
VtblInitNode *vtbl_init_list = nullptr;

// The association-number variables registered before a schema is loaded,
// which the load fills with their words: registered at library load, read by
// the load, inside the section.
struct AssocRefNode {
    int *word;
    AssocRefNode *next;
};
AssocRefNode *assoc_num_ref_head = nullptr;

// The pending initialisation error of the virtual-table functions (the text
// and the pointer to it, null when none). Guard: the section (the functions
// run inside the load).
char initErrorStorage[ftmInitErrorSize];
const char *init_error = nullptr;

// Set once the load meets a class with more than one shape, so lookups
// follow entries to their latest shape; never cleared. Guard: the section.
int32_t multipleShapes = 0;

// The upgrade mode (ftmModeNormal, ftmModeUpgrade, ftmModePostUpgrade), set by the upgrade
// tools' calls. Guard: the section.
int upgradeMode = ftmModeNormal;
// The classes of the stored schema-change summary's verification and protected lists, copied by
// the schema load; the post-upgrade mode empties the stored lists, never these. Guard: the
// section.
std::vector<uint32_t> verificationList;
std::vector<uint32_t> protectedList;
// Whether the schema was purged, as the tools and the purge set it. Guard: the section.
uint8_t schemaWasPurged = 0;

// A listed class holds the class when it is the class or derives from it. The number is
// compared first: the kind-of test refuses deleted classes, and a deleted class stays protected.
bool listHolds(const std::vector<uint32_t> &list, uint32_t classNumber) {
    for (uint32_t listed : list)
        if (listed == classNumber || ftmIsKindOf(listed, classNumber)) return true;
    return false;
}

// Association entries replaced by a second entry of the same number, kept
// allocated since other entries may point at them. Guard: the section.
ftmAssocShape **retiredAssocs = nullptr;
size_t retiredAssocCount = 0;

void retireAssoc(ftmAssocShape *old) {
    if (old == nullptr) return;
    auto *grown = static_cast<ftmAssocShape **>(
        fosRealloc(retiredAssocs, (retiredAssocCount + 1) * sizeof *retiredAssocs));
    if (grown == nullptr) return;
    retiredAssocs = grown;
    retiredAssocs[retiredAssocCount++] = old;
}

// Entries taken out of the tables by the runtime schema update, with everything they own. They
// are never freed: the lookups take no lock, and other sessions' open objects and member caches
// may still point at them. A plain block (no destructor), so that they stay reachable to the
// end. Guard: the section.
ftmEntry **retiredEntries = nullptr;
size_t retiredEntryCount = 0;

// Bucket of a number key, as fst_numhash computes it.
inline int numBucket(uint32_t key, int buckets) {
    uint32_t magnitude = (key & 0x80000000u) ? 0u - key : key;
    return static_cast<int>(magnitude % static_cast<uint32_t>(buckets));
}

fst_table *newNumberTable() {
    return fst_init_table_with_params(fst_numcmp, fst_numhash, FST_DEFAULT_INIT_TABLE_SIZE,
                                      FST_DEFAULT_MAX_DENSITY, FST_DEFAULT_GROW_FACTOR, 1);
}

// The inline chain walk of the type-number lookups.
inline ftmEntry *walkShapeChain(const fst_table *table, uint32_t type) {
    for (const fst_entry *e = table->bins[numBucket(type, table->num_bins)]; e; e = e->next)
        if (e->key == static_cast<fst_key>(type)) return static_cast<ftmEntry *>(e->value);
    return nullptr;
}

int32_t *critCounter() {
    ftmSessionData *d = ftmSessionDataGet();
    return d ? &d->critCount : &critCountWithoutBlock;
}

ftmEntry *latestWhenMultiple(ftmEntry *e) {
    if (e != nullptr && multipleShapes && !e->latest) return ftmGet_latest_shape(e);
    return e;
}

// Kind-of search through the leading base classes; the depth bound stops a
// corrupt schema whose bases form a cycle.
enum { kMaxBaseDepth = 256 };
bool derivesFrom(const ftmEntry *e, uint32_t target, int depth) {
    if (depth > kMaxBaseDepth) return false;
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        const ftmAlignData &a = e->aligns[i];
        if (!isBase(a)) break;
        if (a.struct_ref == nullptr) continue;
        if (a.struct_ref->typeN == target || derivesFrom(a.struct_ref, target, depth + 1))
            return true;
    }
    return false;
}

const ftmAlignData *findMember(const ftmEntry *e, uint32_t id) {
    for (uint32_t i = 0; i < e->nAligns; ++i)
        if (e->aligns[i].id == id) return &e->aligns[i];
    return nullptr;
}

// Entry-id keys: the two 16-bit numbers as one word, then the name.
uint32_t idWord(const ftmEntryId *id) {
    return static_cast<uint32_t>(id->schemaN) | (static_cast<uint32_t>(id->version) << 16);
}

int entryIdCompare(fst_key a, fst_key b) {
    const ftmEntryId *x = reinterpret_cast<const ftmEntryId *>(a);
    const ftmEntryId *y = reinterpret_cast<const ftmEntryId *>(b);
    uint32_t wx = idWord(x), wy = idWord(y);
    if (wx != wy) return wx < wy ? -1 : 1;
    return strcmp(x->name, y->name);
}

int entryIdHash(fst_key key, int buckets) {
    const ftmEntryId *id = reinterpret_cast<const ftmEntryId *>(key);
    uint32_t h = ((id->schemaN >> 8) * 997u + (id->schemaN & 0xFFu)) * 997u +
                 ((id->version >> 8) * 997u + (id->version & 0xFFu));
    for (const char *c = id->name; *c; ++c)
        h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c))) + h * 997u;
    return numBucket(h, buckets);
}

bool buildEntryIdTable() {
    if (entryIdTable != nullptr) fst_free_table(entryIdTable);
    entryIdTable = fst_init_table_with_params(entryIdCompare, entryIdHash,
                                              FST_DEFAULT_INIT_TABLE_SIZE, FST_DEFAULT_MAX_DENSITY,
                                              FST_DEFAULT_GROW_FACTOR, 1);
    if (entryIdTable == nullptr) return false;
    fst_generator *gen = fst_init_gen(shapeTable);
    if (gen == nullptr) return false;
    fst_key key;
    void *value;
    bool ok = true;
    while (fst_gen(gen, &key, &value)) {
        ftmEntry *e = static_cast<ftmEntry *>(value);
        if (e == nullptr || !(e->flags & ftmFlagHasName) || e->id.name == nullptr) continue;
        void **slot = nullptr;
        int present = fst_find_or_add(entryIdTable, reinterpret_cast<fst_key>(&e->id), &slot);
        if (present < 0) {
            ok = false;
            break;
        }
        // A stored class takes its id over from a hard-wired entry.
        ftmEntry *held = static_cast<ftmEntry *>(*slot);
        if (!present || (held->flags & ftmFlagHardwired)) *slot = e;
    }
    fst_free_gen(gen);
    return ok;
}

bool appendSubClasses(const ftmEntry *e, ftmSubClassNode **&tail, int depth) {
    if (depth > kMaxBaseDepth) return true;
    for (uint32_t i = 0; i < e->nSubClasses; ++i) {
        const ftmEntry *s = e->subClasses[i];
        if (s == nullptr) continue;
        auto *node = static_cast<ftmSubClassNode *>(fosMalloc(sizeof(ftmSubClassNode)));
        if (node == nullptr) return false;
        node->type = s->typeN;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        if (!appendSubClasses(s, tail, depth + 1)) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// The process-wide state of the stored schema (types/ftm.h). Guard: the
// section; the load and the initialisation set them.
int32_t ftmSchemaLoaded = 0;
fsmOID ftmSchemaOID = {0, 0, 0, 0};
int32_t ftmSchemaLoadStatus = 0;
// The virtual-table pointer check of the shape lookup, switched by the
// application (fvCheckVTablePointer). No guard: written and read as a whole
// word, and a lookup that reads the old value only checks or skips once.
int32_t ftmCheckVTableFlag = 0;
// Switches that administration programs and tests set before the schema is
// loaded or initialised, while no other thread uses the type manager: a
// second initialisation allowed, the schema compiler running.
int32_t ftmClearSchemaTest = 0;
int32_t ftmDDLActiveTest = 0;

uint32_t ftm_schema_version_number(void) { return schemaVersion; }

void ftmSetSchemaStore(const ftmSchemaStore *store) {
    if (store != nullptr) schemaStore = *store;
    else schemaStore = ftmSchemaStore{nullptr, nullptr};
}

ftmSchemaStore ftmGetSchemaStore(void) { return schemaStore; }

int ftmLoadSchema(const fomHandle *master) {
    if (schemaStore.load == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeInitError, "no stored schema to load");
        return 0;
    }
    return schemaStore.load(master);
}

int ftmInitSchema(const fomHandle *master) {
    if (schemaStore.init == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeInitError, "no stored schema to initialise");
        return 0;
    }
    return schemaStore.init(master);
}

int ftmSchemaHasMultipleShapes(void) { return multipleShapes != 0; }
void set_multiple_shapes(void) { multipleShapes = 1; }

ftmSessionData *ftmSessionDataGet(void) {
    return static_cast<ftmSessionData *>(fcmComponentData(fcmComponentFtm));
}

/* ---- Critical section and start ------------------------------------------------- */

void ftmCritSectionRecursiveBegin(void) {
    int32_t *count = critCounter();
    if (*count == 0 && mutexReady) fosMutexLock(&ftmMutex);
    ++*count;
}

void ftmCritSectionRecursiveEnd(void) {
    int32_t *count = critCounter();
    FEH_ASSERT(*count > 0);
    if (*count <= 0) return;
    if (--*count == 0 && mutexReady) fosMutexUnlock(&ftmMutex);
}

void ftmSetSessionEnd(ftmSessionEndFunc function) { sessionEnd = function; }

void ftmSessionTerm(void) {
    if (sessionEnd != nullptr) sessionEnd();
}

void ftmSessionInit(void) {
    if (ftmSessionData *d = ftmSessionDataGet()) memset(d, 0, sizeof *d);
}

void ftmProcessTerm(void) {
    if (!mutexReady) return;
    mutexReady = false;
    fosMutexDestruct(&ftmMutex);
}

int ftmProcessInit(void) {
    if (shapeTable != nullptr) return processInitResult;
    fehProcessInit();
    if (!mutexReady) {
        fosMutexConstruct(&ftmMutex);
        mutexReady = true;
        fcmComponentRegister(fcmComponentFtm, ftmProcessTerm, sizeof(ftmSessionData),
                             ftmSessionInit, nullptr, ftmSessionTerm);
    }
    if (ftmInitArchs() != ftmOK) return 0;

    fst_table *shapes = newNumberTable();
    fst_table *assocs = newNumberTable();
    fst_table *numbers = newNumberTable();
    fst_table *names = fst_init_table_with_params(fst_strcmp, fst_strhash,
                                                  FST_DEFAULT_INIT_TABLE_SIZE,
                                                  FST_DEFAULT_MAX_DENSITY, FST_DEFAULT_GROW_FACTOR,
                                                  1);
    if (!shapes || !assocs || !numbers || !names) {
        for (fst_table *t : {shapes, assocs, numbers, names})
            if (t) fst_free_table(t);
        signalRecord(fvErrorLevelSystemError, ftmeCantInit);
        return 0;
    }
    assocTable = assocs;
    schemaNumberTable = numbers;
    schemaNameTable = names;
    shapeTable = shapes;

    ftmInitSchemaShapes();
    if (ftmEntry *defaultCont = ftmFindEntry(1005)) defaultCont->shape.newContainer = 0;
    idBaseEntry = ftmFindEntry(5001);
    shortIdBaseEntry = ftmFindEntry(5002);
    if (buildVArrayEntry() != ftmOK) return 0;

    fst_generator *gen = fst_init_gen(shapeTable);
    if (gen == nullptr) return 0;
    fst_key key;
    void *value;
    int result = ftmOK;
    while (fst_gen(gen, &key, &value)) {
        ftmEntry *e = static_cast<ftmEntry *>(value);
        if (e == nullptr || ftmProcessEntry(e) != ftmOK) {
            result = 0;
            break;
        }
    }
    fst_free_gen(gen);
    processInitResult = result;
    return result;
}

/* ---- Lookup ------------------------------------------------------------------------ */

ftmEntry *ftmFindEntry(uint32_t type) {
    ftmEntry *last = findEntryLastResult.load(std::memory_order_relaxed);
    if (last != nullptr && last->typeN == type) return last;
    const fst_table *table = shapeTable;
    if (table == nullptr) return nullptr;
    ftmEntry *e = walkShapeChain(table, type);
    if (e != nullptr) findEntryLastResult.store(e, std::memory_order_relaxed);
    return e;
}

ftmEntry *ftmFindShape(uint32_t type) {
    ftmEntry *last = findShapeLastResult.load(std::memory_order_relaxed);
    if (last != nullptr && last->typeN == type) return last;
    const fst_table *table = shapeTable;
    if (table == nullptr) return nullptr;
    ftmEntry *e = walkShapeChain(table, type);
    if (e != nullptr) {
        findShapeLastResult.store(e, std::memory_order_relaxed);
        if (ftmCheckVTableFlag && e->shape.vtable == nullptr && e->typeN > 1000000)
            signalRecord(fvErrorLevelWarning, ftmeNoVTablePtr, e->id.name);
    }
    return e;
}

void ftmClearLookupCache(void) {
    findEntryLastResult.store(nullptr, std::memory_order_relaxed);
    findShapeLastResult.store(nullptr, std::memory_order_relaxed);
}

const char *ftmGetTypeName(uint32_t type) {
    ftmEntry *e = ftmFindEntry(type);
    return e && e->id.name ? e->id.name : kUnknownType;
}

uint32_t ftmGetTypeNumber(const char *name) {
    ftmEntry *e = ftmFindEntryByName(name);
    return e ? e->typeN : 0;
}

ftmEntry *ftmFindEntryByName(const char *text) {
    char schema[ftmClassPartMax + 1];
    char name[ftmClassPartMax + 1];
    int version = 0;
    if (!ftmClassParse(text, schema, name, &version)) return nullptr;
    if (version == 0) version = 1;
    uint16_t schemaN = static_cast<uint16_t>(ftmSchemaNumberByName(schema));
    if (schemaN >= 1024) return nullptr;
    ftmEntryId id = {schemaN, static_cast<uint16_t>(version), name};
    return ftmFindEntryById(&id);
}

ftmEntry *ftmFindShapeByName(const char *text) { return ftmFindEntryByName(text); }

ftmEntry *ftmFindEntryById(const ftmEntryId *id) {
    if (id == nullptr || id->name == nullptr || shapeTable == nullptr) return nullptr;
    CritSection section;
    if (entryIdTable == nullptr || newEntryAdded) {
        newEntryAdded = false;
        if (!buildEntryIdTable()) {
            // Built again on the next use rather than left half-filled.
            newEntryAdded = true;
            return nullptr;
        }
    }
    void *value = nullptr;
    if (!fst_lookup(entryIdTable, reinterpret_cast<fst_key>(id), &value)) return nullptr;
    return static_cast<ftmEntry *>(value);
}

fst_table *ftmGetShapeTable(void) { return shapeTable; }

const char *ftmEntryFullName(const ftmEntry *entry) {
    if (entry == nullptr || entry->id.name == nullptr) return kInvalidEntry;
    static thread_local char withoutBlock[ftmFullNameSize];
    ftmSessionData *d = ftmSessionDataGet();
    char *buffer = d ? d->fullName : withoutBlock;
    const char *schema = ftmSchemaNameByNumber(entry->id.schemaN);
    snprintf(buffer, ftmFullNameSize, "%s/%s%%%d", schema ? schema : "?", entry->id.name,
             static_cast<int>(entry->id.version));
    return buffer;
}

/* ---- Entries ------------------------------------------------------------------------ */

ftmEntry *ftmNewUnlistedEntry(void) {
    auto *e = static_cast<ftmEntry *>(fosCalloc(1, sizeof(ftmEntry)));
    if (e == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeOutOfMemory);
        return nullptr;
    }
    e->shape.cppDesc.kind = fomHandleClosed;
    e->shape.tmiDesc.kind = fomHandleClosed;
    e->latest = 1;
    e->id.version = 1;
    e->id.name = kNoName;
    return e;
}

ftmEntry *ftmNewEntry(uint32_t type) {
    if (shapeTable == nullptr) return nullptr;
    CritSection section;
    void **slot = nullptr;
    int present = fst_find_or_add(shapeTable, type, &slot);
    if (present < 0) return nullptr;
    if (present) return static_cast<ftmEntry *>(*slot);
    ftmEntry *e = ftmNewUnlistedEntry();
    if (e == nullptr) {
        // No null entry is left behind for the lookups to find.
        fst_key key = type;
        fst_delete(shapeTable, &key, nullptr);
        return nullptr;
    }
    e->typeN = type;
    *slot = e;
    newEntryAdded = true;
    return e;
}

int ftmRemoveEntry(uint32_t type) {
    if (shapeTable == nullptr) return ftmOK;
    CritSection section;
    void *found = nullptr;
    if (!fst_lookup(shapeTable, type, &found) || found == nullptr) return ftmOK;
    ftmEntry *e = static_cast<ftmEntry *>(found);
    // Room on the retired list first: once the entry is out of the table it
    // must not be lost.
    auto *grown = static_cast<ftmEntry **>(
        fosRealloc(retiredEntries, (retiredEntryCount + 1) * sizeof *retiredEntries));
    if (grown == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return 0;
    }
    retiredEntries = grown;
    if (entryIdTable != nullptr && !newEntryAdded && (e->flags & ftmFlagHasName)) {
        void *held = nullptr;
        const fst_key idKey = reinterpret_cast<fst_key>(&e->id);
        if (fst_lookup(entryIdTable, idKey, &held) && held == e) {
            fst_key key = idKey;
            if (!fst_delete(entryIdTable, &key, nullptr)) {
                signalRecord(fvErrorLevelFatal, ftieENTRYIDTABLE_DEL_FAILED);
                return 0;
            }
        }
    }
    fst_key key = type;
    void *value = nullptr;
    if (!fst_delete(shapeTable, &key, &value)) {
        signalRecord(fvErrorLevelFatal, ftieFTM_SHAPE_DEL_FAILED);
        return 0;
    }
    if (key != static_cast<fst_key>(type) || value != e) {
        // Put back what was taken: the table must stay as it was found.
        fst_insert(shapeTable, key, value);
        signalRecord(fvErrorLevelFatal, ftieFTM_DEL_TYPEN_MISMATCH);
        return 0;
    }
    retiredEntries[retiredEntryCount++] = e;
    ftmClearLookupCache();
    return ftmOK;
}

void ftmInitShape(ftmEntry *entry, int newFD, int newDB, int newContainer, int isPersistent,
                  int newAP) {
    if (entry == nullptr) return;
    ftmObjectShape &s = entry->shape;
    s.newFD = newFD != 0;
    s.newDB = newDB != 0;
    s.newContainer = newContainer != 0;
    s.isPersistent = isPersistent != 0;
    s.newAP = newAP != 0;
    s.initPages = newContainer ? 4 : 0;
    s.extPages = newContainer ? 10 : 0;
    entry->convFunction = nullptr;
}

ftmEntry *ftmAddOmShape(uint32_t type, uint32_t localSize, int newFD, int newDB, int newContainer,
                        uint32_t nVArray) {
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr || !(e->flags & ftmFlagInitialized)) {
        signalRecord(fvErrorLevelSystemError, ftmeInitError, "ftmAddOmShape: entry not in table");
        return nullptr;
    }
    const ftmObjectShape &s = e->shape;
    if (e->local_size != localSize || s.newFD != (newFD != 0) || s.newDB != (newDB != 0) ||
        s.newContainer != (newContainer != 0) || s.nVArray != nVArray) {
        signalRecord(fvErrorLevelSystemError, ftmeInitError, "ftmAddOmShape");
        return nullptr;
    }
    return e;
}

/* ---- Associations ------------------------------------------------------------------ */

ftmAssocShape *ftmCreateAssocEntry(uint32_t word) {
    auto *a = static_cast<ftmAssocShape *>(fosCalloc(1, sizeof(ftmAssocShape)));
    if (a == nullptr) return nullptr;
    a->number = word;
    a->initSize = ftmAssocInitSize;
    a->copy_mode = ftmAssocDrop;
    a->version_mode = ftmAssocDrop;
    a->growthPercent = ftmAssocGrowthPercent;
    return a;
}

ftmAssocShape *ftmAddAssocEntry(uint32_t word) {
    if (assocTable == nullptr) return nullptr;
    CritSection section;
    ftmAssocShape *a = ftmCreateAssocEntry(word);
    if (a == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeOutOfMemory);
        return nullptr;
    }
    void **slot = nullptr;
    int present = fst_find_or_add(assocTable, word & ftmAssocKeyMask, &slot);
    if (present < 0) {
        fosFree(a);
        return nullptr;
    }
    if (present) {
        signalRecord(fvErrorLevelSystemError, ftmeDuplicateAssocEntry, static_cast<int>(word));
        // The replaced entry must not be served from the cache any more; it
        // stays allocated, since other entries may still point at it.
        ftmAssocShape *old = static_cast<ftmAssocShape *>(*slot);
        retireAssoc(old);
        findAssocShapeLastResult.compare_exchange_strong(old, nullptr, std::memory_order_relaxed);
    }
    *slot = a;
    return a;
}

ftmAssocShape *ftmFindAssocShape(uint32_t word) {
    ftmAssocShape *last = findAssocShapeLastResult.load(std::memory_order_relaxed);
    if (last != nullptr && last->number == word) return last;
    const fst_table *table = assocTable;
    if (table == nullptr) return nullptr;
    const uint32_t key = word & ftmAssocKeyMask;
    for (const fst_entry *e = table->bins[key % static_cast<uint32_t>(table->num_bins)]; e;
         e = e->next) {
        if (e->key == static_cast<fst_key>(key)) {
            auto *a = static_cast<ftmAssocShape *>(e->value);
            findAssocShapeLastResult.store(a, std::memory_order_relaxed);
            return a;
        }
    }
    return nullptr;
}

int ftmDeleteAssocEntry(uint32_t word) {
    if (assocTable == nullptr) return 0;
    CritSection section;
    fst_key key = word & ftmAssocKeyMask;
    void *value = nullptr;
    if (!fst_delete(assocTable, &key, &value)) return 0;
    ftmAssocShape *old = static_cast<ftmAssocShape *>(value);
    retireAssoc(old);
    findAssocShapeLastResult.compare_exchange_strong(old, nullptr, std::memory_order_relaxed);
    return ftmOK;
}

uint32_t ftmInverseAssocWord(uint32_t word) {
    static const uint32_t swapEnds[4] = {0, 2, 1, 3};
    uint32_t end = swapEnds[(word >> ftmAssocEndShift) & 3];
    uint32_t card = swapEnds[(word >> ftmAssocCardShift) & 3];
    return end << ftmAssocEndShift | card << ftmAssocCardShift | (word & ftmAssocIdMask);
}

ftmAssocShape *ftmFindInverseAssoc(uint32_t word) {
    if (((word >> ftmAssocEndShift) & 3) == ftmAssocEndOneWay) {
        signalRecord(fvErrorLevelSystemError, ftmeInverseOfUniAssoc);
        return nullptr;
    }
    return ftmFindAssocShape(ftmInverseAssocWord(word));
}

ftmAssocShape *ftmFindInverseOfAssoc(ftmAssocShape *assoc) {
    if (assoc == nullptr) return nullptr;
    if (assoc->inverse != nullptr) return assoc->inverse;
    ftmAssocShape *inverse = ftmFindInverseAssoc(assoc->number);
    assoc->inverse = inverse;
    if (inverse != nullptr) {
        ftmAssocShape *held = ftmFindAssocShape(assoc->number);
        inverse->inverse = held ? held : assoc;
    }
    return inverse;
}

int ftmRegisterAssoc(int *word, int number) {
    if (!ftmSchemaLoaded) {
        auto *node = static_cast<AssocRefNode *>(fosMalloc(sizeof(AssocRefNode)));
        if (node == nullptr) {
            signalRecord(fvErrorLevelSystemError, ftmeOutOfMemory);
            return number;
        }
        node->word = word;
        node->next = assoc_num_ref_head;
        assoc_num_ref_head = node;
        return number;
    }
    const uint32_t n = static_cast<uint32_t>(number);
    ftmAssocShape *a = ftmFindAssocShape(n & ftmAssocKeyMask);
    int value = (a != nullptr && (a->number & ftmAssocKeyMask) == (n & ftmAssocKeyMask))
                    ? static_cast<int>(a->number)
                    : 0;
    if (word != nullptr) *word = value;
    return value;
}

void ftmEncodeAssocs(void) {
    for (AssocRefNode *node = assoc_num_ref_head; node; node = node->next) {
        if (node->word == nullptr) continue;
        ftmAssocShape *a = ftmFindAssocShape(static_cast<uint32_t>(*node->word) & ftmAssocKeyMask);
        *node->word = a ? static_cast<int>(a->number) : 0;
    }
}

/* ---- Schemas ------------------------------------------------------------------------ */

ftmSchemaEntry *ftmNewSchemaEntry(int32_t number, const char *name) {
    if (schemaNumberTable == nullptr || name == nullptr) return nullptr;
    CritSection section;
    void *value = nullptr;
    if (fst_lookup(schemaNumberTable, static_cast<uint32_t>(number), &value)) {
        auto *present = static_cast<ftmSchemaEntry *>(value);
        if (strcmp(present->name, name) != 0)
            signalRecord(fvErrorLevelSystemError, ftmeSchemaSetup, name, static_cast<int>(number));
        return present;
    }
    char *copy = fv_strdup(name);
    auto *record = static_cast<ftmSchemaEntry *>(fosMalloc(sizeof(ftmSchemaEntry)));
    if (copy == nullptr || record == nullptr) {
        fosFree(copy);
        fosFree(record);
        signalRecord(fvErrorLevelSystemError, ftmeOutOfMemory);
        return nullptr;
    }
    if (fst_lookup(schemaNameTable, reinterpret_cast<fst_key>(copy), nullptr))
        signalRecord(fvErrorLevelSystemError, ftmeSchemaSetup, name, static_cast<int>(number));
    record->number = number;
    record->name = copy;
    if (fst_insert(schemaNumberTable, static_cast<uint32_t>(number), record) < 0 ||
        fst_insert(schemaNameTable, reinterpret_cast<fst_key>(copy), record) < 0) {
        fst_key key = static_cast<uint32_t>(number);
        fst_delete(schemaNumberTable, &key, nullptr);
        fosFree(copy);
        fosFree(record);
        return nullptr;
    }
    return record;
}

ftmSchemaEntry *ftmFindSchemaByNumber(int32_t number) {
    if (number < 0 || schemaNumberTable == nullptr) return nullptr;
    CritSection section;
    void *value = nullptr;
    return fst_lookup(schemaNumberTable, static_cast<uint32_t>(number), &value)
               ? static_cast<ftmSchemaEntry *>(value)
               : nullptr;
}

ftmSchemaEntry *ftmFindSchemaByName(const char *name) {
    if (name == nullptr || schemaNameTable == nullptr) return nullptr;
    CritSection section;
    void *value = nullptr;
    return fst_lookup(schemaNameTable, reinterpret_cast<fst_key>(name), &value)
               ? static_cast<ftmSchemaEntry *>(value)
               : nullptr;
}

int32_t ftmSchemaNumberByName(const char *name) {
    ftmSchemaEntry *s = ftmFindSchemaByName(name);
    return s ? s->number : -1;
}

const char *ftmSchemaNameByNumber(int32_t number) {
    ftmSchemaEntry *s = ftmFindSchemaByNumber(number);
    return s ? s->name : nullptr;
}

/* ---- Virtual tables --------------------------------------------------------------- */

void ftmStealVtbls(uint32_t type, const void *sample) {
    ftmEntry *e = ftmFindEntry(type);
    if (e != nullptr) {
        if (sample == nullptr) return;
        const char *bytes = static_cast<const char *>(sample);
        // Whole pointer-sized words, read without assuming their alignment.
        memcpy(&e->shape.vtable, bytes, sizeof e->shape.vtable);
        for (uint32_t i = 0; i < e->shape.swizzle_prog_length; ++i) {
            ftmSwizzleStep &step = e->shape.swizzle_prog[i];
            memcpy(&step.address, bytes + step.offset, sizeof step.address);
        }
        return;
    }
    // The kernel's own units and the bindings' classes (the Java range and
    // the Smalltalk string), which a schema holds only once they have been
    // entered into it.
    if ((type >= 4000 && type <= 4999) || (type >= 9100 && type <= 9149) || type == 8508) return;
    snprintf(initErrorStorage, sizeof initErrorStorage,
             "Attempt to initialize non-existent type number %d. Perhaps you are attempting to "
             "run this application on a different Federated Database than the one it was "
             "compiled against? If so, you must recompile the generated '.C' files and relink "
             "the application. See the documentation for details",
             static_cast<int>(type));
    init_error = initErrorStorage;
}

// Runs a unit's virtual-table function. Its prototypes are built with the
// C++ interface's constructors, which name themselves in the session's
// error context; the caller's context is put back afterwards, so that a
// later message is not blamed on a prototype's member.
static void runVTableFunction(ftmVTableInitFunc function) {
    fehSessionData *errors = fehSessionDataGetFunction();
    const char *operation = errors != nullptr ? errors->operation : nullptr;
    function();
    if (errors != nullptr) errors->operation = operation;
}

int ftmAddToVTableInitList(ftmVTableInitFunc function) {
    if (function == nullptr) return 0;
    if (!ftmSchemaLoaded) {
        auto *node = static_cast<VtblInitNode *>(fosMalloc(sizeof(VtblInitNode)));
        if (node == nullptr) {
            signalRecord(fvErrorLevelSystemError, ftmeOutOfMemory);
            return 0;
        }
        node->function = function;
        node->next = vtbl_init_list;
        vtbl_init_list = node;
        return ftmOK;
    }
    runVTableFunction(function);
    if (init_error != nullptr) signalRecord(fvErrorLevelSystemError, ftmeInitError, init_error);
    return 0;
}

int ftmInitVTables(void) {
    ftmEncodeAssocs();
    // Each function runs once: it leaves the queue before it is called.
    while (VtblInitNode *node = vtbl_init_list) {
        vtbl_init_list = node->next;
        ftmVTableInitFunc function = node->function;
        fosFree(node);
        runVTableFunction(function);
        if (init_error != nullptr)
            return signalRecord(fvErrorLevelSystemError, ftmeInitError, init_error);
    }
    return ftmOK;
}

void ftmSignalInitError(const char *text) {
    if (text == nullptr) return;
    if (text != initErrorStorage) fv_strcpyn(initErrorStorage, text, sizeof initErrorStorage);
    init_error = initErrorStorage;
}

const char *ftmPendingInitError(void) { return init_error; }

void ftmCheckVTablePointer(int flag) { ftmCheckVTableFlag = flag; }

/* ---- Classes and members ----------------------------------------------------------- */

ftmEntry *ftmGet_latest_shape(ftmEntry *entry) {
    // Bounded: a corrupt chain of versions must not loop.
    for (int step = 0; entry != nullptr && step < 65536; ++step) {
        if (entry->classChange == nullptr || entry->latest || entry->deleted) break;
        if (entry->classChange->newer == nullptr) break;
        entry = entry->classChange->newer;
    }
    return entry;
}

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
    if (latest == entry || latest == nullptr || !latest->deleted) return 0;
    return !ftm_is_protected(entry->typeN) || ftm_upgrade_mode() != ftmModeNormal ? 1 : 0;
}

int ftmIsDeletedShape(uint32_t type) { return ftmShouldDelete(ftmFindEntry(type)); }

/* ---- Upgrade state ------------------------------------------------------------------------ */

void ftm_set_upgrade_mode(void) {
    CritSection section;
    upgradeMode = ftmModeUpgrade;
}

void ftm_unset_upgrade_mode(void) {
    CritSection section;
    upgradeMode = ftmModeNormal;
}

void ftmSetPostUpgradeMode(void) {
    CritSection section;
    upgradeMode = ftmModePostUpgrade;
}

int ftm_upgrade_mode(void) {
    CritSection section;
    return upgradeMode;
}

int ftmSetUpgradeLists(const uint32_t *verification, size_t nVerification,
                       const uint32_t *protectedClasses, size_t nProtected) {
    CritSection section;
    verificationList.clear();
    protectedList.clear();
    try {
        if (verification != nullptr)
            verificationList.assign(verification, verification + nVerification);
        if (protectedClasses != nullptr)
            protectedList.assign(protectedClasses, protectedClasses + nProtected);
    } catch (const std::bad_alloc &) {
        verificationList.clear();
        protectedList.clear();
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return 0;
    }
    return 1;
}

int ftm_require_verification(uint32_t classNumber) {
    CritSection section;
    return listHolds(verificationList, classNumber) ? 1 : 0;
}

int ftm_is_protected(uint32_t classNumber) {
    CritSection section;
    return listHolds(protectedList, classNumber) ? 1 : 0;
}

int ftm_schema_was_purged(void) {
    CritSection section;
    return schemaWasPurged;
}

void set_ftm_schema_was_purged(int flag) {
    CritSection section;
    schemaWasPurged = flag != 0;
}

int ftmIsValidType(uint32_t type, int *current) {
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) return 0;
    ftmEntry *taken = latestWhenMultiple(e);
    if (taken == nullptr || taken->deleted) return 0;
    if (current != nullptr) *current = static_cast<int>(taken->typeN);
    return taken != e ? 1 : 0;
}

int ftmIsSameClass(uint32_t a, uint32_t b) {
    ftmEntry *ea = latestWhenMultiple(ftmFindEntry(a));
    ftmEntry *eb = latestWhenMultiple(ftmFindEntry(b));
    if (ea == nullptr || eb == nullptr || ea->deleted) return 0;
    return ea->typeN == eb->typeN;
}

int ftmIsKindOf(uint32_t type, uint32_t target) {
    if (ftmIsSameClass(type, target)) return 1;
    ftmEntry *e = latestWhenMultiple(ftmFindEntry(type));
    ftmEntry *t = latestWhenMultiple(ftmFindEntry(target));
    if (e == nullptr || t == nullptr || e->deleted || t->deleted) return 0;
    if (e->nAligns > 0 && isBase(e->aligns[0]) && e->aligns[0].struct_ref &&
        e->aligns[0].struct_ref->typeN == target)
        return 1;
    return derivesFrom(e, target, 0) ? 1 : 0;
}

int ftmGetSubClassList(uint32_t type, ftmSubClassNode **out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) return 0;
    ftmSubClassNode *head = nullptr;
    ftmSubClassNode **tail = &head;
    if (!appendSubClasses(e, tail, 0)) {
        ftmDelSubClassList(head);
        return 0;
    }
    *out = head;
    return 1;
}

int ftmDelSubClassList(ftmSubClassNode *list) {
    while (list != nullptr) {
        ftmSubClassNode *next = list->next;
        fosFree(list);
        list = next;
    }
    return 1;
}

int ftmClassParse(const char *text, char *schemaOut, char *classOut, int *version) {
    if (text == nullptr || schemaOut == nullptr || classOut == nullptr) return 0;
    // More than 256 characters before the version cannot name a class: the
    // text is refused rather than cut.
    enum { kMaxScan = 256 };
    char schema[ftmClassPartMax + 1];
    char name[ftmClassPartMax + 1];
    size_t schemaLength = 0, nameLength = 0;
    bool slashSeen = false;
    const char *p = text;
    for (; *p != '\0' && *p != '%'; ++p) {
        if (p - text >= kMaxScan) return 0;
        if (*p == '/') {
            slashSeen = true;
            nameLength = 0;
            continue;
        }
        if (nameLength >= ftmClassPartMax) return 0;
        name[nameLength++] = *p;
        if (!slashSeen) {
            if (schemaLength >= ftmClassPartMax) return 0;
            schema[schemaLength++] = *p;
        }
    }
    long number = 0;
    if (*p == '%') {
        const char *digits = p + 1;
        char *end = nullptr;
        errno = 0;
        number = strtol(digits, &end, 0);
        if (end == digits || *end != '\0' || errno == ERANGE) return 0;
    }
    if (nameLength == 0 || number < -16000 || number > 16000) return 0;
    if (!slashSeen || schemaLength == 0) {
        schema[0] = '*';
        schemaLength = 1;
    }
    memcpy(schemaOut, schema, schemaLength);
    schemaOut[schemaLength] = '\0';
    memcpy(classOut, name, nameLength);
    classOut[nameLength] = '\0';
    if (version != nullptr) *version = static_cast<int>(number);
    return 1;
}

int ftmRegisterConvFunction(const char *className, ftmConvFunction function) {
    CritSection section;
    const char *shown = className ? className : "";
    ftmEntry *e = (className && function) ? ftmFindEntryByName(className) : nullptr;
    if (e == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeCantInitConvFunc, shown);
        return 0;
    }
    ftmEntry *latest = ftmGet_latest_shape(e);
    const fvError *failure = nullptr;
    ftmEntry *holder = nullptr;
    if (latest == e) {
        if (e->classChange == nullptr) failure = &ftmeUEvolNoConvFunc;
        else holder = e;
    } else if (latest == nullptr) {
        failure = &ftmeCantInitConvFunc;
    } else if (latest->deleted) {
        failure = &ftmeDCantInitConvFunc;
    } else if (!latest->latest) {
        failure = &ftmeUICantInitConvFunc;
    } else {
        holder = latest;
    }
    if (holder != nullptr && holder->convFunction != nullptr) failure = &ftmeDICantInitConvFunc;
    if (failure != nullptr) {
        signalRecord(fvErrorLevelSystemError, *failure, shown);
        return 0;
    }
    holder->convFunction = function;
    return ftmOK;
}

int ftmIsValidMember(uint32_t type, int keyType, int count, const uint32_t *ids) {
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr || e->deleted) return 0;
    bool replaced = false;
    if (!e->latest) {
        ftmEntry *l = ftmGet_latest_shape(e);
        if (l == nullptr || l->deleted) return 0;
        replaced = l != e;
        e = l;
    }
    if (count <= 0 || ids == nullptr) return 1;
    for (int k = 0; k < count; ++k) {
        const ftmAlignData *m = findMember(e, ids[k]);
        if (m == nullptr) return 0;
        if (k == count - 1) {
            uint32_t wanted;
            switch (keyType) {
            case 6: wanted = ftmAtInt32; break;
            case 7: wanted = ftmAtUnsigned | ftmAtInt32; break;
            case 8: wanted = ftmAtFloat32; break;
            case 9: wanted = ftmAtFloat64; break;
            case 23: wanted = ftmAtInt64; break;
            case 24: wanted = ftmAtUnsigned | ftmAtInt64; break;
            default: return replaced ? 1 : 2;
            }
            if (m->type != wanted) return 0;
            return replaced ? 1 : 2;
        }
        ftmEntry *s = m->struct_ref;
        if (code(m->type) != ftmAtStruct || s == nullptr || s->deleted) return 0;
        if (!s->latest) {
            s = ftmGet_latest_shape(s);
            if (s == nullptr || s->deleted) return 0;
        }
        e = s;
    }
    return replaced ? 1 : 2;
}

int32_t ftmFindMemberOffset(uint32_t type, int count, const uint32_t *ids, void *spare,
                            int *structType) {
    (void)spare;
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) return -1;
    int64_t result = 0;
    for (int k = 0; k < count; ++k) {
        const ftmEntry *current = e;
        bool found = false;
        for (uint32_t i = 0; i < current->nAligns; ++i) {
            const ftmAlignData &a = current->aligns[i];
            if (code(a.type) == ftmAtStruct && a.struct_ref != nullptr) {
                if (structType) *structType = static_cast<int>(a.struct_ref->typeN);
                e = a.struct_ref;
            }
            if (a.id == ids[k]) {
                result += a.offset;
                found = true;
                break;
            }
        }
        if (!found) return -1;
    }
    return static_cast<int32_t>(result);
}

}  // extern "C"
