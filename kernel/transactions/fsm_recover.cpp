/*
 * Journal recovery: phase one (forward scan and classification), phase two
 * (physical undo of the tail after the last logical record, then the sync
 * of the database files and the truncation of the journal), phase three
 * (the index entries through the index manager), the pruning of the
 * object manager's list, and the journal information scan.
 */
#include "transactions/fsm_recover.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "index/fim.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/base/fsm_debug.h"
#include "storage/base/fsm_err.h"
#include "storage/pages/fsm_fetch.h"
#include "storage/containers/fsm_filedesc.h"
#include "storage/containers/fsm_vp.h"
#include "storage/io/fsm_image.h"
#include "storage/pages/fsm_large.h"
#include "storage/base/fsm_msg.h"
#include "storage/containers/fsm_oc.h"
#include "storage/format/fsm_ocrec.h"
#include "storage/pages/fsm_page.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/base/fsm_session.h"
#include "storage/pages/fsm_slot.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_log.h"
#include "transactions/fsm_logprint.h"
#include "transactions/fsm_logsess.h"
#include "transactions/fsm_tran.h"

namespace {

enum {
    locListsMemory = 920001,
    locUnknownKind = 920002,
    locInDoubt = 920003,
    locOpenForRecovery = 920004,
    locNoContainer = 920005,
    locWrongContainer = 920006,
    locCorruptAdd = 920007,
    locInsertMap = 920008,
    locCocMismatch = 920009,
    locLargeMap = 920010,
    locUndoKind = 920011,
    locNoLogInfo = 920012,
    locNodeMemory = 920013,
    locOpenNext = 920014,
    locCheckAgain = 920015,
    locUndoUnpin = 920016,
    locFilePageUnpin = 920017,
    locFilePageNoQuorum = 920018,
};

// The phase-two fault-injection point, right before the journal is cut.
const char kPhase2Truncate[] = "Phase 2 truncate";

fsmRecoverLists *sessionLists(fsmSessionData *s) {
    if (s->recoverLists == nullptr)
        s->recoverLists = static_cast<fsmRecoverLists *>(fosCalloc(1, sizeof(fsmRecoverLists)));
    return s->recoverLists;
}

template <typename T> T *newNode() {
    T *node = static_cast<T *>(fosCalloc(1, sizeof(T)));
    if (node == nullptr) fsmErr(locNodeMemory, fsmMsgNoMemory, int(sizeof(T)));
    return node;
}

void freeOmEntry(fsmOMRecList *e) {
    while (fsmOMRecList *image = e->images) {
        e->images = image->next;
        freeOmEntry(image);
    }
    if (e->record != nullptr) {
        // A container entry is kept reduced (fsmLogScanContainerEntry): its
        // name is all it owns.
        if (fsmLogKindOf(e->kind)->scan == fsmLogScanContainerEntry) fosFree(e->record->oc.name);
        else fsmLogFreeRecord(e->kind, e->record);
        fosFree(e->record);
    }
    fosFree(e);
}

// Drops every entry of the object-manager list that drop() selects.
template <typename Pred> void dropOm(fsmRecoverLists *l, Pred drop) {
    for (fsmOMRecList **at = &l->omList; *at != nullptr;) {
        fsmOMRecList *e = *at;
        if (drop(e)) {
            *at = e->next;
            freeOmEntry(e);
        } else {
            at = &e->next;
        }
    }
}

bool inList(const fsmRecDbNode *list, uint32_t id) {
    for (; list != nullptr; list = list->next)
        if (list->id == uint16_t(id)) return true;
    return false;
}

int addNumber(fsmRecDbNode **list, uint32_t id) {
    fsmRecDbNode *n = newNode<fsmRecDbNode>();
    if (n == nullptr) return fsmFailure;
    n->id = uint16_t(id);
    n->next = *list;
    *list = n;
    return fsmOK;
}

// A container-close node of phase one.
struct OcfNode {
    uint16_t db;
    uint16_t oc;
    uint16_t physOc;
    fsmFileDesc *fileDesc;
    OcfNode *next;
};

void freeOcf(OcfNode *n) {
    while (n != nullptr) {
        OcfNode *next = n->next;
        fosFree(n);
        n = next;
    }
}

// What phase one found.
struct ScanResult {
    bool empty = true;       // nothing after INFO
    bool committed = false;  // ECOM, or no work, or an orphan
    bool ecom = false;       // an ECOM record in the valid chain
    bool prepared = false;
    bool work = false;      // a record other than BEOT and CONNECT
    int32_t lastStart = 0;  // start of the last valid record
    OcfNode *ocf = nullptr;
    // The attach whose before-images are being collected (the entry of the
    // record just before them), and the end of the last image collected.
    fsmOMRecList *attach = nullptr;
    int32_t attachImagesEnd = 0;
};

bool indexOidIn(const fsmOID &oid, uint32_t db) { return oid.db == uint16_t(db); }

// The index OID an entry of the list names, for CREIDX and DELIDX.
const fsmOID *indexOid(const fsmOMRecList *e) {
    if (e->kind == FSM_LOG_CREIDX) return &e->record->newIdx.idx;
    if (e->kind == FSM_LOG_DELIDX) return &e->record->delIdx.idx;
    return nullptr;
}

bool sameOid(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

bool isContainerEntry(int kind) {
    return kind == FSM_LOG_ADDOC || kind == FSM_LOG_DELOC || kind == FSM_LOG_MOVEOC;
}

uint16_t containerEntryDb(const fsmOMRecList *e) {
    if (e->kind == FSM_LOG_MOVEOC) return e->record->moveOc.dbId;
    return e->record->oc.physDb;
}

// Adds a decoded record to the object-manager list (taking it over).
int addOm(fsmRecoverLists *l, int kind, fsmLogRecord *record) {
    fsmOMRecList *e = newNode<fsmOMRecList>();
    if (e == nullptr) return fsmFailure;
    e->kind = kind;
    e->record = record;
    e->next = l->omList;
    l->omList = e;
    return fsmOK;
}

// ---- Phase one ------------------------------------------------------------------------------

int phaseOne(fsmSessionData *s, fsmLogDesc *d, fsmRecoverLists *l, ScanResult *out);

// Decodes the payload the verified reader read into a record of its own;
// 4000 or 0.
int readPayload(fsmLogVerified &v, fsmLogRecord **record) {
    *record = static_cast<fsmLogRecord *>(fosCalloc(1, sizeof(fsmLogRecord)));
    if (*record == nullptr)
        return fsmErr(locListsMemory, fsmMsgNoMemory, int(sizeof(fsmLogRecord)));
    const int rc = fsmLogDecodePayload(&v.payload, v.header.type, *record);
    if (rc != fsmOK) {
        fosFree(*record);
        *record = nullptr;
    }
    return rc == fsmOK ? fsmOK : fsmFailure;
}

const fsmRecLfdNode *partitionNode(const fsmRecoverLists *l, uint32_t lfdId) {
    for (const fsmRecLfdNode *n = l->partitions; n != nullptr; n = n->next)
        if (n->ref.lfdId == lfdId) return n;
    return nullptr;
}

// Raises the counts that make reopening quiet (a newer journal copy is
// recorded, not signalled; view entries without an image are tolerated)
// for its lifetime, and clears the newer-copy partition first.
struct QuietReopen {
    fsmSessionData *s;
    fsmLogSession *ls;
    QuietReopen(fsmSessionData *session, fsmLogSession *logSession) : s(session), ls(logSession) {
        ls->newerJournalLfd = 0;
        ls->quietReopenCount++;
        s->vpToleranceDepth++;
    }
    ~QuietReopen() {
        ls->quietReopenCount--;
        s->vpToleranceDepth--;
    }
    QuietReopen(const QuietReopen &) = delete;
    QuietReopen &operator=(const QuietReopen &) = delete;
};

// Opens the controller of the journal's own or the primary partition:
// 4000; 4020 when a newer copy of the journal was found; 0 (an unreachable
// partition's held-back errors signalled).
int reopenPartition(fsmSessionData *s, fsmLogSession *ls, uint32_t lfdId) {
    if (fsmGetControllerById(lfdId) != nullptr) return fsmOK;
    int rc;
    {
        QuietReopen quiet(s, ls);
        rc = fsmLogOpenReplController(lfdId, fsmCtrlModeUpdate);
    }
    if (rc == fsmOK) return fsmOK;
    if (ls->newerJournalLfd != 0) {
        if (rc == fsmRetry) fehFreeSavedErrors();
        return fsmRetry;
    }
    if (rc == fsmRetry) fehResignalSavedErrors();
    return fsmFailure;
}


// Opens the controllers of every image and the tie-breaker of a file the
// transaction touched, with its view retrieved: 4000; 4020 when a newer
// copy of the journal was found; 0 after a signal. A view that named
// partitions the descriptor rebuilt from the journal lacks is replaced by
// a forced new one, so that the file's view describes its images again.
int openFileControllers(fsmSessionData *s, fsmLogSession *ls, fsmFileDesc *fd) {
    fsmResult rc;
    uint32_t changed;
    {
        QuietReopen quiet(s, ls);
        s->vpMismatchCount = 0;
        ls->reopenInRecovery++;
        rc = fsmOpenControllers(fd, fsmCtrlModeUpdate);
        ls->reopenInRecovery--;
        changed = s->vpMismatchCount;
    }
    // An image partition that could not be reached left its errors held
    // back: the file's view went on without it, or the open failed.
    if (ls->newerJournalLfd != 0 || rc == fsmOK) fehFreeSavedErrors();
    else fehResignalSavedErrors();
    if (ls->newerJournalLfd != 0) return fsmRetry;
    if (rc != fsmOK) return fsmFailure;
    if (changed == 0 || !fsmFileIsReplicated(fd)) return fsmOK;
    return fsmForceNewView(fd, 0) == fsmOK ? fsmOK : fsmFailure;
}

// The first file of the session whose images are weighed, or null.
fsmFileDesc *firstWeighedFile() {
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return nullptr;
    fsmFileDesc *fd = nullptr;
    while ((fd = fsmNextFileDesc(&itr)) != nullptr && !fsmFileIsReplicated(fd)) {
    }
    if (fd != nullptr) fsmEndFileDescItr(&itr);
    return fd;
}

// The orphan check through the lock servers of the first weighed file: a
// forced lock of that database in the dead transaction's name is granted
// while a lock server still knows the transaction, and refused with 18
// when none does (they went on without it). 4000 (*orphan set); 4020 when
// a newer copy of the journal was found; 0 after a signal.
int orphanByLockServer(fsmSessionData *s, fsmLogSession *ls, bool *orphan) {
    fsmFileDesc *fd = firstWeighedFile();
    if (fd == nullptr) return fsmOK;
    const int rc = openFileControllers(s, ls, fd);
    if (rc != fsmOK) return rc;
    const int status = fsmLockFileForce(fd, flmIS);
    if (status == 0) return fsmOK;
    if (status == flmRcInvTransId) {
        *orphan = true;
        return fsmOK;
    }
    // 1: its controllers or its view check failed, signalled already.
    if (status != 1) {
        fsmOID oid = {uint16_t(fd->dbId), 0, 0, 0};
        flmSignalError(status, &oid);
    }
    return fsmFailure;
}

// Opens the controllers of every file the transaction touched: the
// databases of its container entries and image and tie-breaker records,
// and the file of every container-close node. 4000; 4020 when a newer copy
// of the journal was found; 0 after a signal.
int openTouchedFiles(fsmSessionData *s, fsmLogSession *ls, const fsmRecoverLists *l,
                     const ScanResult *r) {
    std::vector<fsmFileDesc *> files;
    auto add = [&](fsmFileDesc *fd) {
        if (std::find(files.begin(), files.end(), fd) == files.end()) files.push_back(fd);
    };
    for (const fsmOMRecList *e = l->omList; e != nullptr; e = e->next) {
        uint32_t db = 0;
        switch (e->kind) {
        case FSM_LOG_ADDOC:
        case FSM_LOG_DELOC: db = e->record->oc.physDb; break;
        case FSM_LOG_CREATE_DBREP_FILE:
        case FSM_LOG_DEL_DBREP_FILE: db = e->record->dbRepFile.dbId; break;
        case FSM_LOG_MV_DBREP_FILE: db = e->record->mvDbRepFile.dbId; break;
        case FSM_LOG_DB_TIEBKR: db = e->record->dbTieBkr.dbId; break;
        default: continue;
        }
        // Phase one drops the descriptor of a database its records left
        // without images (its last image file deleted after a container
        // was added, say): there is nothing of it to open.
        if (fsmFileDesc *fd = fsmGetFileDescByDB(db)) add(fd);
    }
    for (const OcfNode *n = r->ocf; n != nullptr; n = n->next) add(n->fileDesc);
    for (fsmFileDesc *fd : files) {
        const int rc = openFileControllers(s, ls, fd);
        if (rc != fsmOK) return rc;
    }
    return fsmOK;
}

// Every other partition the transaction used, as far as it can be
// reached: one that cannot is left out. 4000, or 0 after a signal.
int reopenOtherPartitions(const fsmRecoverLists *l) {
    for (const fsmRecLfdNode *n = l->partitions; n != nullptr; n = n->next) {
        if (fsmGetControllerById(n->ref.lfdId) != nullptr) continue;
        const int rc = fsmLogOpenReplController(
            n->ref.lfdId, n->ref.upgraded ? fsmCtrlModeUpdate : fsmCtrlModeRead);
        if (rc == fsmRetry) {
            fehFreeSavedErrors();
            continue;
        }
        if (rc != fsmOK) return fsmFailure;
    }
    return fsmOK;
}

// The end of phase one in recovery mode: the transaction's partitions are
// opened again and the transaction checked for an orphan. 4000 (*orphan
// set when it is one); 4020 when a newer copy of the journal was found (the
// session's newer-copy partition); 0 after a signal.
int reopenPartitions(fsmSessionData *s, fsmRecoverLists *l, const ScanResult *r, bool *orphan) {
    *orphan = false;
    fsmLogSession *ls = fsmLogSessionGet();
    if (ls == nullptr) return fsmFailure;
    const uint32_t own = ls->primaryLfd, primary = uint32_t(s->primaryLfdId);
    // A transaction whose journal does not name both its own partition and
    // its primary partition was never joined to them: an orphan.
    if (partitionNode(l, own) == nullptr || partitionNode(l, primary) == nullptr) {
        *orphan = true;
        return fsmOK;
    }
    for (uint32_t p : {own, primary}) {
        const int rc = reopenPartition(s, ls, p);
        if (rc != fsmOK) return rc;
    }
    // A committed transaction is no orphan, but its other partitions are
    // opened all the same: its end, like an abort's, ends the transaction
    // at each of their lock servers and removes their copies of the
    // journal.
    if (r->ecom) return reopenOtherPartitions(l);
    // Whether the transaction went on elsewhere without this journal: its
    // lock servers are asked when the session uses them, else the weights
    // of the images whose journal copies were recreated decide.
    const bool lockServers = !s->noLock && s->curTran != nullptr &&
                             int32_t(s->curTran->tranId) != int32_t(fsmNoLockTranId);
    if (lockServers) {
        const int rc = orphanByLockServer(s, ls, orphan);
        if (rc != fsmOK || *orphan) return rc;
    }
    const int opened = openTouchedFiles(s, ls, l, r);
    if (opened != fsmOK) return opened;
    if (!lockServers) {
        int byWeights = 0;
        if (fsmLogOrphanByWeights(s->logDesc, s->curTran != nullptr ? s->curTran->tranId : 0,
                                  &byWeights) != fsmOK)
            return fsmFailure;
        if (byWeights) {
            *orphan = true;
            return fsmOK;
        }
    }
    return reopenOtherPartitions(l);
}

// Phase one read again from the start of the newer copy of the journal
// that partition p holds, with the session set up on that copy.
int restartOnNewerCopy(fsmSessionData *s, fsmLogDesc *d, fsmRecoverLists *l, ScanResult *r) {
    fsmLogSession *ls = fsmLogSessionGet();
    const uint32_t p = ls != nullptr ? ls->newerJournalLfd : 0;
    if (!FSM_CHECK(p != 0 && "newerLogLfdId") ||
        !FSM_CHECK(d == s->logDesc && "&ws_ptr->primaryLogDesc == logDesc"))
        return fsmFailure;
    const fsmRecLfdNode *n = partitionNode(l, p);
    if (n == nullptr) {
        fsmInternalError("Can't find secondary record for AP %d", int(p));
        return fsmFailure;
    }
    const std::string host = n->ref.journalHost != nullptr ? n->ref.journalHost : "";
    const std::string path = n->ref.journalPath != nullptr ? n->ref.journalPath : "";
    const uint32_t tid = n->ref.tid;
    fsmLogFreeRecoverLists(l);
    fsmClearRecoveryLists(l);
    freeOcf(r->ocf);
    *r = ScanResult();
    if (fsmPreRecovery(uint32_t(s->primaryLfdId), p, host.c_str(), path.c_str(), tid) != fsmOK)
        return fsmFailure;
    return phaseOne(s, s->logDesc, l, r);
}

// Applies a record of an image file or a tie-breaker to its database's
// file descriptor; the descriptor, or null after a signal.
fsmFileDesc *applyImageRecord(int kind, const fsmLogRecord *rec) {
    switch (kind) {
    case FSM_LOG_CREATE_DBREP_FILE:
    case FSM_LOG_DEL_DBREP_FILE:
        return fsmConvertRepFileLogToFileDesc(rec->dbRepFile.dbId, &rec->dbRepFile.replList, kind,
                                              rec->dbRepFile.lfdId);
    case FSM_LOG_MV_DBREP_FILE: return fsmConvertMvRepFileLogToFileDesc(&rec->mvDbRepFile);
    case FSM_LOG_DB_TIEBKR: return fsmConvertTieBkrLogToFileDesc(&rec->dbTieBkr);
    default: FSM_CHECK(!"a record of an image file or a tie-breaker"); return nullptr;
    }
}

bool namedByOcf(const OcfNode *n, const fsmFileDesc *fd) {
    for (; n != nullptr; n = n->next)
        if (n->fileDesc == fd) return true;
    return false;
}

// One verified record's action in phase one, as the table of record kinds
// gives it (fsm_logrec.h); 4000 or 0.
int actPhaseOne(fsmLogDesc *d, fsmLogVerified &v, fsmRecoverLists *l, ScanResult *r) {
    const fsmLog &h = v.header;
    const fsmLogKindInfo *kind = fsmLogKindOf(h.type);
    if (kind == nullptr || kind->scan == fsmLogScanRefused) {
        fsmErr(locUnknownKind, fsmMsgRecoveryKind, int(h.type));
        return fsmFailure;
    }
    switch (kind->scan) {
    case fsmLogScanNothing: return fsmOK;
    case fsmLogScanBegin:
        d->currentId = h.id;
        d->flags |= fsmLogFlagBeotWritten;
        return fsmOK;
    case fsmLogScanPrepared: r->prepared = true; return fsmOK;
    case fsmLogScanCommitted:
        r->committed = true;
        r->ecom = true;
        return fsmOK;
    default: break;
    }
    fsmLogRecord *rec = nullptr;
    int rc = readPayload(v, &rec);
    if (rc != fsmOK) return rc;
    switch (kind->scan) {
    case fsmLogScanContainer: {
        fsmFileDesc *fd = fsmConvertLogReplListToFileDesc(rec->oc.physDb, &rec->oc.replList);
        OcfNode *n = fd != nullptr ? newNode<OcfNode>() : nullptr;
        if (n != nullptr) {
            *n = OcfNode{rec->oc.db, rec->oc.oc, rec->oc.physOc, fd, r->ocf};
            r->ocf = n;
        }
        fsmLogFreeRecord(h.type, rec);
        fosFree(rec);
        return n != nullptr ? fsmOK : fsmFailure;
    }
    case fsmLogScanContainerEntry: {
        // A reduced copy: the replica list is not kept.
        fsmFileDesc *fd = fsmConvertLogReplListToFileDesc(rec->oc.physDb, &rec->oc.replList);
        fsmFreeReplList(&rec->oc.replList);
        memset(&rec->oc.replList, 0, sizeof rec->oc.replList);
        if (fd == nullptr) {
            fosFree(rec->oc.name);
            fosFree(rec);
            return fsmFailure;
        }
        if (addOm(l, h.type, rec) != fsmOK) {
            fosFree(rec->oc.name);
            fosFree(rec);
            return fsmFailure;
        }
        return fsmOK;
    }
    case fsmLogScanContainerDone: {
        const uint16_t db = rec->oc.physDb, oc = rec->oc.physOc;
        dropOm(l, [&](const fsmOMRecList *e) {
            return fsmLogKindOf(e->kind)->scan == fsmLogScanContainerEntry &&
                   e->record->oc.physDb == db && e->record->oc.physOc == oc;
        });
        fsmLogFreeRecord(h.type, rec);
        fosFree(rec);
        return fsmOK;
    }
    case fsmLogScanDeletedDb:
        if (addNumber(&l->deleted, rec->db.dbId) != fsmOK) break;
        return addOm(l, h.type, rec);
    case fsmLogScanCreatedDb:
        if (addNumber(&l->created, rec->db.dbId) != fsmOK) break;
        return addOm(l, h.type, rec);
    case fsmLogScanCreatedFile:
        if (addNumber(&l->created, rec->lfd.dbId) != fsmOK) break;
        return addOm(l, h.type, rec);
    case fsmLogScanPartition: {
        fsmRecLfdNode *n = newNode<fsmRecLfdNode>();
        if (n == nullptr) break;
        n->ref = rec->ref;  // the strings move to the node
        n->next = l->partitions;
        l->partitions = n;
        fosFree(rec);
        fsmMarkLFDLogged(n->ref.lfdId, n->ref.upgraded);
        return fsmOK;
    }
    case fsmLogScanDeletedFile: {
        const uint16_t db = rec->db.dbId;
        dropOm(l, [&](const fsmOMRecList *e) {
            return isContainerEntry(e->kind) && containerEntryDb(e) == db;
        });
        fsmLogFreeRecord(h.type, rec);
        fosFree(rec);
        return fsmOK;
    }
    case fsmLogScanImages: {
        // The change is applied to the database's file descriptor
        // (fsm_logrepl.cpp) before the record goes to the object manager.
        fsmFileDesc *fd = applyImageRecord(h.type, rec);
        if (fd == nullptr) break;
        // A database left without images has no file to describe, unless
        // a container it holds is still to be undone.
        if (fd->numReplicas == 0 && !namedByOcf(r->ocf, fd)) fsmFreeFileDesc(fd);
        if (addOm(l, h.type, rec) != fsmOK) break;
        return fsmOK;
    }
    default:
        // The other logical kinds go to the object manager as they are.
        return addOm(l, h.type, rec);
    }
    fsmLogFreeRecord(h.type, rec);
    fosFree(rec);
    return fsmFailure;
}

// An attach journals the page 0 and root records it changes in place
// directly after its record: those images go with its entry to the object
// manager, whose undo of the attach puts them back. Any other record ends
// them. 4000 or 0.
int collectAttachImage(fsmLogVerified &v, int32_t start, fsmRecoverLists *l, ScanResult *r) {
    const int kind = v.header.type;
    if (kind == FSM_LOG_ATTACHDB) {
        r->attach = l->omList;  // actPhaseOne has just entered it
        return fsmOK;
    }
    if (r->attach == nullptr) return fsmOK;
    if (kind != FSM_LOG_FPMAP && kind != FSM_LOG_UPDATE_OC) {
        r->attach = nullptr;
        return fsmOK;
    }
    fsmLogRecord *rec = nullptr;
    if (readPayload(v, &rec) != fsmOK) return fsmFailure;
    fsmOMRecList *image = newNode<fsmOMRecList>();
    if (image == nullptr) {
        fsmLogFreeRecord(kind, rec);
        fosFree(rec);
        return fsmFailure;
    }
    image->kind = kind;
    image->record = rec;
    fsmOMRecList **at = &r->attach->images;
    while (*at != nullptr) at = &(*at)->next;
    *at = image;
    r->attachImagesEnd = start + int32_t(v.size);
    return fsmOK;
}

int phaseOne(fsmSessionData *s, fsmLogDesc *d, fsmRecoverLists *l, ScanResult *r) {
    fsmLogRewindDesc(d);
    d->currentId = 0;
    fsmLogRecInfo info;
    memset(&info, 0, sizeof info);
    int rc = start_reading_log(d, &info, nullptr);
    if (rc == fsmLogEndOfJournal) return fsmOK;  // empty
    if (rc != fsmOK) return fsmFailure;
    free_log_info_fields(&info);
    int32_t previous = d->infoStart, previousLength = d->infoLength;
    r->lastStart = d->infoStart;
    for (;;) {
        const int32_t start = d->position;
        fsmLogVerified v;
        rc = fsmLogReadRecord(d, &v);
        // C1: a record cut short or failing its check ends the journal; it
        // was never synced, so no page it would protect was written (T1).
        if (fsmLogJournalEnds(rc)) break;
        if (rc != fsmOK) return fsmFailure;
        const fsmLog &h = v.header;
        // The valid chain ends at the first record whose back-link or id
        // does not continue it: bytes left past a truncation (T6).
        if (h.offset != previous || (h.type != FSM_LOG_BEOT && h.id != d->currentId)) break;
        if (s->logPrintMode) fsmShowLog(&h);
        if (actPhaseOne(d, v, l, r) != fsmOK) return fsmFailure;
        if (collectAttachImage(v, start, l, r) != fsmOK) return fsmFailure;
        const fsmLogKindInfo *kind = fsmLogKindOf(h.type);
        if (kind != nullptr && kind->undo == fsmLogUndoIndexEntry) l->indexEntries = 1;
        if (h.type >= fsmLogFirstLogicalKind) {
            d->lastLogicalStart = start;
            d->lastLogicalLength = int32_t(v.size);
            d->lastLogicalId = h.id;
        }
        if (h.type != FSM_LOG_BEOT && h.type != FSM_LOG_CONNECT) r->work = true;
        r->empty = false;
        previous = start;
        previousLength = int32_t(v.size);
        r->lastStart = start;
    }
    // The descriptor stands at the end of the valid chain, not past the
    // record that ended it: a copy reconnected while the partitions are
    // opened again is measured against that end.
    d->position = previous;
    d->lastLength = previousLength;
    // Entries of databases deleted in the transaction go with them.
    for (fsmRecDbNode *n = l->deleted; n != nullptr; n = n->next) {
        const uint16_t db = n->id;
        dropOm(l, [&](const fsmOMRecList *e) {
            switch (e->kind) {
            case FSM_LOG_ADDOC:
            case FSM_LOG_DELOC:
            case FSM_LOG_MOVEOC: return containerEntryDb(e) == db;
            case FSM_LOG_DEL_DBREP_OBJ: return e->record->delDbRepObj.dbId == db;
            case FSM_LOG_DEL_DB_OBJ: return e->record->delDbObj.dbId == db;
            case FSM_LOG_DEL_DBREP_FILE: return e->record->dbRepFile.dbId == db;
            default: return false;
            }
        });
    }
    // In recovery mode the transaction's partitions are opened again and
    // it is checked for an orphan, which is not undone; a newer copy of the
    // journal in one of them is read instead.
    if (fsmLogRecoveryMode() && !r->empty) {
        bool orphan = false;
        const int rc = reopenPartitions(s, l, r, &orphan);
        if (rc == fsmRetry) return restartOnNewerCopy(s, d, l, r);
        if (rc != fsmOK) return fsmFailure;
        if (orphan) r->committed = true;
    }
    if (!r->work) r->committed = true;
    return fsmOK;
}

// ---- Phase two ------------------------------------------------------------------------------

// A record of the valid chain read again on the way back (phase two and
// three): phase one verified it, so a record that now ends the journal is
// a failure, signalled. 4000 or 0.
int readAgain(fsmLogDesc *d, fsmLogVerified *v) {
    const int rc = fsmLogReadRecord(d, v);
    if (rc == fsmLogCheckFails)
        return fsmErr(locCheckAgain, fsmMsgJournalCheck, "record", int(v->start), v->stored,
                      v->computed);
    if (rc == fsmLogEndOfJournal)
        return fsmErr(locCheckAgain, fsmMsgJournalRead,
                      int(v->size != 0 ? v->size : uint32_t(fsmLogHeaderSize)),
                      d->files ? d->files->host : "", d->files ? d->files->path : "",
                      "the record ends past the end of the file");
    return rc == fsmOK ? fsmOK : fsmFailure;
}

// A whole before-image in the undo's range (FPMAP or PAGE): the page it
// gives back, in the file of the container whose records it stands among,
// and the start of the oldest such record of the page, which holds the
// page as it stood when the range began.
struct RangeImage {
    fsmFileDesc *fileDesc;
    uint32_t page;
    int32_t start;
};

struct Undo {
    fsmSessionData *ws;
    fsmLogDesc *d;
    OcfNode *current;  // the container-close node being undone
    std::vector<RangeImage> images;
};

// T8: whether the range holds a whole image of a page of the current
// container's file. Such a page gets its image back, and nothing else of
// the range is undone on it: a page torn by the power between its header,
// its records and its slot directory cannot be read, and the image holds
// the page as it stood before every change of the range.
bool imaged(const Undo &u, uint32_t page) {
    if (u.current == nullptr) return false;
    for (const RangeImage &i : u.images)
        if (i.page == page && i.fileDesc == u.current->fileDesc) return true;
    return false;
}

int openForRecovery(fsmFileDesc *fd) {
    if (fsmOpenFileDesc(fd, fsmOpenUpdate) != fsmOK)
        return fsmErr(locOpenForRecovery, fsmMsgRecoveryOpen, int(fd->dbId));
    return fsmOK;
}

// A page of the current container's file, cached under the physical
// container number its header carries (pages of no open container).
// A page of the current container fetched for update, its pin held by the
// guard until the undo of the record is done with it (on every path).
fsmPinGuard pageOfCurrent(Undo &u, uint32_t page, uint32_t physOc) {
    if (u.current == nullptr) {
        fsmErr(locNoContainer, fsmMsgRecoveryNoOc, 0, 0);
        return fsmPinGuard(nullptr, locUndoUnpin);
    }
    return fsmPinGuard(fsmGetPage(u.current->fileDesc, page, physOc, fsmFetchUpdate, nullptr, u.ws),
                       locUndoUnpin);
}

// A page fetched for update outside the current container.
fsmPinGuard pageOf(Undo &u, fsmFileDesc *fd, uint32_t page) {
    return fsmPinGuard(fsmGetPage(fd, page, 0, fsmFetchUpdate, nullptr, u.ws), locUndoUnpin);
}

// The undo changed the page: marked for writing, and its pin given back.
fsmResult release(Undo &u, fsmPinGuard &b) {
    fsmMarkPageChanged(b.get(), u.ws);
    return b.unpin();
}

fsmPG *hdr(fsmBC *b) { return reinterpret_cast<fsmPG *>(b->pgp); }
fsmPG *hdr(const fsmPinGuard &b) { return hdr(b.get()); }

int undoAdd(Undo &u, const fsmLogRecAdd &a) {
    if (u.current == nullptr)
        return fsmErr(locNoContainer, fsmMsgRecoveryNoOc, int(a.mapDesc.db), int(a.mapDesc.oc));
    if (u.current->db != a.mapDesc.db || u.current->oc != a.mapDesc.oc)
        return fsmErr(locWrongContainer, fsmMsgRecoveryOcMismatch, int(a.mapDesc.oc),
                      int(u.current->oc));
    fsmSessionData *s = u.ws;
    if (a.next == 0 && a.last == 0) {
        if (imaged(u, a.mapDesc.page)) return fsmOK;
        fsmPinGuard b = pageOfCurrent(u, a.mapDesc.page, u.current->physOc);
        if (!b) return fsmFailure;
        fsmPG *pg = hdr(b);
        if (a.mapDesc.slot != 0 && a.mapDesc.slot <= pg->highSlot) {
            fsmSlot *slot = fsmSlotOf(b->pgp, s->pageSize, a.mapDesc.slot);
            if ((slot->flag & fsmSlotStateMask) != fsmSlotDel) {
                // Marked open, the slot's deletion releases the pin this
                // fetch took, as the close of an open object would.
                slot->flag |= fsmSlotOpen;
                if (fsmDeleteSlot(b.get(), a.mapDesc.slot) == fsmFailure) return fsmFailure;
                b.release();  // the deletion gave the pin back
                return fsmOK;
            }
        } else if (a.mapDesc.slot == 0) {
            pg->highSlot = pg->freeSlot = 0;
            pg->hole = uint16_t(s->pageSize);
            pg->freeArea = fsmPageHeaderSize;
            pg->freeBytes = uint16_t(s->pageSize - fsmPageHeaderSize);
            pg->flag = pg->type = 0;
            pg->arch = fsmLocalMachType;
        }
        return release(u, b);
    }
    if (a.next == 0) return fsmErr(locCorruptAdd, fsmMsgRecoveryCorrupt);
    if (!imaged(u, a.next)) {
        fsmPinGuard next = pageOfCurrent(u, a.next, u.current->physOc);
        if (!next) return fsmFailure;
        hdr(next)->nextPage = a.last;
        if (release(u, next) != fsmOK) return fsmFailure;
    }
    if (a.last != 0 && !imaged(u, a.last)) {
        fsmPinGuard last = pageOfCurrent(u, a.last, u.current->physOc);
        if (!last) return fsmFailure;
        hdr(last)->prev = a.next;
        if (release(u, last) != fsmOK) return fsmFailure;
    }
    return fsmOK;
}

int undoDelMap(Undo &u, const fsmLogRecDelMap &m) {
    fsmSessionData *s = u.ws;
    if (u.current == nullptr)
        return fsmErr(locNoContainer, fsmMsgRecoveryNoOc, int(m.mapDesc.db), int(m.mapDesc.oc));
    if (imaged(u, m.mapDesc.page)) return fsmOK;
    fsmPinGuard b = pageOfCurrent(u, m.mapDesc.page, u.current->physOc);
    if (!b) return fsmFailure;
    fsmPG *pg = hdr(b);
    bool present = m.mapDesc.slot <= pg->highSlot &&
                   (fsmSlotOf(b->pgp, s->pageSize, m.mapDesc.slot)->flag & fsmSlotStateMask) !=
                       fsmSlotDel;
    if (present) {
        return fsmOK;
    }
    const unsigned mapSize = m.vmap->mapSize;
    const size_t bytes = fsmVmapBytes(mapSize);
    void *stored = fosMalloc(bytes);
    if (stored == nullptr) {
        return fsmErr(locInsertMap, fsmMsgNoMemory, int(bytes));
    }
    memcpy(stored, m.vmap, bytes);
    if (pg->arch != fsmLocalMachType &&
        fsmConvVmap(m.vmap, stored, fsmLocalMachType, pg->arch, 1) != fsmOK) {
        fosFree(stored);
        return fsmFailure;
    }
    fsmHandle h;
    memset(&h, 0, sizeof h);
    const int slot = fsmCreateSlot(b.get(), 0, stored, int(bytes), &h, 0, m.mapDesc.slot, s);
    fosFree(stored);
    if (slot == 0) {
        return fsmErr(locInsertMap, fsmMsgRecoveryInsert, int(m.mapDesc.page), int(m.mapDesc.slot));
    }
    return release(u, b);
}

int undoUpdateOc(Undo &u, const fsmLogRecUpdate &up) {
    const ocDisk &rec = *up.oc;
    if (u.current == nullptr || u.current->db != rec.logicalDbId || u.current->oc != rec.ocNum)
        return fsmErr(locCocMismatch, fsmMsgRecoveryCocMismatch, int(rec.logicalDbId),
                      int(rec.ocNum), u.current ? int(u.current->db) : 0,
                      u.current ? int(u.current->oc) : 0);
    if (imaged(u, rec.rootPage)) return fsmOK;
    fsmPinGuard b = pageOfCurrent(u, rec.rootPage, u.current->physOc);
    if (!b) return fsmFailure;
    if (fsmPutOcDisk(b->pgp, u.ws->pageSize, &rec) != fsmOK) {
        return fsmFailure;
    }
    return release(u, b);
}

// The page named by a whole image, in the local form, put into the cache
// without reading what the file holds (a page torn by the power does not
// pass the check of a read), marked for writing. 4000 or 0.
int putPageBack(Undo &u, fsmFileDesc *fd, uint32_t page, const void *local) {
    const fsmPG *image = static_cast<const fsmPG *>(local);
    fsmPinGuard b(fsmGetPage(fd, page, image->physOcNum, fsmFetchNew, nullptr, u.ws), locUndoUnpin);
    if (!b) return fsmFailure;
    memcpy(b->pgp, local, u.ws->pageSize);
    b->isNew = 0;
    return release(u, b);
}

// Gives back the image of a page that starts at `start`. 4000 or 0.
int restoreImage(Undo &u, const RangeImage &i) {
    if (openForRecovery(i.fileDesc) != fsmOK) return fsmFailure;
    u.d->position = i.start;
    fsmLogVerified v;
    if (readAgain(u.d, &v) != fsmOK) return fsmFailure;
    fsmLogRecord rec;
    if (fsmLogDecodePayload(&v.payload, v.header.type, &rec) != fsmOK) return fsmFailure;
    int rc = fsmOK;
    if (v.header.type == FSM_LOG_FPMAP) {
        rc = putPageBack(u, i.fileDesc, i.page, rec.fpmap.page);
    } else if (rec.page.bytes != nullptr) {
        // The page as the file stored it, in its own machine type: converted
        // and checked as a read of the page would be.
        std::vector<uint8_t> local(rec.page.bytes, rec.page.bytes + rec.page.size);
        const int needed = fsmPageConvNeeded(local[0]);
        if (needed < 0 || (needed > 0 && fsmConvPage(local.data(), fsmConvRead) != fsmOK) ||
            fsmPgCheckRead(local.data(), u.ws->pageSize) != fsmOK)
            rc = fsmFailure;
        else rc = putPageBack(u, i.fileDesc, i.page, local.data());
    }
    // A page the transaction made held nothing: it is free space again once
    // the maps that hand it out are undone, whatever the file holds there.
    fsmLogFreeRecord(v.header.type, &rec);
    return rc;
}

// The page a whole image restores (the image's own page number for
// FPMAP). 4000 or 0.
int imagePage(fsmLogVerified &v, const OcfNode *node, uint32_t *page) {
    if (node == nullptr) return fsmErr(locNoContainer, fsmMsgRecoveryNoOc, 0, 0);
    fsmLogRecord rec;
    if (fsmLogDecodePayload(&v.payload, v.header.type, &rec) != fsmOK) return fsmFailure;
    int rc = fsmOK;
    if (v.header.type == FSM_LOG_FPMAP) {
        *page = static_cast<const fsmPG *>(rec.fpmap.page)->pNum;
    } else {
        *page = rec.page.page;
        if (!FSM_CHECK(rec.page.dbId == uint16_t(node->fileDesc->dbId) &&
                       "the page image names the file of its container's records"))
            rc = fsmFailure;
    }
    fsmLogFreeRecord(v.header.type, &rec);
    return rc;
}

// T8: the range's whole images are found first, the oldest of each page
// kept, and given back before anything else is undone. 4000 or 0.
int restoreImages(Undo &u, int32_t a, int32_t end) {
    const OcfNode *node = u.current;
    while (a != 0 && a >= end) {
        u.d->position = a;
        fsmLogVerified v;
        if (readAgain(u.d, &v) != fsmOK) return fsmFailure;
        const fsmLog &h = v.header;
        if (h.type == FSM_LOG_INFO) break;
        const fsmLogKindInfo *kind = fsmLogKindOf(h.type);
        const fsmLogUndoAction undo = kind != nullptr ? kind->undo : fsmLogUndoNone;
        if (undo == fsmLogUndoContainer) {
            if (node != nullptr) node = node->next;
        } else if (undo == fsmLogUndoFpMap || undo == fsmLogUndoPage) {
            uint32_t page = 0;
            if (imagePage(v, node, &page) != fsmOK) return fsmFailure;
            auto same = [&](const RangeImage &i) {
                return i.page == page && i.fileDesc == node->fileDesc;
            };
            auto found = std::find_if(u.images.begin(), u.images.end(), same);
            // Walking back, each image found is older than the one kept.
            if (found != u.images.end()) found->start = a;
            else u.images.push_back(RangeImage{node->fileDesc, page, a});
        }
        a = h.offset;
    }
    for (const RangeImage &i : u.images)
        if (restoreImage(u, i) != fsmOK) return fsmFailure;
    return fsmOK;
}

int undoDelLargeMap(Undo &u, const fsmLogRecDelLargeMap &m) {
    fsmSessionData *s = u.ws;
    if (u.current == nullptr)
        return fsmErr(locNoContainer, fsmMsgRecoveryNoOc, int(m.mapDesc.db), int(m.mapDesc.oc));
    fsmPinGuard b = pageOfCurrent(u, m.mapDesc.page, u.current->physOc);
    if (!b) return fsmFailure;
    const int arch = hdr(b)->arch;
    const size_t bytes = fsmVmapBytes(m.vmap->mapSize);
    void *stored = fosMalloc(bytes);
    if (stored == nullptr) {
        return fsmErr(locLargeMap, fsmMsgNoMemory, int(bytes));
    }
    memcpy(stored, m.vmap, bytes);
    if (arch != fsmLocalMachType &&
        fsmConvVmap(m.vmap, stored, fsmLocalMachType, arch, 1) != fsmOK) {
        fosFree(stored);
        return fsmFailure;
    }
    fsmHandle h;
    memset(&h, 0, sizeof h);
    const int rc = fsmCreateLg(b.get(), 0, stored, uint32_t(bytes), &h, m.regions, 0,
                               u.current->fileDesc->dbId, u.current->physOc, s);
    fosFree(stored);
    if (rc != 0)
        return fsmErr(locLargeMap, fsmMsgRecoveryLarge, int(m.mapDesc.oc), int(m.mapDesc.page));
    return b.unpin();
}

int undoLink(Undo &u, const fsmLogRecLink &k) {
    if (u.current == nullptr) return fsmErr(locNoContainer, fsmMsgRecoveryNoOc, 0, 0);
    fsmFileDesc *fd = u.current->fileDesc;
    if (imaged(u, k.ppage)) {
        // Page 0 is never imaged; a page that is has its link in its image.
    } else if (k.ppage != 0) {
        fsmPinGuard b = pageOf(u, fd, k.ppage);
        if (!b) return fsmFailure;
        hdr(b)->nextPage = k.next;
        if (release(u, b) != fsmOK) return fsmFailure;
    } else {
        fsmPinGuard fp(fsmGetFilePg(fd, fsmFilePgUpdate, 0), locUndoUnpin);
        if (!fp) return fsmFailure;
        hdr(fp)->nextPage = k.next;
        const fsmResult w = fsmWriteFilePg(fp.get(), 0);
        if (fp.unpin() != fsmOK || w != fsmOK) return fsmFailure;
    }
    if (k.npage != 0 && !imaged(u, k.npage)) {
        fsmPinGuard b = pageOf(u, fd, k.npage);
        if (!b) return fsmFailure;
        hdr(b)->prev = k.prev;
        if (release(u, b) != fsmOK) return fsmFailure;
    }
    return fsmOK;
}

int undoUpgradeFile(Undo &u, const fsmLogRecUpgradeFile &f) {
    if (u.current == nullptr) return fsmErr(locNoContainer, fsmMsgRecoveryNoOc, 0, 0);
    fsmFileDesc *fd = u.current->fileDesc;
    if (!FSM_CHECK(((fd)->dbId) == f.dbId && "((fileDesc)->dbId) == logupgradefile.fileDbId"))
        return fsmFailure;
    int ov = 0, orl = 0;
    return fsmChangeFilePgRelease(fd, f.oldVersion, f.oldRelease, &ov, &orl, 0) == fsmOK
               ? fsmOK
               : fsmFailure;
}

// Undoes one physical record the verified reader read, as the table of
// record kinds gives its undo (fsm_logrec.h); 4000 or 0.
int undoRecord(Undo &u, fsmLogVerified &v) {
    const fsmLog &h = v.header;
    const fsmLogKindInfo *kind = fsmLogKindOf(h.type);
    const fsmLogUndoAction undo = kind != nullptr ? kind->undo : fsmLogUndoNone;
    switch (undo) {
    case fsmLogUndoNothing: return fsmOK;
    case fsmLogUndoContainer: {
        OcfNode *done = u.current;
        if (done != nullptr) {
            u.current = done->next;
            fosFree(done);
        }
        if (u.current != nullptr && openForRecovery(u.current->fileDesc) != fsmOK)
            return fsmFailure;
        return fsmOK;
    }
    // The whole images went back before the walk (restoreImages).
    case fsmLogUndoFpMap:
    case fsmLogUndoPage: return fsmOK;
    case fsmLogUndoAdd:
    case fsmLogUndoDeleteMap:
    case fsmLogUndoUpdateOc:
    case fsmLogUndoDeleteLargeMap:
    case fsmLogUndoUpgradeFile:
    case fsmLogUndoLink: break;
    case fsmLogUndoIndexEntry:
    case fsmLogUndoLogical:
    case fsmLogUndoNone: return fsmErr(locUndoKind, fsmMsgRecoveryKind, int(h.type));
    }
    fsmLogRecord rec;
    int rc = fsmLogDecodePayload(&v.payload, h.type, &rec);
    if (rc != fsmOK) return fsmFailure;
    switch (undo) {
    case fsmLogUndoAdd: rc = undoAdd(u, rec.add); break;
    case fsmLogUndoDeleteMap: rc = undoDelMap(u, rec.delMap); break;
    case fsmLogUndoUpdateOc: rc = undoUpdateOc(u, rec.update); break;
    case fsmLogUndoDeleteLargeMap: rc = undoDelLargeMap(u, rec.delLargeMap); break;
    case fsmLogUndoUpgradeFile: rc = undoUpgradeFile(u, rec.upgradeFile); break;
    case fsmLogUndoLink: rc = undoLink(u, rec.link); break;
    default: break;
    }
    fsmLogFreeRecord(h.type, &rec);
    return rc;
}

// Page 0 of every replicated file open for update is written once more,
// as one image holds it, to every image of the view. Its in-place writes
// (the growth and the timestamps, T7) have no record to undo, and a process
// that died between its images' writes, or a commit that two images'
// servers refused, leaves the images that the view calls in step holding
// different ones; either is a valid page 0 (T7), so the images agree again
// on whichever this session reads.
int rewriteReplicatedFilePages(fsmSessionData *s) {
    fsmFileDescItr *itr = nullptr;
    if (!fsmInitFileDescItr(&itr)) return fsmFailure;
    std::vector<fsmFileDesc *> files;
    for (fsmFileDesc *fd; (fd = fsmNextFileDesc(&itr)) != nullptr;)
        if (fd->verified && (fd->accessMode & fsmOpenUpdate) && fsmFileIsReplicated(fd))
            files.push_back(fd);
    for (fsmFileDesc *fd : files) {
        // Without a quorum the images the view calls in step cannot all
        // be reached: the journal stays until a rollback can.
        if (!fd->available || !fsmImagesHoldQuorum(fd))
            return fsmErr(locFilePageNoQuorum, fsmMsgNoQuorum, "Rollback", int(fd->dbId));
        fsmPinGuard page(fsmGetFilePg(fd, fsmFilePgUpdate, 0), locFilePageUnpin);
        if (!page) return fsmFailure;
        fsmMarkPageChanged(page.get(), s);
        const fsmResult written = fsmWriteFilePg(page.get(), 0);
        if (page.unpin() != fsmOK || written != fsmOK) return fsmFailure;
    }
    return fsmOK;
}

int phaseTwo(fsmSessionData *s, fsmLogDesc *d, int32_t a, OcfNode **ocf, int32_t imagesEnd) {
    Undo u{s, d, *ocf, {}};
    *ocf = nullptr;
    auto fail = [&]() {
        freeOcf(u.current);
        return fsmFailure;
    };
    if (u.current != nullptr && openForRecovery(u.current->fileDesc) != fsmOK) return fail();
    // The before-images that follow an attach's record are its undo's.
    int32_t end = d->lastLogicalStart + d->lastLogicalLength;
    if (imagesEnd > end) end = imagesEnd;
    if (restoreImages(u, a, end) != fsmOK) return fail();
    if (u.current != nullptr && openForRecovery(u.current->fileDesc) != fsmOK) return fail();
    while (a != 0 && a >= end) {
        d->position = a;
        fsmLogVerified v;
        if (readAgain(d, &v) != fsmOK) return fail();
        const fsmLog &h = v.header;
        if (h.type == FSM_LOG_INFO) break;
        if (undoRecord(u, v) != fsmOK) return fail();
        a = h.offset;
        if (s->logPrintMode) printf("go back to offset %d\n", int(a));
    }
    freeOcf(u.current);
    // T9: the images agree on page 0.
    if (rewriteReplicatedFilePages(s) != fsmOK) return fsmFailure;
    // T6: the undone pages are durable before the journal that holds their
    // before-images is cut.
    if (fsmSyncFiles(1) != fsmOK) return fsmFailure;
    // The journal that stays ends at its last record that counts.
    // An attach's before-images stay with it, for a recovery that follows
    // a failed undo of the attach.
    int32_t keep = fsmLogPositionAtLogicalEnd(d);
    if (imagesEnd > keep) keep = imagesEnd;
    if (do_log_truncate(d, keep, kPhase2Truncate) != fsmOK) return fsmFailure;
    d->currentId = uint8_t(d->lastLogicalId);
    return fsmOK;
}

// ---- Recovery of the session's journal ---------------------------------------------------

void pruneOmList(fsmRecoverLists *l) {
    // An index created and deleted in the transaction leaves nothing.
    // A pair is dropped only after both walks are left, so that neither
    // walks on over a freed entry.
    for (;;) {
        fsmOMRecList *pair[2] = {nullptr, nullptr};
        for (fsmOMRecList *c = l->omList; c != nullptr && pair[0] == nullptr; c = c->next) {
            if (c->kind != FSM_LOG_CREIDX) continue;
            for (fsmOMRecList *x = l->omList; x != nullptr; x = x->next) {
                if (x->kind == FSM_LOG_DELIDX && sameOid(*indexOid(c), *indexOid(x))) {
                    pair[0] = c;
                    pair[1] = x;
                    break;
                }
            }
        }
        if (pair[0] == nullptr) break;
        dropOm(l, [&](const fsmOMRecList *e) { return e == pair[0] || e == pair[1]; });
    }
    for (fsmRecDbNode *n = l->created; n != nullptr; n = n->next) {
        const uint16_t db = n->id;
        dropOm(l, [&](const fsmOMRecList *e) {
            if (isContainerEntry(e->kind)) return containerEntryDb(e) == db;
            return e->kind == FSM_LOG_CREIDX && indexOidIn(*indexOid(e), db);
        });
    }
    for (fsmRecDbNode *n = l->deleted; n != nullptr; n = n->next) {
        const uint16_t db = n->id;
        dropOm(l, [&](const fsmOMRecList *e) {
            return e->kind == FSM_LOG_DELIDX && indexOidIn(*indexOid(e), db);
        });
    }
}

void snapshot(const fsmLogDesc *d, fsmLogDescSnapshot *s) {
    s->flags = d->flags;
    s->currentId = d->currentId;
    s->position = d->position;
    s->lastLength = d->lastLength;
    s->tid = d->tid;
    s->lastLogicalStart = d->lastLogicalStart;
    s->lastLogicalLength = d->lastLogicalLength;
    s->lastLogicalId = d->lastLogicalId;
    s->infoStart = d->infoStart;
    s->infoLength = d->infoLength;
    s->files = d->files;
}

void freeOmList(fsmRecoverLists *l) {
    dropOm(l, [](const fsmOMRecList *) { return true; });
}

int recoverPrimary(fsmSessionData *s, int state) {
    fsmRecoverLists *l = sessionLists(s);
    if (l == nullptr) return fsmFailure;
    fsmLogFreeRecoverLists(l);
    fsmClearRecoveryLists(l);
    fsmLogDesc *d = s->logDesc;
    if (!FSM_CHECK(d)) return fsmFailure;
    if (!(d->flags & fsmLogFlagOpen) && fsmLogReopen(d) != fsmOK) return fsmFailure;
    fsmLogSession *ls = fsmLogSessionGet();
    if (ls == nullptr) return fsmFailure;
    ls->xactDepth = 0;
    memset(ls->xacts, 0, sizeof ls->xacts);
    ls->xacts[0].flags = fsmLogXactAborted;

    ScanResult r;
    auto done = [&](int rc) {
        freeOcf(r.ocf);
        snapshot(d, &l->snapshot);
        ls->xacts[0].flags = 0;
        return rc;
    };
    if (phaseOne(s, d, l, &r) != fsmOK) return done(fsmFailure);
    if (r.empty) {
        fsmLogPositionAtLogicalEnd(d);
        return done(fsmOK);
    }
    if (r.prepared && !r.committed) {
        l->prepared = 1;
        if (state == fv2PCInDoubt) {
            fsmErr(locInDoubt, fsmMsgInDoubt, int(d->tid));
            return done(fsmFailure);
        }
        if (state == fv2PCCommit) r.committed = true;
    }
    if (r.committed) {
        l->committed = 1;
        freeOmList(l);
        // T5: a micro transaction begun after the commit record (giving the
        // pages of deleted containers back) and cut short leaves physical
        // records after it; they are undone, so that no map is left half
        // changed (the pages stay allocated, as after a failed return).
        if (r.ecom && r.lastStart > d->lastLogicalStart) {
            OcfNode *ocf = r.ocf;
            r.ocf = nullptr;
            if (phaseTwo(s, d, r.lastStart, &ocf, r.attachImagesEnd) != fsmOK) return done(fsmFailure);
        }
        fsmLogPositionAtLogicalEnd(d);
        d->phaseThreeStart = d->lastLogicalStart;
        return done(fsmOK);
    }
    OcfNode *ocf = r.ocf;
    r.ocf = nullptr;
    if (phaseTwo(s, d, r.lastStart, &ocf, r.attachImagesEnd) != fsmOK) return done(fsmFailure);
    d->phaseThreeStart = d->lastLogicalStart;
    pruneOmList(l);
    return done(fsmOK);
}

}  // namespace

extern "C" {

int fsmLogRecover(int state, fsmRecoverLists *lists) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr) return fsmFailure;
    if (s->noLog) return fsmOK;
    if (s->internalErrorLatch) return fsmFailure;
    const int rc = recoverPrimary(s, state);
    if (lists != nullptr && s->recoverLists != nullptr) *lists = *s->recoverLists;
    // The lists now belong to the caller; the session keeps none.
    if (lists != nullptr && s->recoverLists != nullptr) {
        fsmRecoverLists keep = *s->recoverLists;
        fsmClearRecoveryLists(s->recoverLists);
        s->recoverLists->snapshot = keep.snapshot;
    }
    return rc == fsmOK ? fsmOK : fsmFailure;
}

int fsmRescanLogs(int *noUndo) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || !FSM_CHECK(noUndo != nullptr && "out")) return fsmFailure;
    *noUndo = 0;
    if (s->noLog) {
        *noUndo = 1;
        return fsmOK;
    }
    if (s->internalErrorLatch) return fsmFailure;
    fsmRecoverLists *l = sessionLists(s);
    fsmLogDesc *d = s->logDesc;
    fsmLogSession *ls = fsmLogSessionGet();
    if (l == nullptr || ls == nullptr || !FSM_CHECK(d)) return fsmFailure;
    fsmLogFreeRecoverLists(l);
    fsmClearRecoveryLists(l);
    if (!(d->flags & fsmLogFlagOpen) && fsmLogReopen(d) != fsmOK) return fsmFailure;
    ls->xactDepth = 0;
    memset(ls->xacts, 0, sizeof ls->xacts);
    ls->xacts[0].flags = fsmLogXactAborted;
    // The scan only classifies: the descriptor stays where the first pass
    // left it, so that ending the journal writes where it would have.
    const int32_t position = d->position, lastLength = d->lastLength;
    const uint8_t currentId = d->currentId, flags = d->flags;
    ScanResult r;
    ls->replayDepth++;
    const int rc = phaseOne(s, d, l, &r);
    ls->replayDepth--;
    ls->xacts[0].flags = 0;
    if (s->logDesc == d) {
        d->position = position;
        d->lastLength = lastLength;
        d->currentId = currentId;
        d->flags = flags;
    }
    freeOcf(r.ocf);
    // Only the classification is wanted: the lists the scan gathered go.
    fsmLogFreeRecoverLists(l);
    fsmClearRecoveryLists(l);
    if (rc != fsmOK) return fsmFailure;
    *noUndo = r.empty || r.committed ? 1 : 0;
    return fsmOK;
}

int fsmReconnectTrans(const fsmRecoverLists *lists) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || !FSM_CHECK(lists != nullptr && "pLists")) return fsmFailure;
    if (s->noLog) return fsmOK;
    fsmLogDesc *d = s->logDesc;
    if (!FSM_CHECK(d)) return fsmFailure;
    const fsmLogDescSnapshot &k = lists->snapshot;
    if (!FSM_CHECK(k.tid == d->tid && "lists->snapshot.tid == logDesc->tid")) return fsmFailure;
    // Whether the file is open is the reconnected descriptor's own.
    d->flags = uint8_t((k.flags & ~fsmLogFlagOpen) | (d->flags & fsmLogFlagOpen));
    d->currentId = k.currentId;
    d->position = k.position;
    d->lastLength = k.lastLength;
    d->lastLogicalStart = k.lastLogicalStart;
    d->lastLogicalLength = k.lastLogicalLength;
    d->lastLogicalId = k.lastLogicalId;
    d->infoStart = k.infoStart;
    d->infoLength = k.infoLength;
    d->phaseThreeStart = k.lastLogicalStart;
    return fsmOK;
}

int fsmLogRecoverIndexOp(void) {
    fsmSessionData *s = fsmGetWS();
    if (s == nullptr || !FSM_CHECK(s->logDesc)) return fsmFailure;
    fsmLogDesc *d = s->logDesc;
    fimSetRecoveryOn();
    int32_t a = d->phaseThreeStart;
    int result = fsmOK;
    while (a > d->infoStart) {
        d->position = a;
        fsmLogVerified v;
        if (readAgain(d, &v) != fsmOK) {
            result = fsmFailure;
            break;
        }
        const fsmLog &h = v.header;
        const fsmLogKindInfo *kind = fsmLogKindOf(h.type);
        if (kind != nullptr && kind->undo == fsmLogUndoIndexEntry) {
            fsmLogRecord rec;
            if (fsmLogDecodePayload(&v.payload, h.type, &rec) != fsmOK) {
                result = fsmFailure;
                break;
            }
            const int undone = fimUndoIndexOp(&rec.idx, h.type == FSM_LOG_DLIOBJ ? 1 : 0);
            fsmLogFreeRecord(h.type, &rec);
            if (!undone) {
                result = fsmFailure;
                break;
            }
        }
        a = h.offset;
    }
    fimSetRecoveryOff();
    d->position = d->lastLogicalStart;
    return result;
}

int fsmClearRecoveryLists(fsmRecoverLists *lists) {
    if (!FSM_CHECK(lists != nullptr && "pList")) return fsmFailure;
    lists->partitions = nullptr;
    lists->created = nullptr;
    lists->deleted = nullptr;
    lists->omList = nullptr;
    lists->committed = 0;
    lists->prepared = 0;
    lists->indexEntries = 0;
    return fsmOK;
}

void fsmClearLists(void) {
    fsmSessionData *s = fsmGetWS();
    if (s != nullptr && s->recoverLists != nullptr) {
        fsmLogFreeRecoverLists(s->recoverLists);
        fsmClearRecoveryLists(s->recoverLists);
    }
}

int fsmIsDBInDeletedList(uint32_t dbId) {
    fsmSessionData *s = fsmGetWS();
    return s != nullptr && s->recoverLists != nullptr && inList(s->recoverLists->deleted, dbId);
}

void fsmLogFreeRecoverLists(fsmRecoverLists *lists) {
    if (lists == nullptr) return;
    freeOmList(lists);
    while (fsmRecLfdNode *n = lists->partitions) {
        lists->partitions = n->next;
        free_ref_fields(&n->ref);
        fosFree(n);
    }
    for (fsmRecDbNode **list : {&lists->created, &lists->deleted}) {
        while (fsmRecDbNode *n = *list) {
            *list = n->next;
            fosFree(n);
        }
    }
}

int fsmGetLogInfo(const char *host, const char *path, fsmLogInfo *info) {
    if (!FSM_CHECK(info) || !FSM_CHECK(path)) return fsmFailure;
    info->committed = info->prepared = info->severalPartitions = 0;
    // The scan reads a private descriptor; the session's journal state is
    // put back as it was.
    fsmLogPrivateRead scan;
    if (fsmLogOpenPrivate(&scan, fsmLogNoPartition, host, path) != fsmOK) return fsmFailure;
    fsmLogDesc *d = scan.desc;
    auto finish = [&](int rc) { return fsmLogClosePrivate(&scan, rc); };
    fsmLogRecInfo in;
    memset(&in, 0, sizeof in);
    fsmLogRecLabel label;
    memset(&label, 0, sizeof label);
    fsmLogRewindDesc(d);
    int rc = start_reading_log(d, &in, &label);
    if (rc != fsmOK) {
        // A journal that ends before its INFO record is whole (empty, only
        // its label, INFO cut short or failing its check) is one whose
        // process died while creating it: no transaction began there. That
        // is the end of the journal, answered silently, so that scans pass
        // over it.
        if (rc == fsmFailure) fsmErr(locNoLogInfo, fsmMsgNoLogInfo);
        return finish(rc);
    }
    int connects = 0;
    bool prepared = false;
    int32_t prepareType = 0;
    char prepareData[fsmPrepareDataMax + 1] = {0};
    for (;;) {
        fsmLogVerified v;
        rc = fsmLogReadRecord(d, &v);
        if (fsmLogJournalEnds(rc)) break;
        if (rc != fsmOK) {
            free_log_info_fields(&in);
            return finish(fsmFailure);
        }
        const fsmLog &h = v.header;
        if (h.type == FSM_LOG_ECOM) {
            info->committed = 1;
            break;
        }
        if (h.type == FSM_LOG_PREPARE) {
            fsmLogRecord rec;
            if (fsmLogDecodePayload(&v.payload, h.type, &rec) != fsmOK) {
                free_log_info_fields(&in);
                return finish(fsmFailure);
            }
            prepared = true;
            prepareType = rec.prepare.type;
            // A longer text is cut to what the information record holds.
            memset(prepareData, 0, sizeof prepareData);
            if (rec.prepare.data != nullptr)
                strncpy(prepareData, rec.prepare.data, fsmPrepareDataMax);
            fsmLogFreeRecord(h.type, &rec);
            continue;
        }
        if (h.type == FSM_LOG_CONNECT) connects++;
    }
    info->tranId = in.tranId;
    info->pid = in.pid;
    info->uid = in.uid;
    info->fdId = in.fd;
    info->lfdId = label.log_lfd;
    memset(info->host, 0, sizeof info->host);
    if (in.transHost != nullptr) strncpy(info->host, in.transHost, sizeof info->host - 1);
    info->machineType = label.arch;
    info->prepared = prepared && !info->committed;
    info->severalPartitions = connects > 1;
    memset(info->prepareData, 0, sizeof info->prepareData);
    if (info->prepared) {
        memcpy(info->prepareData, &prepareType, sizeof prepareType);
        memcpy(info->prepareData + sizeof prepareType, prepareData, strlen(prepareData));
    }
    free_log_info_fields(&in);
    return finish(fsmOK);
}

}  // extern "C"
