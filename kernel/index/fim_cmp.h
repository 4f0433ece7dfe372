/*
 * fim_cmp: key comparison and the conversion of entries, fields and search
 * keys between machine types.
 *
 * Index pages stay in the byte order of the machine that wrote them; every
 * comparison is made on local values. Comparators take the search value
 * first and the entry's field second, copy both before comparing (no
 * alignment is needed) and answer fimLess, fimEqual or fimGreater (the
 * search value against the field), or 0 on error.
 */
#ifndef FV_INDEX_FIM_CMP_H
#define FV_INDEX_FIM_CMP_H

#include <stddef.h>
#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scan results of the operator compare. */
enum { fimScanMatch = 2000, fimScanPast = 2001, fimScanSkip = 2002 };

int fimCmpChar(const void *value, const void *field, uint32_t width);
int fimCmpUint8(const void *value, const void *field);
int fimCmpInt16(const void *value, const void *field);
int fimCmpUint16(const void *value, const void *field);
int fimCmpInt32(const void *value, const void *field);
int fimCmpUint32(const void *value, const void *field);
int fimCmpFloat32(const void *value, const void *field);
int fimCmpFloat64(const void *value, const void *field);
int fimCmpInt64(const void *value, const void *field);
int fimCmpUint64(const void *value, const void *field);
int fimCmpShortOid(const void *value, const void *field);
int fimCmpLongOid(const void *value, const void *field);
int fimCmpTypeClassN(const void *value, const void *field);
/* Strings of codes 15 to 22; a prefix-form tie is decided by the whole
 * string of the holder object in (database, container) of the tree. */
int fimCmpString(const void *value, const void *field, uint32_t width, uint16_t database,
                 uint16_t container, uint32_t code);
/* Database numbers, then the containers when both are non-zero. */
int fimCmpDBOCOid(const void *value, const void *field);

/* The numeric comparator of a key type code, or null (characters, strings,
 * unknown codes). */
fimCmpFunc fimComparatorFor(uint32_t code);
/* Whether the code is one of the key type codes. */
int fimKnownCode(uint32_t code);
int fimIsPrefixString(uint32_t code);
int fimIsFixedString(uint32_t code);

/* Converts one field of `length` bytes by its code; inEntry: a prefix-form
 * string is width - 4 bytes followed by its holder reference (else its
 * characters). 1 or 0 (unknown code, conversion failure). */
int fimConvertField(const void *source, void *destination, uint32_t code, uint32_t length,
                    int fromType, int toType, int inEntry);
int fimConvertoid(const void *source, void *destination, int fromType, int toType);
int fimConvertSoid(const void *source, void *destination, int fromType, int toType);
int fimConvertlPage(const void *source, void *destination, int fromType, int toType);

/* Converts an entry of the current page into local format: into buffer,
 * or the shape's conversion buffer when null; interior tells the last
 * field is a child page. Returns the destination, or null after 2574. */
uint8_t *fimConvertIndexObj(fimIndexDesc *descriptor, const uint8_t *entry, uint8_t *buffer,
                            int fromType, int toType, int interior);

/* Positioning compare of the search key with an entry of `page`: 1, 3 or
 * 4, or 0. */
int fimStartCompare(fimIndexDesc *descriptor, const fsmBC *page, const uint8_t *entry);
/* Whether a comparison result (the search value against the field: fimLess,
 * fimEqual, fimGreater) satisfies the operator (fimOp*: the field against
 * the value). */
int fimOpHolds(uint32_t op, int result);
/* Operator compare for scans: fimScanMatch (the entry satisfies every field
 * in use), fimScanPast (no later entry can: the entry is above an upper
 * bound of a field before which every key field is held to the entry's
 * value by an equality), fimScanSkip (a later entry may), or 0. */
int fimSrchCompare(fimIndexDesc *descriptor, const fsmBC *page, const uint8_t *entry);

/* 2000 when the open object's current values equal the descriptor's
 * converted current entry (identifier field: the object's identifier;
 * class field: its class), else 2002 (also for an object whose class is
 * not the indexed class or derived from it). */
int fimCompareObj(fimIndexDesc *descriptor, const fomHandle *object);

/* ---- String holders ---------------------------------------------------------------- */

/* A holder's short identifier in its tree's container: {page, slot}. */
typedef struct fimHolderRef {
    uint16_t page;
    uint16_t slot;
} fimHolderRef;
/* Creates a string holder (class 4097) holding the string, near the tree
 * container the session keeps (set by every tree search); its short
 * identifier, or {0, 0} after a signalled failure. */
fimHolderRef fimCreateVString(const char *string);
/* Reads the whole string of the holder {database, container, page, slot}
 * (for codes 15 and 19 a holder object). A new copy the caller frees, or
 * null after a signalled failure (2622). */
char *fimRetrieveString(uint16_t database, uint16_t container, fimHolderRef ref, uint32_t code);
/* Deletes the holder; 2000 or 0. */
int fimDeleteVString(uint16_t database, uint16_t container, fimHolderRef ref);

/* Converts the search values of the fields in use into the page's machine
 * type (the key's conversion buffer); the fields' current values point at
 * the result. 1 or 0 after 2574. */
int fimConvertSrchKey(fimIndexDesc *descriptor, int pageType);

#ifdef __cplusplus
}
#endif

#endif
