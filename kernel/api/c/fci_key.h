/*
 * fci_key: keys, scopes and names through the C interface: keyed objects
 * created and looked up by key, and objects named, unnamed and looked up
 * by name in a scope.
 *
 * A scope is a handle. A federation, database or partition handle stands
 * for the catalog object that holds its names and keys: the federation
 * for #1-2-0-0, database n for #n-2-0-0 (its default container, which is
 * hashed), partition n for #n-2-0-1; an object handle is its own scope.
 *
 * A string key is copied into the session's key buffer (fciKeyBufferSize
 * bytes, fci_init.h) and padded with zero bytes up to its key size, so
 * that the stored key of a short text is the same whatever bytes follow
 * the caller's terminator. A text longer than its key size, or a key size
 * the buffer cannot hold, is refused before anything is copied.
 *
 * Refusals (fpi_err.h records, level 2): creation 72, 321 and 73 for a
 * federation, partition or unusable scope, 906 for an invalid object
 * handle, 71 for a string key too long; look-ups 76 for a scope that is
 * null or stands for nothing ("keyed" or "named"), 74 for a string key
 * too long; naming 906 for the object, 907 for the scope; 911 for a key
 * type outside 0 to 8 or a key offset beyond 16 bits. A null required
 * pointer is the fatal fveAssert of unit "fciObject".
 */
#ifndef FV_API_C_FCI_KEY_H
#define FV_API_C_FCI_KEY_H

#include <stdint.h>

#include "api/c/fci_conv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A key, passed by address; the public header declares the same record
 * under the same guard. */
#ifndef FV_FCI_KEY
#define FV_FCI_KEY
typedef struct fciKey {
    uint32_t type;     /* 0 to 8: the key's type (fcivKeyType); 6 a zero-terminated text */
    int32_t attribute; /* the key's offset in the object's memory layout */
    uint32_t size;     /* the key's size in bytes, not 0 */
    const void *value; /* the key's bytes */
} fciKey;
/* The key type of a zero-terminated text, and the last key type. */
enum { fciKeyString = 6, fciMaxKeyType = 8 };
#endif

/* Creates a keyed object of the class near the scope (a database, whose
 * default container holds it, an object, or a container by its container
 * object or its identifier {database, container, 0, 0}; the container
 * must be hashed); the key's bytes are written at its offset in the new
 * object. out becomes the object's open handle (update). 1, or 0
 * with out made null. Context text "fciNewKeyObj()". */
int fciCreateKeyObj(unsigned typeNumber, fomHandle *nearHandle, fciKey *key, fomHandle *out);
/* Opens, in the mode (0 reads), the object of the key in the scope (as
 * creation takes it, or a federation or partition scope) whose class is
 * typeNumber or derived from it; typeNumber also names the class whose
 * layout places the key. 1, or 0 with out made null. */
int fciLookupKeyObj(fomHandle *scope, fciKey *key, fvMode mode, fomHandle *out,
                    unsigned typeNumber);

/* Names the object in the scope. 1, or 0 (the object manager refuses an
 * empty name, a name taken and an object already named there). */
int fciNameObj(fomHandle *handle, fomHandle *scope, const char *name);
/* The object's name in the scope, in the next name buffer (fci_init.h),
 * or null; signals nothing. */
const char *fciGetObjName(fomHandle *handle, fomHandle *scope);
/* Removes the object's name from the scope. A name given must be the
 * object's name there: another object's name is left alone (0). */
int fciUnnameObj(fomHandle *handle, fomHandle *scope, const char *name);
/* The object of that name in the scope, opened in the mode (0: an
 * identifier handle). 1, or 0 with out made null. */
int fciLookupObj(fomHandle *scope, const char *name, fvMode mode, fomHandle *out);

#ifdef __cplusplus
}

/* The identifier handle (kind 1) of the catalog object a scope handle
 * stands for, or an object handle as it is; false for a handle whose 8
 * bytes are zero, a numbered handle with number 0 and other kinds. */
bool fciScopeHandle(const fomHandle *scope, fomHandle *out);

#endif

#endif
