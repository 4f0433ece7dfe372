/*
 * fom_name: names of objects in scopes, as far as the catalog names its
 * container entries (the scope {database, 1, 0, 0} of a database's catalog
 * container).
 *
 * A name is two named records (storage kind 192) in the scope's container:
 * the name record (hash kind 11: scope key word, name length byte, name,
 * named OID; keyed by its first name length + 5 bytes) and the OID record
 * (hash kind 1: scope key word, named OID, name; keyed by its first 12
 * bytes). The scope key word is the scope OID's page << 16 | slot (0 for
 * a container-wide scope). Records are written in the page's byte order;
 * keys are built in local order. The named object's slot type gets bit
 * 0x02 and its association array the entry 0x040003EC naming the scope.
 *
 * Lookups that find nothing answer 0 (fomOpenObjByName 2001) without a
 * message. Results: 2000, or 0.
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
    fomAssocNameOnObject = 0x040003EC,
    fomNameRecordMax = 500,
    fomNameValueMax = 255
};

fomResult fomCreateName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                        const fsmOID *named);
/* The named OID of name in the scope. */
fomResult fomGetByName(const fsmOID *scope, int hashKind, const char *name, int nameLength,
                       fsmOID *named);
/* The name of the OID in the scope (nameSize bytes of room, terminated). */
fomResult fomGetName(const fsmOID *scope, const fsmOID *named, char *name, int nameSize,
                     uint16_t *nameLength);
fomResult fomDelNByName(const fsmOID *scope, int hashKind, const char *name, int nameLength);
fomResult fomDelNByOID(const fsmOID *scope, int hashKind, const fsmOID *named);

/* Names the object (open or closed handle) in the scope; 2140 empty,
 * 2107 taken, 2106 already named there. */
fomResult fomNameObj(const char *name, fomHandle *object, const fsmOID *scope);
/* 2001 when the name is not found; else opens the named object in mode
 * (0: out is only filled as a closed handle). */
fomResult fomOpenObjByName(fomHandle *out, const fsmOID *scope, const char *name, uint8_t mode);
/* Removes the object's name from the scope with its association entry. */
fomResult fomDeleteName(fomHandle *object, const fsmOID *scope);

#ifdef __cplusplus
}
#endif

#endif
