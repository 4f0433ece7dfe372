/*
 * Journal printing.
 */
#include "transactions/fsm_logprint.h"

#include <stdio.h>

#include "fileaccess/fnm_file.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/format/fsm_filerec.h"
#include "storage/io/fsm_ctrl.h"
#include "storage/containers/fsm_oc.h"

namespace {

// Renders a journal as text on stdout, from its label and INFO record to the point where reading
// stops. fsmLogDumpFile builds a temporary descriptor around a named file and hands it to
// fsmLogPrint, which also accepts a descriptor the caller already has. After the label and INFO,
// fsmLogPrint calls print_next_log_entry in a loop: it reads a record, shows its header and check,
// decodes the payload, has print_log_entry write the fields for its kind, and frees the decoded
// record. The descriptor's position carries the reading place from one call to the next, so the
// label must be read first, then INFO, then the rest.
enum { locFirstRecord = 963001 };

// Decoded strings can be null, since the format stores a null string as count 0, and printf's %s
// must not be given a null pointer.
const char *nil(const char *s) { return s != nullptr ? s : "<NIL>"; }

// Lets u32 fields go through %d. Values above 2147483647 come out negative: 0xFFFFFFFF prints as
// -1, so a negative partition or page number in the output is a large unsigned one in the journal.
int d(uint32_t v) { return int(v); }

// Ends the line itself, so callers write only a prefix such as "Old: " without a newline. The
// pointer must not be null; callers test it first.
void printTieLine(const fsmLogTieBkr *t) {
    printf("weight = %d, lfdId = %d, lock server host = %s\n", d(t->weight), d(t->lfdId),
           nil(t->lockHost));
}

// The tie-breaker needs both the flag and the pointer, so a list that has only one of them prints
// without it. With no replicas the "replicas:" heading still appears, followed by nothing.
void printReplList(const fsmLogReplList *list) {
    if (list->hasTieBkr && list->tieBkr != nullptr) {
        printf("tie breaker: ");
        printTieLine(list->tieBkr);
    }
    printf("replicas:\n");
    for (int32_t i = 0; i < list->numReplicas; ++i) {
        const fsmLogReplName *r = list->replicas[i];
        printf("\tsysname = %s, fname = %s\n\t\tweight = %d, lfdId = %d, lock server host = %s\n",
               nil(r->sysName), nil(r->fName), d(r->weight), d(r->lfdId), nil(r->lockHost));
    }
}

// Shared by the four container kinds COC, ADDOC, COMOC and DELOC, which differ only in the label.
// A nonzero omCopy selects the short form.
void printOc(const char *label, const fsmLogRecOc *r, int omCopy) {
    if (omCopy) {
        printf("%s:\n    logical %d:%d, physical %d:%d, flags = 0x%x, name = %s\n", label, r->db,
               r->oc, r->physDb, r->physOc, r->flags, nil(r->name));
        // Returns before the root page and the replica list are touched, so the short form reads
        // neither of them.
        return;
    }
    printf("%s:\n    logical %d:%d, physical %d:%d, root page=%d, flags = 0x%x\n", label, r->db,
           r->oc, r->physDb, r->physOc, d(r->rootPage), r->flags);
    printf("    oc name = %s, numReplicas = %d:\n", nil(r->name), r->replList.numReplicas);
    for (int32_t i = 0; i < r->replList.numReplicas; ++i) {
        const fsmLogReplName *n = r->replList.replicas[i];
        printf("    %s:%s weight=%d lfd=%d lockHost=%s\n", nil(n->sysName), nil(n->fName),
               d(n->weight), d(n->lfdId), nil(n->lockHost));
    }
    // This line leaves out the tie-breaker's weight, unlike printTieLine, so the two forms of
    // output are not interchangeable for something that parses them.
    if (r->replList.hasTieBkr && r->replList.tieBkr != nullptr)
        printf("    tie breaker: lfd=%d lockHost=%s\n", d(r->replList.tieBkr->lfdId),
               nil(r->replList.tieBkr->lockHost));
}

// No d() around the page here: an OID is four u16, which promote to int unchanged. A map
// descriptor's page is u32, which is why printMapDesc converts it.
void printOid(const fsmOID &o) { printf("%d-%d-%d-%d", o.db, o.oc, o.page, o.slot); }

void printMapDesc(const char *what, const fsmLogPMapDesc &m) {
    printf("%s %d-%d-%d-%d:\n", what, m.db, m.oc, d(m.page), m.slot);
}

// A record's check as read, after its header line: nothing in a journal of
// version 20, which has none.
void printCheck(const fsmLogDesc *desc, const fsmLogVerified &v, int rc) {
    // Asking for the check's size, rather than comparing version numbers, keeps this in step with
    // fsm_logfmt.h: 0 for version 20, 4 for version 21.
    if (fsmLogCheckSizeOf(desc->version) == 0) return;
    // Every result other than fsmLogCheckFails is reported as verified, so this may be called only
    // for a record whose check was really read and compared. A record cut short must be kept away
    // by the caller, as printHeaderLine does.
    if (rc == fsmLogCheckFails)
        printf(" check=0x%08x FAILED (computed 0x%08x)", v.stored, v.computed);
    else printf(" check=0x%08x verified", v.stored);
}

void printHeaderLine(const fsmLogDesc *desc, const fsmLogVerified &v, int rc) {
    const fsmLog &h = v.header;
    printf("fsmLog id=%d TranId=%d length=%d offset=%d type=%d", h.id, d(h.tranId), d(h.length),
           h.offset, h.type);
    // At the end of the journal the record is cut short and its check was not compared; without
    // this test printCheck would call it verified. The header fields are still shown.
    if (rc != fsmLogEndOfJournal) printCheck(desc, v, rc);
    printf("\n");
}

// Where the first copy ends; -1 when its size cannot be had.
int64_t journalEnd(const fsmLogDesc *desc) {
    // A descriptor without file entries has no size to ask for; fsmLogPrint takes -1 as unknown,
    // not as an empty file.
    if (desc->files == nullptr) return -1;
    fnmFileOffset size;
    if (fnmGetSize(desc->files->fd, &size) != 0) return -1;
    return int64_t(fnmFileOffsetValue(size));
}

}  // namespace

extern "C" {

// The value comes straight from a byte of the label, so numbers outside the four known sources can
// arrive here and get a text of their own instead of failing.
const char *log_src_as_string(int src) {
    switch (src) {
    case fsmLogSrcUnknown: return "Unknown";
    case fsmLogSrcRecreated: return "Recreated";
    case fsmLogSrcUpdated: return "Updated";
    case fsmLogSrcOriginal: return "Original";
    default: return "<Bad Src value>";
    }
}

// Shows a header alone, without its micro-transaction id or check, for a caller that holds an
// fsmLog but no descriptor or read result.
void fsmShowLog(const fsmLog *h) {
    printf("fsmLog TranId=%d offset=%d length=%d type=%d\n", d(h->tranId), h->offset, d(h->length),
           h->type);
}

// The kind decides which member of rec is read, so it must be the kind rec was decoded with;
// nothing here can detect a mismatch. INFO has no case and ends in the default, as fsmLogPrint
// prints it itself. A new record kind needs a case here, or it is reported as unknown.
int print_log_entry(int kind, const fsmLogRecord *rec, int omCopy) {
    switch (kind) {
    case FSM_LOG_ADD:
        printf("ADD map entry %d-%d-%d-%d next = %d last = %d\n", rec->add.mapDesc.db,
               rec->add.mapDesc.oc, d(rec->add.mapDesc.page), rec->add.mapDesc.slot,
               d(rec->add.next), d(rec->add.last));
        break;
    case FSM_LOG_DELETE_MAP:
        printMapDesc("DELETE map", rec->delMap.mapDesc);
        fsmDumpVmap(rec->delMap.vmap, stdout);
        break;
    case FSM_LOG_UPDATE_OC:
        // The container record may be absent; the line then shows 0:0 instead of following a null
        // pointer.
        printf("UPDATE OC of oc %d:%d\n", rec->update.oc ? rec->update.oc->logicalDbId : 0,
               rec->update.oc ? rec->update.oc->ocNum : 0);
        break;
    case FSM_LOG_BEOT: printf("BEOT\n"); break;
    case FSM_LOG_FPMAP: printf("FPMAP\n"); break;
    case FSM_LOG_COC: printOc("COC", &rec->oc, omCopy); break;
    case FSM_LOG_ADDOC: printOc("ADDOC", &rec->oc, omCopy); break;
    case FSM_LOG_COMOC: printOc("COMOC", &rec->oc, omCopy); break;
    case FSM_LOG_DELOC: printOc("DELOC", &rec->oc, omCopy); break;
    case FSM_LOG_DELETE_LARGE_MAP:
        printMapDesc("DELETE Large map", rec->delLargeMap.mapDesc);
        fsmDumpVmap(rec->delLargeMap.vmap, stdout);
        break;
    case FSM_LOG_UPGRADE_FILE:
        printf("UPGRADE_FILE:\n    dbId = %d, old = %d:%d, new = %d:%d\n", rec->upgradeFile.dbId,
               rec->upgradeFile.oldVersion, rec->upgradeFile.oldRelease,
               rec->upgradeFile.newVersion, rec->upgradeFile.newRelease);
        break;
    case FSM_LOG_LINK:
        printf("LINK ppage = %d, next = %d, npage = %d, prev = %d\n", d(rec->link.ppage),
               d(rec->link.next), d(rec->link.npage), d(rec->link.prev));
        break;
    case FSM_LOG_PREPARE:
        printf("PREPARE type=%d, data=%s\n", rec->prepare.type, nil(rec->prepare.data));
        break;
    case FSM_LOG_PAGE:
        // The page's bytes are in its own machine type: only that is shown.
        if (rec->page.bytes != nullptr)
            printf("PAGE db %d page %d: %d bytes as stored, machine type %d\n", rec->page.dbId,
                   d(rec->page.page), d(rec->page.size), rec->page.bytes[0]);
        else
            printf("PAGE db %d page %d: made in the transaction, nothing to put back\n",
                   rec->page.dbId, d(rec->page.page));
        break;
    case FSM_LOG_DELDB: printf("DELDB dbId = %d\n", rec->db.dbId); break;
    case FSM_LOG_CREDB: printf("CREDB:\n    dbId = %d\n", rec->db.dbId); break;
    case FSM_LOG_CONNECT:
        printf("CONNECT:\n    lfdId = %d, tid=%d, lockHost=%s upgraded=%d\n    log=%s:%s\n",
               d(rec->ref.lfdId), d(rec->ref.tid), nil(rec->ref.lockHost), rec->ref.upgraded,
               nil(rec->ref.journalHost), nil(rec->ref.journalPath));
        break;
    case FSM_LOG_MOVEOC:
        printf("MOVEOC ocNum = %d, dbId = %d, homeLfd = %d, oldLfd = %d newLfd = %d\n",
               rec->moveOc.ocNum, rec->moveOc.dbId, d(rec->moveOc.homeLfd), d(rec->moveOc.oldLfd),
               d(rec->moveOc.newLfd));
        break;
    case FSM_LOG_MOVEDB:
        printf("%s:\n    DB: %d, type: %d, from %d to %d\n", "MOVEDB", rec->moveDb.dbId,
               rec->moveDb.type, d(rec->moveDb.srcLfd), d(rec->moveDb.dstLfd));
        printf("    db name = %s\n", nil(rec->moveDb.dbName));
        break;
    case FSM_LOG_BCOM: printf("BCOM\n"); break;
    case FSM_LOG_ECOM: printf("ECOM\n"); break;
    case FSM_LOG_CRELFD:
        printf(
            "CRELFD:\n    dbId = %d sysName = %s\n    fName = %s bootSysName = %s bootFName = %s\n",
            rec->lfd.dbId, nil(rec->lfd.sysName), nil(rec->lfd.fName), nil(rec->lfd.bootSysName),
            nil(rec->lfd.bootFName));
        break;
    case FSM_LOG_DELLFD:
        printf("DELLFD dbId = %d sysName = %s fName = %s bootSysName = %s bootFName = %s\n",
               rec->lfd.dbId, nil(rec->lfd.sysName), nil(rec->lfd.fName), nil(rec->lfd.bootSysName),
               nil(rec->lfd.bootFName));
        break;
    case FSM_LOG_CREIDX:
        printf("%s:\n    Index OID: ", "CREIDX");
        printOid(rec->newIdx.idx);
        printf(" \n");
        break;
    case FSM_LOG_DELIDX:
        printf("%s:\n    Index OID: ", "DELIDX");
        printOid(rec->delIdx.idx);
        printf(" \n");
        printf("    Domain   : %d \n", rec->delIdx.domain);
        printf("    Idx Oc   : %d \n", rec->delIdx.idxOc);
        printf("    Root Pg  : %d      Root Pg2: %d\n", d(rec->delIdx.rootPage),
               d(rec->delIdx.rootPage2));
        printf("    Desc  OID: ");
        printOid(rec->delIdx.desc);
        printf(" \n");
        break;
    case FSM_LOG_CRIOBJ:
    // The two index-object kinds share one layout, so only the title differs. Of the key just the
    // length is printed, not its bytes.
    case FSM_LOG_DLIOBJ:
        printf("%s:\n    Index OID: ", kind == FSM_LOG_CRIOBJ ? "CRIOBJ" : "DLIOBJ");
        printOid(rec->idx.idx);
        printf(" , KeyLen = %d\n", d(rec->idx.key.length));
        break;
    case FSM_LOG_CREATE_DBREP_OBJ:
        printf("CREATE_DBREP_OBJ:\n    dbId = %d, lfdId = %d\n", rec->createDbRepObj.dbId,
               d(rec->createDbRepObj.lfdId));
        break;
    case FSM_LOG_CREATE_DBREP_FILE:
        printf("CREATE_DBREP_FILE:\n    dbId = %d, newLfdId = %d\n", rec->dbRepFile.dbId,
               d(rec->dbRepFile.lfdId));
        printReplList(&rec->dbRepFile.replList);
        break;
    case FSM_LOG_DEL_DBREP_OBJ:
        printf("DEL_DBREP_OBJ:\n    dbId = %d, lfdId = %d, weight = %d\n", rec->delDbRepObj.dbId,
               d(rec->delDbRepObj.lfdId), d(rec->delDbRepObj.weight));
        break;
    case FSM_LOG_DEL_DBREP_FILE:
        printf("DEL_DBREP_FILE:\n    dbId = %d, oldLfdId = %d\n", rec->dbRepFile.dbId,
               d(rec->dbRepFile.lfdId));
        printReplList(&rec->dbRepFile.replList);
        break;
    case FSM_LOG_DEL_DB_OBJ:
        printf(
            "DEL_DB_OBJ:\n    dbId = %d, lfdId = %d, db name = %s, system name = %s, file name = %s\n",
            rec->delDbObj.dbId, d(rec->delDbObj.lfdId), nil(rec->delDbObj.dbName),
            nil(rec->delDbObj.sysName), nil(rec->delDbObj.fName));
        break;
    case FSM_LOG_DEL_DB_LOC:
        printf("DEL_DB_LOC:\n    dbId = %d, name = %s, flags = %d\n", rec->delDbLoc.dbId,
               nil(rec->delDbLoc.name), d(rec->delDbLoc.flags));
        break;
    case FSM_LOG_CHG_DBREP_WEIGHT:
        printf("CHG_DBREP_WEIGHT:\n    dbId = %d, lfdId = %d, weight = %d\n", rec->chgDbRepWt.dbId,
               d(rec->chgDbRepWt.lfdId), d(rec->chgDbRepWt.weight));
        break;
    case FSM_LOG_MV_DBREP_FILE:
        printf(
            "MV_DBREP_FILE:\n    dbId = %d, lfdId = %d, catalogOnly = %d, new system name = %s, new file name = %s\n",
            rec->mvDbRepFile.dbId, d(rec->mvDbRepFile.lfdId), d(rec->mvDbRepFile.catalogOnly),
            nil(rec->mvDbRepFile.sysName), nil(rec->mvDbRepFile.fName));
        printReplList(&rec->mvDbRepFile.replList);
        break;
    case FSM_LOG_CRE_DBTIEBKR_OBJ:
        printf("CRE_DBTIEBKR_OBJ:\n    dbId = %d, lfdId = %d\n", rec->dbTieBkrObj.dbId,
               d(rec->dbTieBkrObj.lfdId));
        break;
    case FSM_LOG_CHG_DBTIEBKR_OBJ:
        printf("CHG_DBTIEBKR_OBJ:\n    dbId = %d, old lfdId = %d\n", rec->dbTieBkrObj.dbId,
               d(rec->dbTieBkrObj.lfdId));
        break;
    case FSM_LOG_DEL_DB_TIEBKR_OBJ:
        printf("DEL_DB_TIEBKR_OBJ:\n    dbId = %d, lfdId = %d\n", rec->dbTieBkrObj.dbId,
               d(rec->dbTieBkrObj.lfdId));
        break;
    case FSM_LOG_DB_TIEBKR:
        printf("DB_TIEBKR:\n    type = %d, dbId = %d\n", rec->dbTieBkr.type, rec->dbTieBkr.dbId);
        if (rec->dbTieBkr.oldTieBkr != nullptr) {
            printf("    Old: ");
            printTieLine(rec->dbTieBkr.oldTieBkr);
        }
        if (rec->dbTieBkr.newTieBkr != nullptr) {
            printf("    New: ");
            printTieLine(rec->dbTieBkr.newTieBkr);
        }
        printReplList(&rec->dbTieBkr.replList);
        break;
    case FSM_LOG_ATTACHDB:
        printf("ATTACHDB:\n    old dbId = %d, new dbId = %d\n    host = %s, path = %s\n",
               rec->attachDb.oldDbId, rec->attachDb.newDbId, nil(rec->attachDb.host),
               nil(rec->attachDb.path));
        break;
    // The braces give r a scope of its own; without them the later case labels would jump past its
    // initialization, which C++ rejects.
    case FSM_LOG_PURGEAPS: {
        const fsmLogRecNukeLFD &r = rec->nukeLfd;
        printf("PURGEAPS:\n      lfdId = %d\n", d(r.lfdId));
        // The first layout of this payload was the partition's number alone. When catalog is not
        // set, the number is all that gets printed and the remaining fields are left unread.
        if (!r.catalog) break;
        printf("      name = %s, flags = %d, weight = %d\n      boot = %s:%s\n"
               "      system database = %s:%s\n      journal = %s:%s, lock host = %s\n"
               "      location = %d, name = %s, flags = %d, image weight = %d\n",
               nil(r.name), d(r.flags), d(r.weight), nil(r.bootHost), nil(r.bootPath),
               nil(r.sysHost), nil(r.sysPath), nil(r.journalHost), nil(r.journalPath),
               nil(r.lockHost), d(r.location), nil(r.locationName), d(r.locationFlags),
               d(r.imageWeight));
        break;
    }
    case FSM_LOG_CHG_LFD: {
        const fsmLogRecChgLFD &r = rec->chgLfd;
        printf("CHG_LFD:\n      lfdId = %d, flags = %d, moved = %d\n"
               "      system database = %s:%s, journal = %s:%s, lock host = %s\n"
               "      boot = %s:%s\n"
               "      root: name = %s, FD name = %s, FD number = %d, flags = %d\n"
               "      root: system database = %s:%s, journal = %s:%s, lock host = %s\n"
               "      new system database = %s:%s, boot written = %s:%s\n",
               d(r.lfdId), d(r.flags), d(r.moved), nil(r.sysHost), nil(r.sysPath),
               nil(r.journalHost), nil(r.journalPath), nil(r.lockHost), nil(r.bootHost),
               nil(r.bootPath), nil(r.rootName), nil(r.rootFdName), d(r.rootFdNumber),
               d(r.rootFlags), nil(r.rootSysHost), nil(r.rootSysPath), nil(r.rootJournalHost),
               nil(r.rootJournalPath), nil(r.rootLockHost), nil(r.newSysHost), nil(r.newSysPath),
               nil(r.newBootHost), nil(r.newBootPath));
        // The boot file's fields are shown only when the record says they were saved; otherwise
        // the line is dropped rather than filled with values that mean nothing.
        if (r.bootSaved)
            printf("      boot file: kind %d, FD %d, partition %d, page size %d,"
                   " system database = %s:%s, journal = %s:%s, lock host = %s\n",
                   d(r.bootKind), d(r.bootFdNumber), d(r.bootPartition), d(r.bootPageSize),
                   nil(r.bootSysHost), nil(r.bootSysPath), nil(r.bootJournalHost),
                   nil(r.bootJournalPath), nil(r.bootLockHost));
        break;
    }
    // The one path that returns a failure; every known kind breaks out of the switch and reaches
    // the fsmOK below.
    default: printf("print_log_entry: unknown log type %d\n", kind); return fsmFailure;
    }
    return fsmOK;
}

// Prints the record at desc->position and returns fsmOK when there may be another. A result from
// fsmLogReadRecord other than fsmOK is passed on unchanged, so that fsmLogPrint can tell a plain
// end from a failed check; an unexpected kind or an undecodable payload gives fsmFailure.
int print_next_log_entry(fsmLogDesc *desc) {
    fsmLogVerified v;
    int rc = fsmLogReadRecord(desc, &v);
    // A record cut short shows the header it has; one that fails its check
    // shows it with the check.
    if (fsmLogJournalEnds(rc) && v.size != 0) printHeaderLine(desc, v, rc);
    if (rc != fsmOK) return rc;
    // Printed before the kind is tested and the payload decoded, so a record that fails either
    // step still leaves its header in the output.
    printHeaderLine(desc, v, rc);
    const fsmLog &header = v.header;
    // INFO opens the journal and has no entry line of its own.
    if (header.type == FSM_LOG_INFO || !fsmLogKindKnown(header.type)) {
        printf("print_next_log_entry: unknown log type %d\n", header.type);
        return fsmFailure;
    }
    fsmLogRecord record;
    if (fsmLogDecodePayload(&v.payload, header.type, &record) != fsmOK) return fsmFailure;
    print_log_entry(header.type, &record, 0);
    // Must follow the printing, which reads strings and lists through the record, and must be
    // given the same kind as the decoding.
    fsmLogFreeRecord(header.type, &record);
    return fsmOK;
}

// Returns fsmLogEndOfJournal, not fsmOK, after printing a journal to its end; fsmOK means that the
// journal ended before a whole INFO record was read. Callers have to accept both as success.
int fsmLogPrint(fsmLogDesc *desc) {
    if (desc == nullptr) return fsmAssertFailed(__FILE__, __LINE__, "logDesc");
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->logPrintMode = 1;
    desc->position = 0;
    // A descriptor already marked open is used as it is, which is how fsmLogDumpFile prints a file
    // it opened itself. The position is set to 0 again afterwards because the label stands at
    // offset 0, wherever reopening leaves the position.
    if (!(desc->flags & fsmLogFlagOpen) && fsmLogReopen(desc) != fsmOK) return fsmFailure;
    desc->position = 0;

    // The label and INFO, read as start_reading_log reads them, so that an
    // INFO record failing its check can be shown.
    fsmLogRecLabel label;
    fsmLogVerified first;
    int rc = read_label(desc, &label);
    if (rc == fsmOK) {
        // INFO starts where the label ends: 19 in version 21, 11 in version 20.
        desc->infoStart = desc->position;
        rc = fsmLogReadRecord(desc, &first);
    }
    if (rc == fsmLogCheckFails) {
        printf("INFO record");
        printCheck(desc, first, rc);
        printf("\n");
    }
    if (fsmLogJournalEnds(rc)) {
        printf("EOF encountered while reading journal header\n");
        return fsmOK;
    }
    if (rc != fsmOK) return fsmFailure;
    // The label is always followed by INFO, so another kind here means the bytes are not a journal
    // this code can follow, and that is raised as an error rather than treated as an early end.
    if (first.header.type != FSM_LOG_INFO)
        return fsmErr(locFirstRecord, fsmMsgJournalFirstNotInfo, int(first.header.type));
    fsmLogRecord in;
    if (fsmLogDecodePayload(&first.payload, FSM_LOG_INFO, &in) != fsmOK) return fsmFailure;
    // Spans the whole record, check included. With a 60-byte payload in version 21 the record runs
    // from 19 to 97, so the length is 14 + 60 + 4 = 78; in version 20 it would be 74.
    desc->infoLength = desc->position - desc->infoStart;
    const fsmLogRecInfo &info = in.info;
    printf(
        "INFO: arch=%d version=%d flags=%d fd=%d primary_lfd=%d tranId=%d\n"
        "    pid=%d uid=%d transHost=%s log_lfd=%d timestamp=%d src=%s\n",
        fsmLogMach(), int(label.version), d(info.flags), d(info.fd), d(info.primary_lfd),
        d(info.tranId), d(info.pid), d(info.uid), nil(info.transHost), d(label.log_lfd),
        d(label.timestamp), log_src_as_string(label.src));
    if (label.version == fsmLogFormatVersionNoCheck) {
        printf("    no generation: the records of version %d carry no check\n", int(label.version));
    } else {
        printf("    generation=%u label check=0x%08x verified, INFO", label.generation,
               label.check);
        // Continues the line begun above, right after the word INFO. rc is fsmOK by now, so the
        // check is shown as verified.
        printCheck(desc, first, rc);
        printf("\n");
    }
    // info refers into this record, and its host name is printed above, so it can be released only
    // here.
    fsmLogFreeRecord(FSM_LOG_INFO, &in);

    int32_t recordStart;
    do {
        // Remembered before each read, so after the loop it holds the start of the record that
        // could not be read, which is also the end of the last whole one.
        recordStart = desc->position;
        rc = print_next_log_entry(desc);
    } while (rc == fsmOK);
    if (rc == fsmLogEndOfJournal) {
        // A journal that simply ends after a record is complete; only bytes
        // past the last whole record make an incomplete one.
        int64_t end = journalEnd(desc);
        // If the last whole record ends at 1000 and the file is 1000 bytes long, nothing is said;
        // at 1010 bytes, ten bytes of an unfinished record remain and the message appears. It also
        // appears when the size is unknown. Going through uint32_t keeps a position past 2 GB,
        // negative as int32_t, from comparing as less than the size.
        if (end < 0 || end > int64_t(uint32_t(recordStart)))
            printf("Incomplete last record ignored\n");
    } else if (rc == fsmLogCheckFails) {
        printf("Record fails its check: the journal ends there\n");
        // A record that does not verify ends the journal by definition, so the caller gets the
        // same result as for a plain end; only the printed message tells them apart.
        rc = fsmLogEndOfJournal;
    } else {
        printf("Some sort of error during printing\n");
    }
    return rc;
}

// Needs a session but no transaction. Returns what fsmLogPrint returns, or fsmFailure when the
// file cannot be opened, registered or closed.
int fsmLogDumpFile(const char *journalHost, const char *journalPath) {
    if (!FSM_CHECK(journalHost) || !FSM_CHECK(journalPath)) return fsmFailure;
    fsmLogSession *session = fsmLogSessionGet();
    if (session == nullptr) return fsmFailure;
    fsmLogDesc *desc = nullptr;
    if (fsmLogInitDesc(&desc) != fsmOK) return fsmFailure;
    desc->tid = uint32_t(fsmNoLockTranId);

    // Read directly: a foreign journal never enters the session's cache.
    const uint8_t direct = session->directMode;
    session->directMode = 1;
    int rc = fsmFailure;
    int fd = reopen_log_file(fsmLogNoPartition, journalHost, journalPath);
    if (fd >= 0) {
        if (add_file_entry(desc, fsmLogNoPartition, journalHost, journalPath, fd,
                           fsmLogSrcUnknown) != fsmOK) {
            // The entry was not added, so the descriptor does not hold the file and fsmLogClose is
            // not called on this path; it has to be closed by hand.
            fnmClose(fd);
        } else {
            // Set by hand because the file was opened here; without the open flag fsmLogPrint
            // would try to reopen it.
            desc->flags |= fsmLogFlagBegun | fsmLogFlagOpen;
            rc = fsmLogPrint(desc);
            // A failed close replaces the result of the printing, even when the whole journal was
            // shown.
            if (fsmLogClose(desc) != fsmOK) rc = fsmFailure;
        }
    }
    session->directMode = direct;
    // What the descriptor's fields hold goes first, then the descriptor itself, as the fields are
    // reached through it.
    fsmFreeLogDescFields(desc);
    fosFree(desc);
    return rc;
}

}  // extern "C"
