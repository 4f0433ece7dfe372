/*
 * fom_obj: objects in memory. Creating objects, opening and activating
 * them, upgrading them to update mode and closing handles.
 *
 * Every persistent object in memory is a converted copy. Its slot on the
 * page keeps the stored form (machine type of the page's writer, byte 0 of
 * the page; this build writes 23), sized by the class's stored size; the
 * object itself lives in the session's copy space in the memory layout
 * (type 26), zero-filled before anything is written into it, and the
 * first 8 bytes of its place on the page hold the copy's address (the
 * storage manager's copy-space accessors are the only readers and
 * writers of those bytes). In memory, word 0 holds the class's registered
 * virtual-table word, every varray member a fomVCB pointer (varray 0, the
 * association array, at ftmDefaultVarrayOffset), and every embedded
 * object its virtual-table word. On the page, word 0 holds the type
 * number and every varray member the varray's {page, slot}.
 *
 * Activation converts the stored bytes into new copy space with the type
 * manager's conversion program (from the page's machine type to 26), then
 * writes the memory-only words; shut-down (fom_page.h) converts back.
 * Every step that can fail runs before the slot is marked copied out, so
 * a failed activation releases what it took, closes the slot and leaves
 * the page in disk form.
 *
 * Results: 2000 success, 0 failure already signalled. Records belong to
 * the session's thread; nothing is locked.
 */
#ifndef FV_OBJECTS_FOM_OBJ_H
#define FV_OBJECTS_FOM_OBJ_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "storage/base/fsm_handle.h"
#include "storage/objects/fsm_key.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ftmEntry ftmEntry;

enum {
    /* Bits of a slot's type byte the object manager sets or reads. */
    fomSlotContainerObject = 0x04,
    fomSlotVersionShift = 4, /* version status in bits 4-5 */
    fomSlotVersionMask = 0x30,
    fomSlotVarray = 0x40, /* the slot holds a varray */
    fomSlotKeyed = 0x80,  /* the slot holds a keyed object */
    /* Open flags of the internal open calls. */
    fomOpenMayVersion = 1, /* a new version may be made (no versions yet) */
    fomOpenNoStats = 2,    /* the open is not counted in the statistics */
    fomOpenNoCount = 4,    /* the open does not add to the open count */
    fomOpenNoCount2 = 8,
    fomOpenFindByOid = 16, /* find an active object's block by identifier */
    /* Bytes of a varray member's stored form in its 8-byte memory word. */
    fomVarrayWordSize = 8
};

/* ---- Shared with the varray and page modules ------------------------------------ */

/* 1 when objects of a page of this machine type must be converted for
 * memory: another byte order, or another layout class than the memory
 * layout's. Every stored type (0 to 25) does. */
int fomPageNeedsConversion(int arch);
/* 1 when the page's byte order differs from the memory's. */
int fomPageOtherByteOrder(int arch);
/* The machine type of the page of a buffer (byte 0 of the page). */
int fomPageArch(const fsmBC *pBc);
/* Copy-space block sizes are rounded to 8 so that a block is given back
 * with the size it was taken with. */
size_t fomCopySize(size_t size);
/* Writes the memory-only words of an object: word 0 the shape's
 * virtual-table word, and the virtual-table words of its embedded
 * objects. */
void fomSetMemoryWords(const ftmEntry *shape, void *bytes);
/* Reads or writes a varray member's stored form {page, slot}: two local
 * 16-bit values in the first 4 bytes of the 8-byte member word (the
 * other 4 are zero when written). */
void fomGetStoredVarrayRef(const void *member, uint16_t *page, uint16_t *slot);
void fomSetStoredVarrayRef(void *member, uint16_t page, uint16_t slot);
/* Stores a varray block pointer into its member word. */
void fomSetVcbMember(void *bytes, const ftmEntry *shape, uint32_t index, fomVCB *vcb);
/* The first varray block of the object's group (its varray 0), or null. */
fomVCB *fomOCBGroup(const fomOCB *ocb);
/* The object's identifier (the home identifier of its slot). */
fsmOID fomOCBOid(const fomOCB *ocb);
/* Pins the buffer for the first open of an active object and raises its
 * high-pin mark to the object's place. */
void fomPinOnFirstOpen(fomOCB *ocb);

/* ---- Creation ---------------------------------------------------------------------- */

/* Creates an object of type near the near handle's object, container or
 * database (container 0 means the default container 2); a container class
 * makes a container first (initial pages and growth percent default to
 * the class's, hashed flag and name go to the container). out becomes the
 * open handle of the new object, open for update; on failure it is the
 * null open handle. */
fomResult fomNewObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out,
                    uint32_t initialPages, uint32_t growthPercent, int hashed,
                    const char *containerName);
fomResult fomNewObjInternal(uint32_t type, const fomHandle *nearHandle, fomHandle *out,
                            uint32_t initialPages, uint32_t growthPercent, int hashed,
                            const char *containerName, uint8_t containerKind);
fomResult fomNewObjInOC(uint32_t type, uint32_t nearDbOc, uint32_t nearPageSlot, fomHandle *out,
                        uint32_t initialPages, uint32_t growthPercent, int hashed,
                        const char *containerName, uint8_t containerKind);
/* As fomNewObj, but the object must fit one page (no large object). */
fomResult fomNewObjS(uint32_t type, const fomHandle *nearHandle, fomHandle *out,
                     uint32_t initialPages, uint32_t growthPercent, int hashed,
                     const char *containerName);
/* Creates an object whose memory bytes are given (local size of the
 * class); size must be the class's stored size and the class no container
 * class, else 0 without a message. */
fomResult fomNewObj2(uint32_t type, const fomHandle *nearHandle, fomHandle *out, const void *bytes,
                     uint32_t size, fomSessionData *ws);
/* Creates an object in the near container and makes it the container's
 * container object. */
fomResult fomNewCObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out);
/* Creates a keyed object in a hashed container. keyOffset is the key's
 * offset in the object in memory; the page receives it at the matching
 * stored offset. */
fomResult fomNewKObj(uint32_t type, const fomHandle *nearHandle, fomHandle *out, const void *key,
                     uint16_t keyOffset, int keyLength, int hashKind);
/* Activates the bytes of a new (or, with reinitialise, retyped) object:
 * copy space, shape word, open count, chain, varrays absent, memory-only
 * words. bytes, when given and clear is 0, are the memory form to start
 * from. */
fomResult fomInitNewObj(fomOCB *ocb, ftmEntry *shape);
fomResult fomInitNewObjNoClear(fomOCB *ocb, ftmEntry *shape, const void *bytes);
fomResult fomDoInitNewObj(fomOCB *ocb, ftmEntry *shape, int clear, const void *bytes,
                          int reinitialise);

/* ---- Opening and activation ---------------------------------------------------------- */

/* fomOpenObj (fom.h): a closed handle is opened (flags 1 allow a new
 * version), an open one re-opened and counted. fomOpenObj1 re-opens an
 * open handle without counting it; fomOpenObj2 is the form used inside
 * the object manager. */
fomResult fomOpenObj1(fomHandle *handle, uint8_t mode, int storageFlags, fomSessionData *ws);
fomResult fomOpenObj2(fomHandle *handle, uint8_t mode, fomSessionData *ws);
/* The object manager's own open of an object it works on (locks,
 * propagation, versions): a closed handle is opened with fomOpenObj2 (never
 * as a new version) and *openedHere set, telling the caller to close it
 * again; an open one must hold an object and is upgraded when the mode
 * asks for update. 1, or 0 after the error was signalled. */
int fomOpenOrUpgrade(fomHandle *handle, uint8_t mode, int *openedHere, fomSessionData *ws);
/* Re-open or upgrade of an open handle. */
fomResult do_upgrade(fomHandle *handle, int mode, int openFlags, fomSessionData *ws);
/* The activation path of an open, after the storage manager's answer. */
fomResult do_slower_open(fomHandle *handle, int mode, int storageAnswer, fsmHandle *sh,
                         uint8_t typeByte, int openFlags, int storageFlags, fomSessionData *ws);
/* Builds the in-memory object of a slot just opened (answer 4000). */
fomResult fomActivateObj(fsmHandle *sh, int mode, fomOCB **out, fomSessionData *ws);
/* Re-opens an object already active (answer 4001). */
fomResult fomReactivateObj(fsmHandle *sh, uint8_t mode, int openFlags, fomOCB **out,
                           fomSessionData *ws);
/* The bytes of the object (opened and pinned), or null. */
void *fomOidVM(const fsmOID *oid, int mode, fomSessionData *ws);
/* Marks the object updated without keeping it open. */
fomResult fomUpdateOid(const fsmOID *oid);
/* Upgrades an active object to update mode: its page and the pages of
 * its open varrays are marked updated. */
fomResult fomDoUpdateObj(fomOCB *ocb);
fomResult do_sm_upgrade_obj(fomOCB *ocb);
fomResult fomPropagateUpdate(fomOCB *ocb);
/* Opens a keyed object by key (mode 0 means read); keyOffset is the key's
 * offset in memory. out is the null open handle on failure. */
fomResult fomOpenKObj(fomHandle *out, const fomHandle *nearHandle, int mode, const void *key,
                      uint16_t keyOffset, int keyLength, int hashKind, fsmTypeTest test,
                      uint32_t wanted);
/* Opens the container (database, container id) and its container object. */
fomResult fomOpenCObjById(fomHandle *out, uint16_t db, uint16_t oc, int mode);
/* Opens the next live object of the page from slot *position on (read
 * mode); 2000 with *position and out, 2001 after the last slot. */
fomResult fomOpenNextObjOnPg(fsmBC *pBc, int *position, fomHandle *out);
/* Automatic conversion of older shapes: off (0 once an object was
 * converted in the session). */
fomResult fomDisableObjectConversion(void);
/* Registers the application's conversion function of a class with the
 * type manager, by the class's name ("schema/class", "class" for schema
 * "*"); the function runs for objects of its older shapes. 2000, or 0
 * after the type manager's signal. */
fomResult fomSetConversionFunction(const char *className, void (*function)(void));
/* The type manager into upgrade mode, in which objects of types that need
 * verification or of deleted protected shapes can be opened: 2000, or 0
 * after 2211 while a federated database is open in the session. */
fomResult fomSetUpgradeConversion(void);
/* The object schema version of the container a closed handle names. */
uint32_t fomContSchemaVersion(const fomHandle *container);
/* Sets the object schema version of the container a closed handle names
 * to the federated database's schema version, opening the container for
 * update when the transaction has not: 2000, or 0 (the open's failure
 * signalled; a container the storage manager does not hold open for the
 * change answers 0). */
fomResult fomMakeOcSchemaCurrent(const fomHandle *container);
/* The check that ends the upgrade of an object to its latest shape: in
 * upgrade mode, with object conversion on, when objects of the old type
 * need verification, the references of the reshaped object (its control
 * block and latest shape) are validated (fomValidateRefs); a failure
 * signals 2637 with the old type number. 2000 otherwise, or the
 * validation's result. */
fomResult fomValidateUpgradedObject(fomOCB *ocb, const ftmEntry *latest, uint32_t oldType,
                                    fomSessionData *ws);

/* ---- Closing --------------------------------------------------------------------------- */

/* fomCloseObj (fom.h): a closed handle is 2123; the last close unpins the
 * page and, outside hot mode, shuts the object down (fom_page.h). */

/* ---- Catalog holds ------------------------------------------------------------------- */

/* A catalog container may not stay open over a commit, so whoever opens
 * one closes it as often as it opened it. An object that lies in a catalog
 * (an index object of database or federation scope) and is opened while
 * its catalog is not open, as an application's handle opens it, opens the
 * catalog itself: the object then holds that level of the catalog, and its
 * last close (or its deletion) gives it back once the object is shut down.
 * What objects still open hold at a commit is given back by
 * fomReleaseCatalogHolds before the commit checks the open containers; the
 * commit shuts those objects down as it does every open object. An abort
 * drops the holds with the containers (fomForgetCatalogHolds). */
void fomReleaseCatalogHolds(void);
void fomForgetCatalogHolds(void);
/* 1 when the control block holds its catalog (the flag is cleared: the
 * caller gives the level back with fomReleaseCatalogHold), else 0. */
int fomTakeCatalogHold(fomOCB *ocb);
/* Gives back one level of the database's catalog that an object held. */
void fomReleaseCatalogHold(uint16_t db);

#ifdef __cplusplus
}
#endif

#endif
