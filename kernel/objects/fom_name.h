/*
 * fom_name: names of objects in scopes.
 *
 * Any object can be a scope in which other objects (or containers) are
 * named; the catalog names its container entries in the scope
 * {database, 1, 0, 0} of a database's catalog container. A name is
 * unique in its scope, and an object has at most one name per scope.
 *
 * A name is two named records (storage kind 192) in the scope's container:
 *
 *   name record (hash kind 11)   scope key word u32, name length u8, name,
 *                                named OID 4 x u16; keyed by its first
 *                                name length + 5 bytes
 *   OID record (hash kind 1)     scope key word u32, named OID 4 x u16,
 *                                name; keyed by its first 12 bytes
 *
 * The scope key word is the scope OID's page << 16 | slot (0 for a
 * container-wide scope). Records are written in the byte order of the page
 * that receives them; keys are built in local order (the storage manager
 * converts them for the comparison), and an OID read back is converted to
 * local order. Records are built in the session's 500-byte name buffer.
 *
 * The names are mirrored by association entries: the named object holds
 * 0x040003EC with the scope's OID, an object scope (page not 0) holds
 * 0x080003EC with the named object's OID, so deleting either side removes
 * the name (fom_assoc.h, fomDAAll). A container-wide scope has no
 * association array: only the named object's entry is stored. A named
 * object's slot type carries the bit 0x02.
 *
 * Invariants:
 *   - a name has at most 255 characters; a longer one is refused (2214)
 *     before anything is written, and a name is never cut to fit;
 *   - a name exists with both records or not at all: when the second
 *     record (or the association entries) cannot be made, what was made is
 *     removed again before the failure is reported.
 *
 * Lookups that find nothing answer 0 (fomOpenObjByName 2001) without a
 * message. Results: 2000, or 0 after a signalled failure.
 */
#ifndef FV_OBJECTS_FOM_NAME_H
#define FV_OBJECTS_FOM_NAME_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomNameHashKind = 11,
    fomOidHashKind = 1,
    fomNamedRecordKind = 192,
    fomSlotNamed = 0x02,
    fomAssocNameOnObject = 0x040003EC, /* on the named object, naming the scope */
    fomAssocNameOnScope = 0x080003EC,  /* on the scope, naming the named object */
    fomNameRecordMax = 500,            /* the session's name buffer */
    fomNameValueMax = 255,             /* longest name (its length is one byte) */
    fomNamePrefix = 5,                 /* scope key word and length byte */
    fomOidRecordKey = 12               /* scope key word and named OID */
};

/* ---- Records of a scope --------------------------------------------------------- */

/* Creates both records of the name; 2107 the name is taken, 2106 the OID
 * has a name in the scope already, 2214 a name over 255 characters. */
fomResult fomCreateName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                        const fsmOID *named);
/* The named OID of the name in the scope (0 without a message when not
 * found). */
fomResult fomGetByName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                       fsmOID *named);
/* The name of the OID in the scope, terminated, in nameSize bytes of room
 * (a name that does not fit is 2214, never cut). */
fomResult fomGetName(const fsmOID *scope, const fsmOID *named, char *name, int nameSize,
                     uint16_t *nameLength);
/* Deletes both records of the name (2214 for a name over 255 characters). */
fomResult fomDelNByName(const fsmOID *scope, int hashKind, const char *name, int nameLength);
/* Deletes both records of the named OID. */
fomResult fomDelNByOID(const fsmOID *scope, int hashKind, const fsmOID *named);

/* ---- Names of objects ------------------------------------------------------------ */

/* Names the object (open or closed handle; opened for update here when
 * closed) in the scope (an open or closed handle): 2140 empty, 2107 taken,
 * 2106 already named there. */
fomResult fomNameObj(const char *name, fomHandle *object, const fomHandle *scope);
/* The object's name in the scope. */
fomResult fomGetObjName(const fomHandle *scope, const fomHandle *object, char *name, int nameSize,
                        uint16_t *nameLength);
/* 2001 without a message when the name is not found; else out gets the
 * named OID and is opened in mode (0: left closed). */
fomResult fomOpenObjByName(fomHandle *out, const fsmOID *scope, const char *name, uint8_t mode);
/* 0 without a message when the name is null, empty or not found; else out
 * gets the named OID (closed) and a non-zero mode opens it. */
fomResult fomOpenNObj(const char *name, const fomHandle *scope, fomHandle *out, uint8_t mode);
/* The records of the name, or of the named OID, in the scope; the
 * association entries stay (fomDAAll removes them with the object). */
fomResult fomDeleteNameByName(const fomHandle *scope, const char *name);
int fomDeleteNameByOID(const fomHandle *scope, const fsmOID *named);
/* Removes the object's name from the scope with its association entries. */
fomResult fomDeleteName(fomHandle *object, const fomHandle *scope);

#ifdef __cplusplus
}
#endif

#endif
