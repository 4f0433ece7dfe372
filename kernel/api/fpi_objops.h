/*
 * fpi_objops: keys, system scopes and look-ups by name and by key.
 *
 * Names and keys live in scope objects. A federation handle stands for
 * the object #1-2-0-0, a database handle n for #n-2-0-0, a partition
 * handle n for #n-2-0-1; an object handle is its own scope.
 *
 * A keyed look-up copies a string key into the session's 1024-byte key
 * buffer; a key that does not fit there is refused (74) before any copy.
 */
#ifndef FV_API_FPI_OBJOPS_H
#define FV_API_FPI_OBJOPS_H

#include <stdint.h>

#include "api/fpi_handle.h"
#include "storage/base/fsm_handle.h"

/* Key types of fvKey, in the order of the storage manager's key codes
 * (1 to 6, then 11 for both character kinds); 6 is a NUL-terminated
 * string, 7 a run of characters. */
enum fvKeyType : unsigned {
    fvcKeyUInt16 = 0,
    fvcKeyUInt32 = 1,
    fvcKeyUInt64 = 2,
    fvcKeyInt16 = 3,
    fvcKeyInt32 = 4,
    fvcKeyInt64 = 5,
    fvcKeyString = 6,
    fvcKeyChars = 7,
    fpiMaxKeyType = 7
};

/* A key of a keyed object: its type, the key's offset in the object (the
 * word the storage manager's hashed look-up takes), its size in bytes and
 * its value. */
struct fvKey {
    unsigned type;
    unsigned word;
    unsigned size;
    const void *value;
};

/* The storage manager's key code of a key type (0 to 7), 0 for others. */
int fpiKeyCode(unsigned keyType);

/* The system scope a handle stands for; 0 with a null identifier for a
 * kind it cannot stand for. */
int fpiUserScopeToSysScope(const fvHandleBase &scope, fsmOID *systemScope);

/* Named look-up: 1 when the object of that name in the scope is found and
 * of class type (opened in mode, or only identified for mode 0). */
int fpiLookupObj(unsigned int type, fpiHandle<fvObj> &result, const fvHandleBase &scope,
                 const char *name, fvMode mode);
/* Keyed look-up in a database or object scope. */
int fpiLookupObj(unsigned int type, fpiHandle<fvObj> &result, const fvHandleBase &scope,
                 const fvKey &key, fvMode mode);

/* The typed look-ups of handles and references. */
template <class T>
int fpiHandle<T>::lookupObj(const fvHandleBase &scope, const fvKey &key, fvMode mode) {
    return fpiLookupObj(T::fpiTypeN, *this, scope, key, mode);
}
template <class T>
int fpiHandle<T>::lookupObj(const fvHandleBase &scope, const char *name, fvMode mode) {
    return fpiLookupObj(T::fpiTypeN, *this, scope, name, mode);
}
template <class T>
int fpiRef<T>::lookupObj(const fvHandleBase &scope, const fvKey &key, fvMode mode) {
    fpiHandle<fvObj> temporary;
    const int result = fpiLookupObj(T::fpiTypeN, temporary, scope, key, mode);
    *this = temporary;
    return result;
}
template <class T>
int fpiRef<T>::lookupObj(const fvHandleBase &scope, const char *name, fvMode mode) {
    fpiHandle<fvObj> temporary;
    const int result = fpiLookupObj(T::fpiTypeN, temporary, scope, name, mode);
    *this = temporary;
    return result;
}

/* First step of deleting through a handle: 1 when the deletion may go on
 * (a null handle: nothing to do), the object then open for update and, for
 * a container, locked exclusively; otherwise 0 after the refusal (57, 58,
 * 62, 63, raised), whatever the error handler answered. */
int fpiDelOpenObj(fpiHandle<fvObj> &handle, int withPropagation);

#endif
