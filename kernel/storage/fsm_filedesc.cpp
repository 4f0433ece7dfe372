/*
 * Making and freeing file, image and tie-breaker descriptors.
 */
#include "storage/fsm_filedesc.h"

#include <string.h>

#include "platform/fos.h"
#include "platform/fst.h"
#include "storage/fsm.h"

extern "C" {

// Builds and tears down the in-memory tree that describes a database: a descriptor per database
// number, a linked list of images below it and an optional tie-breaker image. Allocation alone
// leaves a descriptor outside the session's file table; the adding call enters it, and freeing can
// take it out again. Every image comes from one constructor, which bounds the names. A descriptor
// owns its images, tie-breaker and view, while controllers are only pointed to. Freeing closes no
// files, so open images must be closed first.
fsmFileDesc *fsmAllocFileDesc(uint32_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    fsmFileDesc *fd = static_cast<fsmFileDesc *>(fosCalloc(1, sizeof(fsmFileDesc)));
    if (fd == nullptr) {
        fsmErr(122001, fsmMsgNoMemory, static_cast<int>(sizeof(fsmFileDesc)));
        return nullptr;
    }
    fd->dbId = static_cast<uint16_t>(dbId);
    fd->fresh = 1;
    fd->available = 1;
    fd->timestamp = 0xFFFFFFFFu;
    fvpInitArg(&fd->view);
    // Works without a current session too; the view then carries federated-database id 0.
    fd->view.id.fdId = ws != nullptr ? static_cast<uint32_t>(ws->fdId) : 0;
    fd->view.id.dbId = dbId;
    return fd;
}

fsmFileDesc *fsmFindFileDesc(uint32_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    void *value = nullptr;
    if (ws == nullptr || ws->fileTable == nullptr) return nullptr;
    return fst_lookup(ws->fileTable, dbId, &value) ? static_cast<fsmFileDesc *>(value)
                                                   : nullptr;
}

fsmFileDesc *fsmAddFileDesc(uint32_t dbId) {
    fsmSessionData *ws = fsmGetWS();
    if (!FSM_CHECK(ws != nullptr && ws->fileTable != nullptr)) return nullptr;
    fsmFileDesc *fd = fsmAllocFileDesc(dbId);
    if (fd == nullptr) return nullptr;
    if (fst_insert(ws->fileTable, dbId, fd) < 0) {
        fsmErr(122002, fsmMsgNoMemory, static_cast<int>(sizeof(fst_entry)));
        // Passes 0 because the insert failed, so there is no table entry of this descriptor to
        // remove.
        fsmFreeFileDesc2(fd, 0);
        return nullptr;
    }
    return fd;
}

// Reports its failures at location, location + 1 and location + 2, so each caller's base number
// needs two free numbers after it.
static fsmFileReplDesc *fsmNewReplDesc(const char *sysName, const char *fName, int location) {
    // Equal length is refused as well: 63 characters plus the terminator just fill sysName, and
    // the unbounded strcpy below relies on it.
    if (strlen(sysName) >= fsmHostNameMax) {
        fsmErr(location, 4364, sysName, static_cast<int>(fsmHostNameMax));
        return nullptr;
    }
    if (strlen(fName) >= fsmPathNameMax) {
        fsmErr(location + 1, 4365, fName, static_cast<int>(fsmPathNameMax));
        return nullptr;
    }
    fsmFileReplDesc *r = static_cast<fsmFileReplDesc *>(fosCalloc(1, sizeof(fsmFileReplDesc)));
    if (r == nullptr) {
        fsmErr(location + 2, fsmMsgNoMemory, static_cast<int>(sizeof(fsmFileReplDesc)));
        return nullptr;
    }
    // The zero fill would leave 0, which is a valid descriptor number, so a closed image needs -1
    // explicitly.
    r->nmFd = -1;
    strcpy(r->sysName, sysName);
    strcpy(r->fName, fName);
    r->available = 1;
    fvpInitId(&r->viewId);
    return r;
}

/* ownerGiven: the controller or partition check passed. The checks run in
 * order and stop at the first that fails; whatever kept the image from
 * being made is followed by the failed assertion of the image itself. */
static fsmFileReplDesc *fsmAddRepl(int ownerGiven, fsmFileDesc *fileDesc, const char *sysName,
                                   const char *fName, fsmControlDesc *controller,
                                   uint32_t lfdId, int weight, int location) {
    fsmFileReplDesc *fileReplDesc = nullptr;
    if (ownerGiven && FSM_CHECK(fileDesc) && FSM_CHECK(sysName) && FSM_CHECK(fName) &&
        FSM_CHECK(weight > 0))
        fileReplDesc = fsmNewReplDesc(sysName, fName, location);
    if (!FSM_CHECK(fileReplDesc)) return nullptr;
    fsmFileReplDesc *r = fileReplDesc;
    r->controller = controller;
    // An attached controller determines the partition, so a number passed beside it is dropped and
    // lfdId stays 0.
    r->lfdId = controller != nullptr ? 0 : lfdId;
    r->weight = weight;
    r->next = fileDesc->replicas;
    fileDesc->replicas = r;
    fileDesc->numReplicas++;
    return r;
}

fsmFileReplDesc *fsmAddFileReplDesc(fsmFileDesc *fileDesc, const char *sysName,
                                    const char *fName, fsmControlDesc *controller,
                                    int weight) {
    return fsmAddRepl(FSM_CHECK(controller), fileDesc, sysName, fName, controller, 0, weight, 122010);
}

fsmFileReplDesc *fsmAddFileReplDescWithLFD(fsmFileDesc *fileDesc, const char *sysName,
                                           const char *fName, uint32_t lfdId, int weight) {
    return fsmAddRepl(FSM_CHECK(lfdId), fileDesc, sysName, fName, nullptr, lfdId, weight, 122020);
}

static void fsmFreeReplDesc(fsmFileReplDesc *r) {
    if (r == nullptr) return;
    fvpDtorId(&r->viewId);
    fosFree(r);
}

int fsmRemoveFileReplDesc(fsmFileDesc *fileDesc, fsmFileReplDesc *imageDesc) {
    if (!FSM_CHECK(fileDesc) || !FSM_CHECK(imageDesc)) return 0;
    // Walks the addresses of the links rather than the nodes, so unlinking the head needs no
    // special case.
    for (fsmFileReplDesc **link = &fileDesc->replicas; *link != nullptr;
         link = &(*link)->next) {
        if (*link != imageDesc) continue;
        *link = imageDesc->next;
        fileDesc->numReplicas--;
        // closest may point at the image about to be freed and would otherwise dangle.
        if (fileDesc->closest == imageDesc) fileDesc->closest = nullptr;
        fsmFreeReplDesc(imageDesc);
        return fsmOK;
    }
    return fsmErr(122030, 4880, imageDesc->sysName, imageDesc->fName,
                  static_cast<int>(fileDesc->dbId));
}

static fsmFileReplDesc *fsmNewTieBreaker(fsmControlDesc *controller, uint32_t lfdId) {
    // Empty names pass both length checks, so only lack of memory can fail here, reported at
    // 122042. The result is in no list; it is freed with a file descriptor only once stored in its
    // tieBreaker field.
    fsmFileReplDesc *r = fsmNewReplDesc("", "", 122040);
    if (r == nullptr) return nullptr;
    r->controller = controller;
    r->lfdId = controller != nullptr ? 0 : lfdId;
    r->weight = 1;
    return r;
}

fsmFileReplDesc *fsmInitTieBreaker(fsmControlDesc *controller) {
    return fsmNewTieBreaker(controller, 0);
}

fsmFileReplDesc *fsmInitTieBreakerWithLFD(uint32_t lfdId) {
    return fsmNewTieBreaker(nullptr, lfdId);
}

void fsmFreeFileDesc2(fsmFileDesc *fileDesc, int inTable) {
    if (fileDesc == nullptr) return;
    fsmFreeReplDesc(fileDesc->tieBreaker);
    for (fsmFileReplDesc *r = fileDesc->replicas; r != nullptr;) {
        // Read before the free, since r is gone afterwards.
        fsmFileReplDesc *next = r->next;
        fsmFreeReplDesc(r);
        r = next;
    }
    fvpDtorArg(&fileDesc->view);
    // The entry goes before the memory does, so the table never keeps a pointer to a freed
    // descriptor.
    if (inTable) {
        fsmSessionData *ws = fsmGetWS();
        fst_key key = fileDesc->dbId;
        if (ws != nullptr && ws->fileTable != nullptr) fst_delete(ws->fileTable, &key, nullptr);
    }
    fosFree(fileDesc);
}

void fsmFreeFileDesc(fsmFileDesc *fileDesc) { fsmFreeFileDesc2(fileDesc, 1); }

// Frees with inTable 0 so that the table is not changed from inside its own iteration; returning
// FST_DELETE makes the iteration drop the entry instead.
static int fsmFreeEach(fst_key, void *value, void *) {
    fsmFreeFileDesc2(static_cast<fsmFileDesc *>(value), 0);
    return FST_DELETE;
}

// Empties the table but keeps it, so descriptors can be added again afterwards.
void fsmFreeFileDescs(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr && ws->fileTable != nullptr)
        fst_foreach(ws->fileTable, fsmFreeEach, nullptr);
}

}  // extern "C"
