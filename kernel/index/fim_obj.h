/*
 * fim_obj: persistent objects as the index manager reaches them.
 *
 * The index manager reads index objects, key descriptions, key fields and
 * the objects it indexes, and makes and deletes the string holders of long
 * string keys. Those calls belong to the C interface, above this layer, so
 * the C interface hands them down as one record of functions
 * (fimSetObjectCalls) at library load (api/c/fci_index.cpp). Without a
 * record every call fails: opens and creations answer 0, readers null.
 *
 * Handles are the object manager's (objects/fom.h): an open handle (kind
 * 0) or an identifier handle (kind 1). Open modes: 1 read, 2 update.
 */
#ifndef FV_INDEX_FIM_OBJ_H
#define FV_INDEX_FIM_OBJ_H

#include <stdint.h>

#include "objects/fom.h"
#include "storage/base/fsm_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fimObjectCalls {
    /* Opens a kind-1 handle (or upgrades an open one to update); 1 or 0. */
    int (*openObj)(fomHandle *handle, int mode);
    /* Gives an open handle's reference back (kind 1 again); 1 or 0. */
    int (*closeObj)(fomHandle *handle);
    /* The data of the object in memory (a kind-1 handle is opened for read
     * into the handle itself); null after a signalled failure. */
    void *(*getObjVM)(fomHandle *handle);
    /* The class type number of the handle's object; 0 when none. */
    uint32_t (*getObjTypeN)(const fomHandle *handle);
    /* The identifier of the handle's object (zero when none). */
    fsmOID (*getObjId)(const fomHandle *handle);
    /* Creates an object of the class near the near handle's object,
     * container or database; out is its open handle (update). 1 or 0. */
    int (*createObj)(uint32_t type, const fomHandle *nearHandle, fomHandle *out);
    /* Deletes the (open or kind-1) handle's object; 1 or 0. */
    int (*deleteObj)(fomHandle *handle);
    /* The target of a to-one association of the source, opened in mode
     * (0: not opened) into out; out null when the end is unset. 1, or 0
     * when the open or the walk failed. */
    int (*getAssoc)(fomHandle *source, uint32_t word, fomHandle *out, int mode);
    /* Variable-size arrays, given the value of the array member: the
     * element count (0 for none); the start of the element storage; a new
     * array of count elements (its element storage; null for 0 or on
     * failure; the owner is opened for update). */
    unsigned (*getVArraySize)(void *array);
    void *(*getVar)(void *array, unsigned index, unsigned elementSize);
    void *(*newVar)(void *array, unsigned count, unsigned elementSize);
} fimObjectCalls;

/* Installs the record (null: none); it must outlive its use. */
void fimSetObjectCalls(const fimObjectCalls *calls);
/* The installed record; never null (a record whose calls fail when none
 * is installed). */
const fimObjectCalls *fimObj(void);

/* The value of the variable-size array member at `offset` of an object's
 * data (the member word, as the array calls take it). */
void *fimVArrayAt(const void *data, uint32_t offset);

#ifdef __cplusplus
}
#endif

#endif
