/*
 * fim_key: index shapes and search keys.
 *
 * A shape describes one tree: its container, root, entry lengths and the
 * key field descriptors with their comparators. The shape of a user index
 * is built from key field definitions (fimIndexDef) by fimBuildIndexShape,
 * whatever they were read from; the identifier tree's shape and the two
 * catalog shapes are fixed. A search key is a copy of the shape's
 * descriptors with values and operators set by the caller.
 *
 * Memory shortage signals 2574 and fails (0); other results are 2000.
 */
#ifndef FV_INDEX_FIM_KEY_H
#define FV_INDEX_FIM_KEY_H

#include <stddef.h>
#include <stdint.h>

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

/* Prepares the descriptor's search key from the shape (no object): copies
 * the descriptors when it has none and sets the fields in use and the
 * positioning fields (identifier tree 1; unique: the key fields;
 * non-unique: key fields and identifier). 2000 or 0. */
int fimSetSrchKey(fimIndexDesc *descriptor, fimSearchKey *key, const void *object);
/* Sets field `field`'s operator and search value (not copied: it must
 * outlive the search). 2000, or 0 for a field the key does not have. */
int fimSetKeyData(fimIndexDesc *descriptor, int field, int mode, const void *value);
/* A search key equal to the current entry (converted); a unique index also
 * takes the identifier. The values point into the key's conversion
 * buffer. 2000, 2001 when the entry's string holder is gone, or 0. */
int fimInitSrchKeyFromShape(fimIndexDesc *descriptor, fimSearchKey *key);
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
