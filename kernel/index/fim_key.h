/*
 * fim_key: index shapes and search keys.
 *
 * A shape describes one tree: its container, root, entry lengths and the
 * key field descriptors with their comparators. The shape of a user index
 * is built from key field definitions (fimIndexDef) by fimBuildIndexShape;
 * fimGetIndexShape reads those definitions from a stored index object (its
 * key description and key fields, member offsets from the type manager).
 * The identifier tree's shape and the two catalog shapes are fixed. A
 * search key is a copy of the shape's descriptors with values and
 * operators set by the caller (fimSetKeyData) or filled from an object
 * (fimSetSrchKey).
 *
 * Member offsets are offsets in the memory layout (machine type 26): values
 * are read from objects in memory, and entries are written in the page's
 * machine type.
 *
 * Memory shortage signals 2574 and fails (0); other results are 2000.
 */
#ifndef FV_INDEX_FIM_KEY_H
#define FV_INDEX_FIM_KEY_H

#include <stddef.h>
#include <stdint.h>

#include "index/fim_obj.h"
#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One key field of a user index: declaring class, key type code, width in
 * the entry, member offset in an object of the indexed class (not 0) and
 * member id. */
typedef struct fimKeyFieldDef {
    uint32_t classType;
    uint32_t code;
    uint32_t width;
    uint32_t memberOffset;
    uint32_t memberId;
} fimKeyFieldDef;

/* What a user index's shape is built from. */
typedef struct fimIndexDef {
    fsmFileDesc *fileDesc;
    uint16_t database;
    uint16_t container; /* holds both trees */
    int16_t unique;
    uint8_t scope; /* 2, 3 or 5 */
    uint32_t classType;
    uint32_t shapeType; /* the index object's type number */
    uint32_t root;
    uint32_t oidRoot;
    uint32_t nKeys;
    const fimKeyFieldDef *keys;
} fimIndexDef;

/* Which catalog (fimDefICatShape). */
enum { fimSMCatalog = 1, fimOMCatalog = 2 };

/* The main tree's shape of a user index (n key fields, then the identifier
 * and class fields): entry lengths sum of widths + 12. 2156 for a field of
 * an unknown code, a zero width or a member offset of 0. */
int fimBuildIndexShape(fimICB *icb, const fimIndexDef *def);
/* The identifier tree's shape of that index; flags the control block. */
int fimDefSecondBTreeShape(fimICB *icb, const fimIndexDef *def);
/* A catalog's shape (fimSMCatalog or fimOMCatalog); flags the control
 * block fimIcbKeep | fimIcbNoPopulate | fimIcbCatalog. */
int fimDefICatShape(fimICB *icb, int catalog);
/* Frees a shape and everything it owns. */
void fimFreeShape(fimIShape *shape);

/* ---- Stored index objects ------------------------------------------------------ */

/* Association word from an index object to its key description. */
enum { fimKeyDescLink = 0xD4001002u };
/* Type numbers of the stored index classes. */
enum {
    fimTypeIndexBase = 4098,
    fimTypeKeyedIndex = 4099,
    fimTypeKeyField = 4100,
    fimTypeKeyDesc = 4102
};
/* Statuses of fimValidateIndexKeyDesc: the index is to be deleted (1000),
 * its class's shape is still known though not valid (3000), or 0 when
 * the description holds. */
enum { fimKeyDescDelete = 1000, fimKeyDescUnknown = 3000 };

/* The fields of a stored index object (class 4098 or derived). */
typedef struct fimIndexObj {
    uint8_t scope;          /* 2 federation, 3 database, 5 container */
    uint16_t treeContainer; /* container of both trees, in the index's database */
    uint32_t schemaVersion;
    uint32_t root;
    uint32_t oidRoot;
} fimIndexObj;

/* Reads the index object's fields (the handle is opened for read when it
 * is an identifier handle, and closed again). 2000, or 0 after a signalled
 * failure (2156 when the object is not an index object). */
int fimReadIndexObj(fomHandle *index, fimIndexObj *out);
/* Writes them (the object is opened for update). 2000 or 0. */
int fimWriteIndexObj(fomHandle *index, const fimIndexObj *fields);

/* Builds the control block's shape from the stored index object: the main
 * tree (oidTree 0) or the identifier tree (1). The index object lies in
 * the database of its identifier; both trees in its tree container. 2000,
 * or 0 after 2156 (no key description, a key field missing, a member
 * offset that cannot be found), 2574, or the object manager's failure. */
int fimGetIndexShape(fomHandle *index, fimICB *icb, int oidTree);
/* The same as fimShapeBuilder functions (fim_session.h): source is the
 * index object's fomHandle. */
int fimIndexShapeBuilder(fimICB *icb, const void *indexHandle);
int fimOidShapeBuilder(fimICB *icb, const void *indexHandle);
/* The key field descriptors of a key description into the shape (n + 2
 * descriptors for n key fields). 2000 or 0 (2156, 2574). */
int fimGetIndexKeyShape(fomHandle *keyDesc, fimIShape *shape);

/* Checks the index's key description against the schema: *status is
 * fimKeyDescDelete when its class or a key field's member is gone,
 * fimKeyDescUnknown when the class is not valid but its shape is known,
 * else 0; a class that got a new type number is rewritten with it in the
 * description and its key fields. *classType is the stored class. 2000,
 * or 0 after a signalled failure (2156 without a description). */
int fimValidateIndexKeyDesc(fomHandle *index, int *status, uint32_t *classType);
/* Stores the current schema version number in the index object. 2000 or
 * 0. */
int fimUpdateIndexSchemaVersion(fomHandle *index);

/* ---- Search keys ------------------------------------------------------------------ */

/* Prepares the descriptor's search key from the shape: copies the
 * descriptors when it has none and sets the fields in use and the
 * positioning fields (identifier tree 1; unique: the key fields;
 * non-unique: key fields and identifier). With an open object handle the
 * values are filled from the object (fimSetKeyFromObj; the class field from
 * the object's class; an object of a subclass is read through its base
 * part of the indexed class). Results: 2000; 2002 when the object cannot
 * be indexed (its message signalled: 2185 a fixed-form string longer than
 * the field, 2189 a null one; 2002 without a message for an object whose
 * class is not the indexed class or derived from it); 0 after a signalled
 * failure. The values point into the object's memory and the key: they
 * are valid while the object stays open. */
int fimSetSrchKey(fimIndexDesc *descriptor, fimSearchKey *key, const fomHandle *object);
/* The value of one key field in an object's data (already moved to the
 * indexed class's part): *out points at it (strings: their characters, ""
 * for an unset variable string, null for a null one). The identifier
 * field's value is stored in the field. 2000, or 0 (2601 for an object
 * whose identifier has database 0). */
int fimSetKeyFromObj(const fomHandle *object, const void *data, fimKeyField *field,
                     const void **out);
/* Sets field `field`'s operator and search value (not copied: it must
 * outlive the search). 2000, or 0 for a field the key does not have. */
int fimSetKeyData(fimIndexDesc *descriptor, int field, int mode, const void *value);
/* A search key equal to the current entry (converted); a unique index also
 * takes the identifier. The values point into the key's conversion
 * buffer. 2000, 2001 when the entry's string holder is gone, or 0. */
int fimInitSrchKeyFromShape(fimIndexDesc *descriptor, fimSearchKey *key);
/* One field of a predicate, as the query layer hands it: the member
 * (declaring class and member path), its key type code, the operator
 * (fimOp*) and the value (local format; strings their characters). */
typedef struct fimPredField {
    uint32_t classType;
    uint32_t code;
    uint32_t pathLen;
    const uint32_t *path;
    uint32_t op;
    const void *value;
} fimPredField;
/* A search key for the index from the predicate's fields that name its
 * key fields, in the index's key order (a field matches when it names the
 * same declaring class and path and has the same code, or both codes are
 * string codes 15, 16, 19 or 20). out is the caller's; free it with
 * fimDoFreeIkKey. 2000 (out->inUse the matched count, maybe 0) or 0. */
int fimBuildSearchKey(const fimPredField *fields, int count, fomHandle *index, fimSearchKey *out);
/* Orders the key's fields for positioning (equalities and at most one
 * lower bound that follow the index's key order). */
void fimFindStartKey(fimIndexDesc *descriptor);

/* Stored length of a search value: a prefix-form string longer than the
 * field, its length + 1; otherwise the width. */
size_t fimKeyLen(const fimKeyField *field, const void *value);
int isVarChar(uint32_t code);

/* Copies key field descriptors (member paths copied, values kept); 1 or 0
 * after 2574. */
int fimCopyFieldPath(fimKeyField *destination, const fimKeyField *source);
fimKeyField *fimCopyKeyFields(const fimKeyField *source, int count);
void fimFreeKeyFields(fimKeyField *fields, int count);
void fimDoFreeIkKey(fimSearchKey *key);
/* A whole copy of a search key into `saved` (fimSaveSrchKey) and back
 * (fimDoRestoreSrchKey, which frees what the descriptor's key held). */
int fimSaveSrchKey(const fimIndexDesc *descriptor, fimSearchKey *saved);
void fimDoRestoreSrchKey(fimIndexDesc *descriptor, fimSearchKey *saved);
void fimSwapSrchFields(fimSearchKey *key, int a, int b);
int fimAllocateSrchKeyBuf(fimSearchKey *key, size_t length);
/* Same reserved word and same member path. */
int fimIsSameimKey(const fimKeyField *a, const fimKeyField *b);

#ifdef __cplusplus
}
#endif

#endif
