/*
 * ftm: the type manager's tables, member layouts and architectures.
 *
 * One entry (ftmEntry) per type number, for the whole process: the
 * in-memory description of one version (shape) of one class, entered from
 * the kernel's built-in layouts at process start or from the stored schema.
 * Every layer above the storage manager asks it what an object of a type
 * looks like: its member layout records, its size and alignment on each
 * architecture, the size a database reserves for it, and where its
 * variable-size arrays (VArrays), object references, inline associations and
 * virtual-table pointers lie in memory.
 *
 * Two layouts matter. Stored objects keep the layout of the machine type that
 * wrote them (0 to 25; this build writes 23). Objects in memory use machine
 * type 26, this build's native layout, which the type manager computes so
 * that it agrees with the compiler: every "local" size and offset below is a
 * type-26 one. See README.md for the rules that make it agree.
 *
 * Results: 1000 (ftmOK) for success and 0 for a failure already signalled,
 * unless stated otherwise. A lookup that finds nothing answers null or 0
 * without a signal. Errors are the ftme records of ftm_err.h.
 */
#ifndef FV_TYPES_FTM_H
#define FV_TYPES_FTM_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom.h"
#include "platform/fst.h"
#include "platform/fvcv.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ftmOK = 1000 };

/* ---- Machine types ----------------------------------------------------------- */

enum {
    /* The layout of objects in memory (x86-64), and the local side of every
     * layout conversion. Never written and never accepted from outside: the
     * type written and sent is the storage manager's fsmLocalMachType (23). */
    ftmLocalMachType = 26,
    /* The stored size of an object is the larger of its sizes on these two. */
    ftmDatabaseMachTypeOne = 1,
    ftmDatabaseMachTypeTwo = 24,
    /* Local offset of the first VArray control word of an fvObj: its
     * header word (the stored offset is 4). */
    ftmDefaultVarrayOffset = 8,
    /* Per-architecture size records of an entry: machine types 0 .. 26. */
    ftmNumArchSizes = fvcvNumMachTypes,
    /* Conversion-program slots of an entry: slot i converts from stored type
     * i to the local type, slot 26 + i from the local type to stored type i. */
    ftmNumConvSlots = 2 * fvcvNumStoredMachTypes
};

/* ---- Member layout records ----------------------------------------------------- */

/* Layout type codes: bits 0-15 of a type word. */
typedef enum ftmAlignType {
    ftmAtInt8 = 0,
    ftmAtInt16 = 1,
    ftmAtInt32 = 2,
    ftmAtFloat32 = 3,
    ftmAtFloat64 = 4,
    ftmAtStructPtr = 5,
    ftmAtFunctionPtr = 6,
    ftmAtCharPtr = 7,
    ftmAtStruct = 8,
    ftmAtEmptyBaseClass = 9,
    ftmAtUnion = 10,
    ftmAtInt64 = 11
} ftmAlignType;

/* Flags of a type word. */
enum {
    ftmAtTypeMask = 0x0000FFFF,
    ftmAtPromotedVArray = 0x00010000, /* an embedded struct of one VArray, used as it */
    ftmAtInline = 0x00800000,         /* holds an inline association */
    ftmAtLongOid = 0x01000000,        /* a long object reference (8 bytes) */
    ftmAtShortOid = 0x02000000,       /* a short object reference */
    ftmAtSuperClass = 0x04000000,     /* a base class */
    ftmAtUnsigned = 0x08000000,
    ftmAtVTable = 0x10000000, /* never present in a layout the type manager is given */
    ftmAtVArray = 0x20000000, /* a VArray of elements of the type */
    ftmAtArray = 0x40000000   /* a fixed array of array_size elements */
};

/* Size of each layout type where no architecture is at hand (the local
 * sizes; STRUCT and UNION carry the sentinels 1000 and 2000). */
extern const uint32_t _at_sizes[fcvNumLayoutTypes];

/* The bit of a layout type code in an entry's 10-bit mask: codes 0 to 9;
 * UNION and INT64 have none. */
#define ftmMaskBit(code) (1u << (code))
enum { vtMask = 0x20 /* STRUCT_PTR: a virtual-table pointer is present */ };

typedef struct ftmEntry ftmEntry;
typedef struct ftmAssocShape ftmAssocShape;

/* One member that takes space in an object. Before the local layout a VArray
 * member carries its element array size in offset (0 for none). */
typedef struct ftmAlignData {
    uint32_t type;     /* layout type code and flags */
    ftmEntry *oidBase; /* 5001 or 5002 entry of a reference; element class of a VArray of structs */
    uint32_t array_size;  /* 1 unless ARRAY */
    ftmEntry *struct_ref; /* STRUCT: the embedded class; a VArray member: the VArray header entry */
    ftmAssocShape *assoc; /* the inline association it holds */
    uint32_t offset;      /* local offset, set by the local layout */
    uint32_t id;          /* member id */
    ftmEntry *target;     /* referenced class, when known */
} ftmAlignData;

/* One VArray control word of an object: the member's record with the element
 * type, then the element sizes (0 until first asked for). */
typedef struct ftmVArrayAlignData {
    ftmAlignData align;
    uint32_t storedElemSize;
    uint32_t localElemSize;
} ftmVArrayAlignData;

/* An entry's size on one machine type. */
typedef struct ftmArchSize {
    uint32_t size;
    uint32_t unpadded; /* without the double-first padding */
    uint8_t align;
    uint8_t computed;
} ftmArchSize;

/* ---- Object shape ------------------------------------------------------------- */

enum { ftmSwizzleVTable = 0, ftmSwizzleHandle = 1, ftmSwizzleVArray = 2 };

/* A virtual-table pointer of an object: its local offset and the table
 * address captured from a sample object. */
typedef struct ftmSwizzleStep {
    uint8_t kind;
    uint32_t offset;
    uintptr_t address;
} ftmSwizzleStep;

typedef struct ftmInlinePair {
    ftmAssocShape *assoc;
    uint32_t offset;
} ftmInlinePair;

typedef struct ftmOidPair {
    ftmAlignData *align;
    uint32_t offset;
} ftmOidPair;

typedef struct ftmObjectShape {
    uint32_t size; /* stored size: the larger of the sizes on types 1 and 24 */
    uint32_t initPages;
    uint32_t extPages;
    uint16_t versioning;
    uint8_t newDB;
    uint8_t newFD;
    uint8_t newContainer;
    uint8_t newFile;
    uint8_t moveLocal;
    uint8_t isPersistent;
    const void *vtable; /* captured from a sample object; null until then */
    uint32_t nVArray;
    uint32_t *offset; /* local offset of every VArray control word */
    uint32_t swizzle_prog_length;
    ftmSwizzleStep *swizzle_prog;
    uint32_t num_inlines;
    ftmInlinePair *inline_assocs;
    uint32_t num_oids;
    ftmOidPair *oid_fields;
    fomHandle cppDesc; /* closed handles holding the class description's ids */
    fomHandle tmiDesc;
    uint8_t newAP;
} ftmObjectShape;

/* ---- Entries -------------------------------------------------------------------- */

/* Entry flags. */
enum {
    ftmFlagHardwired = 1u << 0,
    ftmFlagShapeOnly = 1u << 1,
    ftmFlagInitialized = 1u << 2,
    ftmFlagHasName = 1u << 3,
    ftmFlagConvProgLengthComputed = 1u << 4,
    ftmFlagInProcess = 1u << 5,
    ftmFlagProcessed = 1u << 6,
    ftmFlagHasDoubleFirst = 1u << 7,
    ftmFlagDoubleFirstXlc = 1u << 8,
    ftmFlagHasVTable = 1u << 9,
    ftmFlagHasVirtualMember = 1u << 10,
    ftmFlagMaskShift = 11, /* bits 11 .. 20: the mask of layout types */
    ftmFlagMaskBits = 0x3FFu << 11,
    ftmFlagIsEmpty = 1u << 21,
    /* Contains an INT64, through structs and bases: its local alignment is
     * at least 8. Not part of the mask, whose 10 bits stay as stored. */
    ftmFlagHasInt64 = 1u << 22
};

/* Application conversion function of a class's older shapes; its caller
 * knows its real signature. */
typedef void (*ftmConvFunction)(void);

/* One block of bytes a conversion copies unchanged: length bytes from
 * offset from of the source object to offset to of the target. */
typedef struct ftmConvMove {
    uint32_t from;
    uint32_t to;
    uint32_t length;
} ftmConvMove;

/* A conversion program between the local type and one stored type: the
 * header word holds need_buffer in bit 0 (the interpreter must convert each
 * object through a separate buffer) and the number of commands, the end
 * command included, in bits 1 to 31. commands is null until the program is
 * built; a built program never changes.
 *
 * When every value keeps its bytes between the two types (the same byte
 * order and number formats: the stored type 23 and memory, say), the
 * program is also kept as moves: the blocks the commands copy, adjacent
 * ones joined, in target order (nMoves of them; moves null otherwise). An
 * object whose stored and memory layouts coincide is then one move.
 * Conversions between separate buffers run the moves in place of the
 * interpreter; the result is the same. */
typedef struct ftmConvProg {
    uint32_t header;
    fcvConvCmdEntry *commands;
    ftmConvMove *moves;
    uint32_t nMoves;
} ftmConvProg;

enum { ftmConvNeedBuffer = 1u, ftmConvLengthShift = 1 };

static inline int ftmConvProgNeedBuffer(const ftmConvProg *prog) {
    return (int)(prog->header & ftmConvNeedBuffer);
}
static inline uint32_t ftmConvProgLengthOf(const ftmConvProg *prog) {
    return prog->header >> ftmConvLengthShift;
}

struct ftmShapingProg;
struct ftmChangeList;

/* The link between two versions of a class (made by the schema load). */
typedef struct ftmClassChange {
    ftmEntry *newer;
    ftmEntry *older;
    struct ftmShapingProg *shapingProg;
    struct ftmChangeList *changes;
} ftmClassChange;

/* A class version's identity: schema number, version, class name. */
typedef struct ftmEntryId {
    uint16_t schemaN;
    uint16_t version;
    const char *name;
} ftmEntryId;

struct ftmEntry {
    uint32_t typeN;
    ftmObjectShape shape;
    uint8_t latest;  /* no newer shape of the class is known */
    uint8_t deleted; /* the class version is marked deleted */
    ftmConvFunction convFunction;
    uint32_t flags;
    ftmEntryId id; /* "<No name given>" until named */
    uint32_t nAligns;
    ftmAlignData *aligns;
    uint32_t nOwnVArrays;        /* VArray members of the own member list, counted at load */
    uint32_t nVTables;           /* virtual-table pointers, counted before layout */
    ftmVArrayAlignData *varrays; /* shape.nVArray records */
    uint32_t local_size;
    uint32_t local_align;
    /* Data size on the local type: the end of the last member before the
     * size is rounded; a derived class continues here after this entry as a
     * base with a virtual-table pointer. */
    uint32_t local_dsize;
    ftmArchSize sizes[ftmNumArchSizes];
    uint32_t convProgLength; /* bound on the commands of a program, end included */
    ftmClassChange *classChange;
    /* Slot i: from stored type i into memory; slot 26 + i: back. Built in
     * pairs on first request (ftmSelectConvProg). */
    ftmConvProg convProgs[ftmNumConvSlots];
    uint32_t nSubClasses;
    ftmAssocShape *assocList;
    ftmEntry **subClasses;
};

/* The 10-bit mask of an entry. */
static inline uint32_t ftmEntryMask(const ftmEntry *entry) {
    return (entry->flags & ftmFlagMaskBits) >> ftmFlagMaskShift;
}

/* ---- Associations ------------------------------------------------------------- */

enum {
    ftmAssocInitSize = 3,
    ftmAssocGrowthPercent = 40,
    ftmAssocKeyMask = 0x3FFFFFFF, /* the table ignores bits 30 and 31 */
    ftmAssocIdMask = 0x03FFFFFF,
    ftmAssocEndShift = 26,
    ftmAssocCardShift = 28,
    ftmAssocEndOneWay = 3,
    /* copy and version modes */
    ftmAssocDrop = 1,
    ftmAssocMove = 2,
    ftmAssocCopy = 3,
    /* propagation and inhibit bits */
    ftmAssocPropLock = 1,
    ftmAssocPropUnlock = 2,
    ftmAssocPropDelete = 4,
    ftmAssocPropCopy = 8
};

struct ftmAssocShape {
    uint32_t number; /* the association word it was created with */
    uint32_t initSize;
    ftmAlignData *inlineField;
    ftmAssocShape *inverse;
    uint8_t inline_mode; /* 0 not inline, 2 short references, 3 long references */
    uint8_t to_many;
    uint8_t is_bidirectional;
    uint8_t copy_mode;
    uint8_t version_mode;
    uint8_t prop_mode;
    uint8_t inhibit_mode;
    uint8_t growthPercent;
    uint32_t memberId;
    ftmAssocShape *next;
    ftmEntry *target;
};

/* ---- Schemas ------------------------------------------------------------------ */

typedef struct ftmSchemaEntry {
    int32_t number;
    char *name; /* the type manager's own copy */
} ftmSchemaEntry;

/* ---- Session block (component 8) ------------------------------------------- */

enum {
    ftmFullNameSize = 256,
    ftmMessageSize = 256,
    ftmNumberNameSize = 32,
    ftmClassPartMax = 255, /* characters of a schema or class part of a class text */
    ftmInitErrorSize = 1400
};

typedef struct ftmSessionData {
    int32_t critCount; /* recursion count of the critical section */
    char fullName[ftmFullNameSize];
    char msgBuffer[ftmMessageSize];
    char numberName[ftmNumberNameSize];
    fsmOID systemDbId;
    /* member-search cache */
    void *memberCacheHead;
    int32_t memberCacheOffset;
    ftmAlignData *memberCacheAlign;
    int32_t memberCacheMultiplier;
} ftmSessionData;

/* The current session's block, or null (no session, or one that existed
 * before the type manager started). */
ftmSessionData *ftmSessionDataGet(void);

/* The session-end work of the member-search cache, which lives above the
 * type manager (schema/) and keeps its list in this block: the schema
 * module installs it at library load, and the component's session end runs
 * it before the block is freed. Null: nothing to run. */
typedef void (*ftmSessionEndFunc)(void);
void ftmSetSessionEnd(ftmSessionEndFunc function);

/* ---- Process-wide state -------------------------------------------------------- */

/* Set by the first schema load or initialisation, never cleared. */
extern int32_t ftmSchemaLoaded;
/* Set through ftmCheckVTablePointer: warn when a user class has no captured
 * virtual table. */
extern int32_t ftmCheckVTableFlag;
/* Words set by the administration programs and the schema compiler. */
extern int32_t ftmClearSchemaTest;
extern int32_t ftmDDLActiveTest;

/* Set when some class has more than one shape or a deleted version. */
int ftmSchemaHasMultipleShapes(void);

/* The master schema object's identifier: set when the stored schema is
 * created or loaded; null at process start. */
extern fsmOID ftmSchemaOID;
/* The result of the one schema load or initialisation of the process (1000
 * or 0), returned by every later load. */
extern int32_t ftmSchemaLoadStatus;
/* The schema version number of the federated database: 2 after an
 * initialisation, the stored one after a load, 0 before either. */
uint32_t ftm_schema_version_number(void);
/* The value of ftmClearSchemaTest under which a schema may be initialised
 * although one is loaded (the administration programs set it). */
enum { ftmClearSchemaValue = 0x5C4E3A01 };
/* The schema compiler's value of ftmDDLActiveTest (and of the schema
 * interface's ftiDDLActiveTest): while it is set a schema load registers
 * only schema 0 and leaves the queued virtual-table functions unrun. */
enum { ftmDDLActiveValue = 0x44444C31 };

/* ---- Upgrade state ------------------------------------------------------------- */

/* The upgrade mode and the classes of the stored schema-change summary's
 * protected and verification lists. The schema load copies the lists
 * (ftmSetUpgradeLists) and the upgrade tools switch the mode; the object
 * manager and the shape queries read them. Kept under the critical
 * section. */
enum { ftmModeNormal = 0, ftmModeUpgrade = 1, ftmModePostUpgrade = 2 };

void ftm_set_upgrade_mode(void);
void ftm_unset_upgrade_mode(void);
/* Mode 2; the stored lists are the schema load's to empty
 * (ftm_set_post_upgrade_mode, schema/ftm_load.h). */
void ftmSetPostUpgradeMode(void);
int ftm_upgrade_mode(void);
/* Replaces the lists held in memory by copies of the given ones. 1, or 0
 * when there is no memory (the lists are then empty). */
int ftmSetUpgradeLists(const uint32_t *verification, size_t nVerification,
                       const uint32_t *protectedClasses, size_t nProtected);
/* Whether the list holds the class's number, or a class that is a kind
 * of it (a deleted class is found by its number alone); 0 for an empty
 * list. */
int ftm_require_verification(uint32_t classNumber);
int ftm_is_protected(uint32_t classNumber);
int ftm_schema_was_purged(void);
void set_ftm_schema_was_purged(int flag);

/* ---- The stored schema's calls ----------------------------------------------- */

/* The stored schema is made of persistent classes written with the C++
 * interface, so it lives above it (schema/); the object manager reaches its
 * load and initialisation through this record, which the schema load module
 * installs at library load. Process-wide; a null record or field: no such
 * call. Tests install theirs and put the previous record back
 * (ftmGetSchemaStore). */
typedef struct ftmSchemaStore {
    int (*load)(const fomHandle *master);
    int (*init)(const fomHandle *master);
} ftmSchemaStore;
void ftmSetSchemaStore(const ftmSchemaStore *store);
/* The record installed now (both fields null when none). */
ftmSchemaStore ftmGetSchemaStore(void);

/* Loads the stored schema whose master object the handle names into the
 * type tables, once per process: every later call returns the first
 * call's result (1000 or 0) and changes nothing. A stored type-manager
 * version outside 2000..2000 is signalled (ftmeIncompatTM, level 3) and
 * the load goes on. A class that cannot be loaded fails its schema and
 * the load (0); its entry is left as a blank placeholder, and the entries
 * loaded before it stay. Through the installed record; without one, 0
 * after ftmeInitError (level 3). */
int ftmLoadSchema(const fomHandle *master);
/* Initialises the stored schema of a new FD in the master schema object;
 * 0 on failure. Through the installed record, as ftmLoadSchema. */
int ftmInitSchema(const fomHandle *master);
/* The type number of the master schema object's class. */
uint32_t ftmSchemaTypeN(void);
void set_multiple_shapes(void);

/* ---- Change lists of class-change links ---------------------------------------- */

/* Kinds of the records of a change list. */
enum { ftmChangeKindDefault = 2, ftmChangeKindBase = 4 };

/* The head every change record starts with. */
typedef struct ftmChangeRecord {
    uint32_t memberId;
    uint32_t kind;
    struct ftmChangeRecord *next;
} ftmChangeRecord;

/* The default value of a member added by the newer version: the layout type
 * word of the value and the value in the low bytes (1, 2, 4 or 8). */
typedef struct ftmChangeDefault {
    ftmChangeRecord header;
    uint32_t layoutType;
    uint8_t value[8];
} ftmChangeDefault;

/* A base-class change: the base member in the older version, the change
 * class (2 or 4, as recorded), and the path of member ids. */
typedef struct ftmChangeBase {
    ftmChangeRecord header;
    uint32_t referenced_member;
    uint8_t changeClass;
    uint32_t pathLength;
    uint32_t *path;
} ftmChangeBase;

/* The changes from the older version to the newer one, newest first. */
typedef struct ftmChangeList {
    uint32_t nBaseChanges;
    ftmChangeRecord *head;
} ftmChangeList;

/* ---- Critical section and start -------------------------------------------- */

/* The type manager's critical section: one process mutex, entered
 * recursively per session. A nested begin in the same session does not
 * block; another thread waits at its outermost begin. */
void ftmCritSectionRecursiveBegin(void);
void ftmCritSectionRecursiveEnd(void);

/* Process start, once: the mutex and session component 8, the architecture
 * table, the tables, the built-in entries, the VArray header entry, and the
 * layout of every entry. 1000, or 0 after a signalled failure. */
int ftmProcessInit(void);
void ftmProcessTerm(void);
void ftmSessionInit(void);
/* The component's session end: the installed session-end function. */
void ftmSessionTerm(void);

/* ---- Lookup (no lock; one-entry caches) --------------------------------------- */

ftmEntry *ftmFindEntry(uint32_t type);
/* ftmFindEntry with its own cache; after a lookup not served from it, warns
 * (ftmeNoVTablePtr, level 1) about a user class without a captured virtual
 * table while ftmCheckVTableFlag is set. */
ftmEntry *ftmFindShape(uint32_t type);
void ftmClearLookupCache(void);
const char *ftmGetTypeName(uint32_t type);
uint32_t ftmGetTypeNumber(const char *name);
ftmEntry *ftmFindEntryByName(const char *text);
ftmEntry *ftmFindShapeByName(const char *text);
ftmEntry *ftmFindEntryById(const ftmEntryId *id);
fst_table *ftmGetShapeTable(void);
/* "schema/class%version" in the session's full-name buffer. */
const char *ftmEntryFullName(const ftmEntry *entry);

/* ---- Entries ---------------------------------------------------------------------- */

ftmEntry *ftmNewEntry(uint32_t type);
ftmEntry *ftmNewUnlistedEntry(void);
/* Takes the entry of the type out of the tables (the runtime schema
 * update): out of the shape table and, when it is there, out of the
 * entry-id table; then the one-entry lookup caches are cleared. The entry
 * is not freed: it goes on a list of retired entries kept until the
 * process ends, with everything it owns, because the lookups take no lock
 * and other sessions' open objects and member caches may still point at
 * it. 1000, also when the type has no entry; 0 after a fatal signal
 * (ftieFTM_SHAPE_DEL_FAILED, ftieFTM_DEL_TYPEN_MISMATCH,
 * ftieENTRYIDTABLE_DEL_FAILED), the entry then left where it was found. */
int ftmRemoveEntry(uint32_t type);
void ftmInitShape(ftmEntry *entry, int newFD, int newDB, int newContainer, int isPersistent,
                  int newAP);
/* The object manager's check of a built-in catalog shape: the entry when it
 * is complete and agrees (local size, placement flags, VArray words); else
 * ftmeInitError (level 3) and null. */
ftmEntry *ftmAddOmShape(uint32_t type, uint32_t localSize, int newFD, int newDB, int newContainer,
                        uint32_t nVArray);

/* ---- Associations ------------------------------------------------------------- */

ftmAssocShape *ftmCreateAssocEntry(uint32_t word);
ftmAssocShape *ftmAddAssocEntry(uint32_t word);
ftmAssocShape *ftmFindAssocShape(uint32_t word);
/* Takes the association entry of the word (bits 30 and 31 ignored) out of
 * the association table, so that a class loaded again registers it
 * afresh. The entry stays allocated (entries may point at it). 1000 when
 * one was taken out, 0 when there was none. */
int ftmDeleteAssocEntry(uint32_t word);
/* The word of the other end: ends 1 and 2 and the to-one bits exchanged. */
uint32_t ftmInverseAssocWord(uint32_t word);
ftmAssocShape *ftmFindInverseAssoc(uint32_t word);
ftmAssocShape *ftmFindInverseOfAssoc(ftmAssocShape *assoc);
int ftmRegisterAssoc(int *word, int number);
void ftmEncodeAssocs(void);

/* ---- Schemas ------------------------------------------------------------------ */

ftmSchemaEntry *ftmNewSchemaEntry(int32_t number, const char *name);
ftmSchemaEntry *ftmFindSchemaByNumber(int32_t number);
ftmSchemaEntry *ftmFindSchemaByName(const char *name);
int32_t ftmSchemaNumberByName(const char *name);
const char *ftmSchemaNameByNumber(int32_t number);

/* ---- Virtual tables --------------------------------------------------------- */

typedef void (*ftmVTableInitFunc)(void);

/* Records the sample's virtual table (and its swizzled pointers) for the
 * type. A type the schema lacks is an initialisation error, except the
 * kernel's units (4000 to 4999) and the bindings' classes (9100 to 9149,
 * 8508), which a schema holds only once they have been entered. */
void ftmStealVtbls(uint32_t type, const void *sample);
int ftmAddToVTableInitList(ftmVTableInitFunc function);
int ftmInitVTables(void);
void ftmSignalInitError(const char *text);
/* The pending initialisation error, or null. */
const char *ftmPendingInitError(void);
void ftmCheckVTablePointer(int flag);

/* ---- Classes and members ------------------------------------------------------- */

typedef struct ftmSubClassNode {
    uint32_t type;
    struct ftmSubClassNode *next;
} ftmSubClassNode;

/* The latest shape of an entry's class (null for null): from the entry,
 * while it has a class-change link, is not marked latest and is not
 * deleted, on to its newer version while there is one. */
ftmEntry *ftmGet_latest_shape(ftmEntry *entry);
/* The type number of the latest shape of the type's class; the type must
 * have an entry (0 otherwise). */
uint32_t ftmLatest_shape_num(uint32_t type);
/* Whether the type is its own latest shape (0 for a type without entry). */
int ftmIsMostRecentShape(uint32_t type);
/* Whether objects of the shape are to be deleted when met: 1 when the
 * entry is deleted; 1 when it is not the latest, its latest shape is
 * deleted, and either its type number is not protected or the upgrade
 * mode is not 0; else 0 (also for null). */
int ftmShouldDelete(const ftmEntry *entry);
/* ftmShouldDelete of the type's entry; 0 for a type without entry. */
int ftmIsDeletedShape(uint32_t type);
int ftmIsValidType(uint32_t type, int *current);
int ftmIsSameClass(uint32_t a, uint32_t b);
int ftmIsKindOf(uint32_t type, uint32_t target);
int ftmGetSubClassList(uint32_t type, ftmSubClassNode **out);
int ftmDelSubClassList(ftmSubClassNode *list);
/* Splits "schema/class%version": the schema is the text before the first
 * '/' ("*" without one, or when empty), the class the text after the last
 * one, the version the number after '%' in C syntax (0 when absent). 1 when
 * the class is not empty, each part has at most 255 characters, the number
 * is well formed and lies in -16000 .. 16000; else 0 and the outputs (256
 * characters each) hold no result. */
int ftmClassParse(const char *text, char *schemaOut, char *classOut, int *version);
int ftmRegisterConvFunction(const char *className, ftmConvFunction function);
/* 0 (no such member path, or wrong key type), 1 (valid on the latest shape of
 * a replaced type), 2 (valid on the type itself). */
int ftmIsValidMember(uint32_t type, int keyType, int count, const uint32_t *ids);
int32_t ftmFindMemberOffset(uint32_t type, int count, const uint32_t *ids, void *spare,
                            int *structType);

/* ---- Architectures and layouts -------------------------------------------------- */

/* The compiled-in architecture records, types 0 .. 26 in order. */
extern const fcvArch init_archs[];
extern const int num_init_archs;
/* The 12 (alignment, size) pairs of the local type in fcvArchs. */
extern const fcvAlignPair *ftmLocalAligns;

/* Copies count records into target (indexed by machine type): fewer or more
 * than 27 records, a record whose type is above 26, or a type without a name
 * signal their fatal records (ftmeArchMismatch, ftmeArchMismatchIII) and
 * give 0. ftmInitArchs runs it on init_archs and fcvArchs and points
 * ftmLocalAligns at row 26. */
int ftmInitArchTable(const fcvArch *records, int count, fcvArch *target);
int ftmInitArchs(void);

/* Completes an initialised entry: counts, lists, local layout, stored size.
 * Nothing when already processed. 1000, or 0 after a fatal signal. */
int ftmProcessEntry(ftmEntry *entry);
void ftmComputeSizeAndAlign(ftmEntry *entry, int machType);
int ftmStructSizeAndAlign(uint32_t type, int machType, uint32_t *size, uint32_t *align);
uint32_t ftmWorstCaseAlign(uint32_t mask, int machType);
/* The VArray header entry (type 999, in no table) and the record every
 * VArray member becomes. */
ftmEntry *ftmVArrayEntry(void);
extern ftmAlignData ftmVArrayAlign;

uint32_t ftmGetVArrayEntrySize(ftmVArrayAlignData *record, uint32_t *localSize);

ftmAlignData *ftmMemberAlign(uint32_t type, uint32_t memberId);
uint32_t ftmMemberOffset(uint32_t type, uint32_t memberId);
int ftmFindOffset(uint32_t type, uint32_t baseType, uint32_t *offset);
int ftmCreateOffsetTableMap(void);
int ftmFindOffsetTable(uint32_t type, fst_table **out);
int ftmAdjustOffsetToBase(uint32_t *offset, uint32_t baseType, uint32_t derivedType);
int ftm_is_oid_entry(const ftmEntry *entry);
int ftm_is_short_oid_entry(const ftmEntry *entry);

/* ---- Conversion programs ------------------------------------------------------ */

/* Objects move between a stored layout (machine types 0 to 25) and the
 * memory layout (26) only: the pairs are {t, 26} and {26, t}. Anything else
 * signals ftmeBadConvertArch (level 3) and fails. Programs are built on first
 * request, inside the critical section, and run outside it. */

/* The command of a layout type code (fcvConvUInt16 ...), or -1 when the code
 * has none (UNION, unknown codes). STRUCT has none either: it signals
 * ftmeStructFound (level 3) and gives -1. */
int ftmConvCommandOf(uint32_t code);
/* The name the program dump prints for a command ("fcvConvUInt16"), or null. */
const char *ftmConvCommandName(int command);

/* The conversion program length of an entry: 1 plus one per member record,
 * a STRUCT record counting its struct's length minus 1 per array element.
 * Computed once (conv_prog_length_computed). */
uint32_t ftmConvProgLength(ftmEntry *entry);

/* The program converting the entry's objects from fromMachType to
 * toMachType; both programs of the pair are built together when missing.
 * Null after a signalled failure (ftmeBadConvertArch, ftmeInternalProgN,
 * ftmeOutOfMemory, ftmeConversionError, ftmeProgLength); a failed build
 * leaves both slots empty, and a later request builds again. */
const ftmConvProg *ftmSelectConvProg(ftmEntry *entry, int fromMachType, int toMachType);

/* Converts one object of the type from fromMachType's layout at in to
 * toMachType's at out (in == out converts in place). Into memory the target
 * must be zero-filled first: pointer members receive only their low 4 bytes
 * and virtual-table pointers nothing. 1000, or 0 after ftmeNoEntry,
 * ftmeBadConvertArch or ftmeConversionError (the output is then undefined). */
int ftmConvert(uint32_t type, const void *in, void *out, int fromMachType, int toMachType);

/* The offset in the layout of stored machine type machType of the member
 * value at localOffset in the memory layout: the value of the program
 * converting from machType into memory whose memory side starts at
 * localOffset gives its stored side. 1000, or 0 without a signal when no
 * value starts there (a virtual-table pointer, padding, the inside of a
 * value) or the program cannot be had (then signalled). */
int ftmStoredOffset(uint32_t type, uint32_t localOffset, int machType, uint32_t *storedOffset);

/* Converts VArray number varrayNumber of an object of the type, given its
 * storage: a 32-bit element count, then the elements from 4 bytes in, or 8
 * when that side's element size is above 4 (always 4 for the VArray of an
 * inline to-many association). The count is converted too. 1000 or 0
 * (ftmeNoEntry, ftmeNoSuchVarray, ftmeBadConvertArch, ftmeConversionError). */
int ftmConvertVarray(uint32_t type, uint32_t varrayNumber, const void *in, void *out,
                     int fromMachType, int toMachType);

/* Writes the captured virtual-table pointers into every element of a VArray
 * of structs in the memory layout; nothing for other elements or structs
 * without a pointer. 1000; 0 with ftmeNoSuchVarray (level 3) for a null
 * entry or varray or a VArray number out of range. */
int ftmFixVarrayVTables(ftmEntry *entry, uint32_t varrayNumber, void *varray);

/* ---- Shaping programs ---------------------------------------------------------- */

/* When a class evolves, its objects stay stored in the shape they were
 * written in. The object manager brings an object of an older shape up to
 * the latest shape when it activates it, by running the shaping program the
 * type manager builds from the two shapes' entries and the change lists of
 * the versions between them. Programs run on objects in memory (the type-26
 * layout): offsets are local offsets, a VArray member is an 8-byte word, a
 * long reference 8 bytes and a short one 4. */

/* Opcodes of a step. */
enum {
    ftmShapeFiller = 0,        /* a replaced base class's filler: nothing */
    ftmShapeStruct = 1,        /* embedded struct: nested program per element */
    ftmShapeDropOidVArray = 2, /* dropped VArray of references: delete it */
    ftmShapeLongToShort = 3,   /* long reference became short */
    ftmShapeShortToLong = 4,   /* short reference became long */
    ftmShapeVLongToShort = 5,  /* VArray of long references became short */
    ftmShapeILongToShort = 51, /* the same, an inline to-many association */
    ftmShapeVShortToLong = 6,  /* VArray of short references became long */
    ftmShapeIShortToLong = 61, /* the same, an inline to-many association */
    ftmShapeVStruct = 7,       /* VArray of structs whose element shape changed */
    ftmShapePrimitive = 8,     /* basic member whose basic type changed */
    ftmShapeVPrimitive = 9,    /* VArray of basic values whose type changed */
    ftmShapeDropVArray = 10,   /* dropped VArray of non-reference elements */
    ftmShapeVArrayKept = 11,   /* VArray kept; every VArray move */
    ftmShapeAssocDropped = 12, /* association dropped */
    ftmShapeVLongLater = 13,   /* VArray of long references, short in a later version */
    ftmShapeILongLater = 131,  /* the same, an inline to-many association */
    ftmShapeLongLater = 14,    /* long reference, short in a later version */
    ftmShapeVLongToAssoc = 15, /* inline to-many, long, became non-inline */
    ftmShapeVLongLaterToAssoc = 16,
    ftmShapeVShortToAssoc = 17,
    ftmShapeLongLaterToAssoc = 18, /* inline to-one became non-inline */
    ftmShapeLongToAssoc = 19,
    ftmShapeShortToAssoc = 20,
    ftmShapeAssocToVLong = 21, /* non-inline association became inline */
    ftmShapeAssocToVLongLater = 211,
    ftmShapeAssocToVShort = 22,
    ftmShapeAssocToLong = 23,
    ftmShapeAssocToLongLater = 231,
    ftmShapeAssocToShort = 24,
    ftmShapeAssocShortLater = 25, /* links that point outside are dropped */
    ftmShapeAssocEnd = 26,        /* the links take the new association's word */
    ftmShapeAssocProp = 261,      /* the same, and the array marked changed */
    ftmShapeDefault = 27,         /* added basic member with a default value */
    ftmShapeCopy = 30,            /* member kept: plain copy */
    ftmShapePurge = 100,          /* VArrays of a replaced base no path covers */
    ftmShapeOpcodeLimit = 262     /* every opcode lies below */
};

/* One step: eight fields, sub's meaning depending on the opcode (nested
 * program, default value, association entry, purge list). */
typedef struct ftmShapingElement {
    uint32_t memberId;
    uint32_t opcode;
    uint32_t oldOffset;
    uint32_t newOffset;
    uint32_t count;
    uint32_t oldSize;
    uint32_t newSize;
    void *sub;
} ftmShapingElement;

/* An association step: the opcode (12, 25, 26 or 261), the old shape's
 * association word and the association entry the opcode names. */
typedef struct ftmShapingAssoc {
    uint32_t opcode;
    uint32_t number;
    ftmAssocShape *assoc;
} ftmShapingAssoc;

/* Sub of opcode 100: the local offsets of the VArray words no path covers. */
typedef struct ftmPurgeList {
    uint32_t count;
    uint16_t *offsets;
} ftmPurgeList;

/* A program from an old shape to target, the latest shape of its class. It
 * is built once, kept in the old shape's class-change link, never changed
 * and never freed; it is shared by every session and thread. */
typedef struct ftmShapingProg {
    uint32_t nElements;
    uint32_t nVArrayMoves;
    uint32_t nAssocs;
    ftmEntry *target;
    ftmShapingElement *elements;
    ftmShapingElement *varrayMoves;
    ftmShapingAssoc *assocs;
} ftmShapingProg;

/* The program from oldShape to newShape. 1000 with the program; 1000 with a
 * null program between "fvVString" and "fvUtf8String" (either way round) of
 * a class that has no older version; 0 with a null program when the shapes
 * are equal (the caller copies), when newShape is not oldShape's latest
 * shape, or when the build failed (ftmeShapingNoConvProg,
 * ftmeShapingProgError, ftmeShapingDAProgError, or silently for a nested
 * program or a default of an unsupported type). A failed build is not kept:
 * a later request builds again. Built inside the critical section. */
int ftmGetShapingProg(ftmEntry *oldShape, ftmEntry *newShape, ftmShapingProg **prog);

/* ---- Built-in layouts --------------------------------------------------------- */

/* Enters the kernel's own classes, the schema's classes and the catalog
 * records as hard-wired entries, with their association entries. */
void ftmInitSchemaShapes(void);

#ifdef __cplusplus
}
#endif

#endif
