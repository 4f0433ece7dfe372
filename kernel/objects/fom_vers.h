/*
 * fom_vers: versions of objects, their genealogy and default version, and
 * check-out and check-in of objects.
 *
 * Version status: bits 4-5 of the object's slot type (fomSlotVersionMask):
 * 0 not versioned, 1 linear (only the newest version branches on), 2 or 3
 * branching. Opening a closed handle for update through fomOpenObj or
 * fomOpenObj1 (never fomOpenObj2, which the object manager uses inside)
 * of an object whose status is not 0 makes a new version (do_version):
 * a copy in copy mode 2 near the object, associated with it through
 * 0x240003E8 (its inverse 0x180003E8 on the new version names the
 * previous one); under linear versioning the old version's status becomes
 * 0, so it is updated in place from then on. The handle then denotes the
 * new version. Container objects are never versioned (2128).
 *
 * Genealogy: a class-1007 object made near the first version that becomes
 * a default; 0x280003E9 on it lists the versions (0x140003E9 on each names
 * it), 0x380003EA names the default version (0x340003EA on the version).
 *
 * Check-out: a class-1006 record near the object (mode, user name, time),
 * recorded on the object only (0x240003EB), and, with locking on, two
 * locks taken without waiting (exclusive for a write check-out, shared
 * for a read one): the object under a name outside the ordinary ones
 * {database | 0xE000, container, page, slot, 0} and its page
 * {FD number, database, container, page, 0}. They conflict with another
 * transaction's check-out or page lock while the lock server holds them;
 * check-in releases both. A check-in finds the user's record by the whole
 * user name; a name longer than the record holds (fomChkUserMax) cannot
 * check out (2541) and nothing is written, so two users sharing a prefix
 * never release each other's check-outs.
 *
 * Results: 2000 (2002 where named), 2001 for "none", or 0 after a
 * signalled failure. Locks taken by a failed check-out are released.
 */
#ifndef FV_OBJECTS_FOM_VERS_H
#define FV_OBJECTS_FOM_VERS_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* System associations of versions, genealogy and check-out. */
    fomAssocNextVersion = 0x240003E8,    /* on a version: its next versions */
    fomAssocPrevVersion = 0x180003E8,    /* on a new version: its previous one */
    fomAssocGenealogy = 0x140003E9,      /* on a version: its genealogy */
    fomAssocVersions = 0x280003E9,       /* on a genealogy: its versions */
    fomAssocDefaultVersion = 0x380003EA, /* on a genealogy: the default version */
    fomAssocCheckOuts = 0x240003EB,      /* on an object: its check-out records */
    /* Check-out modes. */
    fomChkRead = 1,
    fomChkWrite = 2,
    /* The check-out record's user name field and the longest name it
     * holds with its terminator. */
    fomChkUserField = 32,
    fomChkUserMax = fomChkUserField - 1,
    /* The database word of a check-out's object lock. */
    fomChkLockDbMark = 0xE000
};

/* The check-out record (class 1006) in memory. */
typedef struct fomCheckOutInfo {
    uintptr_t vtable;
    void *assocs;
    uint8_t mode;
    char user[fomChkUserField];
    int32_t time;
} fomCheckOutInfo;

/* Makes a new version of the open object and turns the handle to it; the
 * old version's close result, or 0. */
fomResult do_version(fomHandle *handle, fomSessionData *ws);
/* Sets the version status (0 to 3); 2000, or 0 (2128 for a container
 * object). */
fomResult fomSetObjVS(fomHandle *handle, uint8_t versionStatus, fomSessionData *ws);

/* The object's genealogy as a closed handle: 2000, 2001 when it has none,
 * 0. */
fomResult fomGetDefV(fomHandle *object, fomHandle *genealogy);
/* Makes the object its genealogy's default version, creating the
 * genealogy when there is none (2002); the genealogy stays open for the
 * caller. 2000, 2002 or 0. */
fomResult fomSetDefV(fomHandle *object, fomHandle *genealogy);

/* Check-out in mode 1 (read) or 2 (write); 2000 or 0. */
fomResult fomChkOutObj(fomHandle *handle, int mode);
/* Check-in of the user's check-out; 2000 or 0 (2562 without one). */
fomResult fomChkInObj(fomHandle *handle);
/* The number of the object's check-out records in mode. */
int fomQueryObjChk(fomHandle *handle, int mode);

/* Where check-out and check-in take the user's name: fosGetUserName
 * unless replaced (null puts it back). Process-wide; a test seam. */
typedef const char *(*fomUserNameFn)(void);
void fomSetUserNameSource(fomUserNameFn source);

#ifdef __cplusplus
}
static_assert(sizeof(fomCheckOutInfo) == 56 && __builtin_offsetof(fomCheckOutInfo, mode) == 16 &&
                  __builtin_offsetof(fomCheckOutInfo, user) == 17 &&
                  __builtin_offsetof(fomCheckOutInfo, time) == 52,
              "fomCheckOutInfo in memory");
#endif

#endif
