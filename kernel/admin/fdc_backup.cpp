// The lists of a backup: containers and journals of the open federation,
// written in one catalog scan and read back one item at a time.
#include "admin/fdc_backup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "admin/fdc.h"
#include "fileaccess/fnm_file.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_lfd.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "storage/containers/fsm_file.h"
#include "storage/containers/fsm_ocset.h"
#include "transactions/fjm.h"

extern "C" {

// Writes the lists of a backup to three text files and reads them back line by line. fdcBRIterLFD
// starts the lists with the boot system database, the partitions and their journals; fdcBRIterDB
// adds the user databases, ends the container lists and returns the first identifier; fdcBRNextOC
// and fdcBRNextJnl then deliver the remaining containers and the journals. The record carries the
// open files and the incremental settings from call to call, while the session block keeps the
// error table, the first listed database and the state of the journal list. The container lists
// stay open between the first two calls, so that order is required.
const fvError fdcBRIterOCErrs[] = {
    {fdcErrBROpenCat, "DC: Unable to open the System Namespace."},
    {fdcErrBRReadCat, "DC: Unable to read the System Namespace."},
    {fdcErrBRCloseCat, "DC: Unable to close the System Namespace."},
    {fdcErrBROpenDB, "DC: Unable to open Database ID = %d."},
    {fdcErrBRNoUserDB, "DC: FD contains no user Databases."},
    {fdcErrBRListFile,
     "DC: Error accessing OID list file (fdcfile1, fdcfile2, or fdcfile3), probably due to lack "
     "of write permissions in the current directory."},
    {fdcErrBRIsFDDB, "DC: Error finding out if the database is a FD database."},
    {0, "****"}};

// These names are relative, so the writing and reading calls must run in the same current
// directory.
const char fdcBRContainerList[] = "fdcfile1";
const char fdcBRSelectedList[] = "fdcfile2";
const char fdcBRJournalList[] = "fdcfile3";

}  // extern "C"

namespace {

/* The table bound in component 11 by fdcBRIterLFD (bound here when a
 * step runs first). */
fdcErrorHolder boundErrors() {
    fdcErrorHolder holder = {0, nullptr};
    fdcSessionData *s = fdcSessionBlock();
    if (s != nullptr && s->iterErrTable != nullptr) {
        holder.rowCount = s->iterErrRows;
        holder.table = s->iterErrTable;
    } else {
        // This fills only the local holder and is not stored in the session, so it is repeated
        // until fdcBRIterLFD has bound a table.
        fdcInitErrs(&holder, fdcTableRows(fdcBRIterOCErrs), fdcBRIterOCErrs);
    }
    return holder;
}

void signal(int code) {
    const fdcErrorHolder errors = boundErrors();
    fdcErr(&errors, code, nullptr);
}

void signalNumber(int code, int number) {
    const fdcErrorHolder errors = boundErrors();
    fdcErr(&errors, code, nullptr, number);
}

// A line holds the logical pair and then the physical pair. Container 7 of database 2000 gives
// [2000 7 2000 7] in its own file, and [2000 7 2100 3] if it is stored as container 3 of partition
// 2100. A null list counts as a failed write.
bool writeLine(FILE *list, int db, int oc, int physDb, int physOc) {
    return list != nullptr && fprintf(list, "[%d %d %d %d]\n", db, oc, physDb, physOc) > 0;
}

// Closing a list that is already closed succeeds. The pointer is cleared even if fclose fails,
// because the stream may not be used again after that call.
bool closeList(FILE **list) {
    if (*list == nullptr) return true;
    const bool ok = fclose(*list) == 0;
    *list = nullptr;
    return ok;
}

/* A failed listing: the container lists closed and removed (an incomplete
 * list must not be taken for a backup's), the exit's outputs zeroed. */
int failListing(fdcBRIterRec *record, int how, short *db = nullptr, short *oc = nullptr,
                short *physDb = nullptr, short *physOc = nullptr) {
    // The lists must be closed before fdcExitBRIterOC unlinks their files. The journal list is not
    // touched here; fdcBRIterLFD handles it in its own failure path.
    if (record != nullptr) {
        closeList(&record->list1);
        closeList(&record->list2);
    }
    return fdcExitBRIterOC(how, db, oc, physDb, physOc);
}

/* Opens database db for reading; *opened tells whether this call opened
 * it, so that only such an open is closed again (closing a database
 * closes every container of its file, the global catalog's too). */
bool openForReading(uint16_t db, bool *opened) {
    // The question whether the file is open has to be asked before fomGetDB, which would change
    // the answer.
    fomDBEntry *entry = nullptr;
    *opened = fomDBOpened(fomFileDB(db), &entry) != fomSuccess;
    if (fomGetDB(db, fomDBModeRead, &entry) == fomSuccess) return true;
    *opened = false;
    return false;
}

// A database that was open beforehand is left open, and that counts as success.
bool closeIfOpened(uint16_t db, bool opened) {
    return !opened || fomCloseDB(fomFileDB(db), 1) == fomSuccess;
}

/* The system database of the boot partition: database 1's file, known
 * under the partition's number in a federation without partitions. */
bool isBootSystemDB(uint16_t db) {
    // The same database can appear under any of three numbers, so all three are compared.
    const uint16_t boot = fomGetBootLFDID();
    return db == fomGlobalDB || db == boot || db == fomSystemDBOf(boot);
}

}  // namespace

extern "C" {

// Returns 1 if the timestamp is at or after the threshold, 0 if it is older and -1 if it cannot be
// read. Equality counts as changed: a timestamp of 500 against a threshold of 500 gives 1.
int fdcCheckDbTS(int db, uint32_t since) {
    uint32_t ts = 0;
    if (fsmGetDbTS(uint32_t(db), &ts) != fsmOK) return -1;
    return ts >= since ? 1 : 0;
}

// Uses the same results as fdcCheckDbTS but for one container, named by its physical pair, which
// is what the partition walk in fdcBRIterOC passes.
int fdcCheckOcTS(int db, int oc, uint32_t since) {
    uint32_t ts = 0;
    if (fsmGetOcTS(uint32_t(db), uint32_t(oc), &ts) != fsmOK) return -1;
    return ts >= since ? 1 : 0;
}

// The value of how selects the ending: 0 is success, 1 is a failure with the global catalog not
// open or its close already attempted, and 2 is a failure in which the catalog must still be
// closed here.
int fdcExitBRIterOC(int how, short *db, short *oc, short *physDb, short *physOc) {
    if (how == 2) fomCloseCatOC(fomGlobalDB, fomDBModeRead);
    short first = 0;
    // On success the outputs repeat the first line of the lists: a first database of 2 gives 2, 1,
    // 2, 1. If no database was recorded, all four are 0.
    if (how == 0) {
        const fdcSessionData *s = fdcSessionBlock();
        first = s != nullptr ? short(s->firstListedDB) : 0;
    }
    if (db != nullptr) *db = first;
    if (oc != nullptr) *oc = first != 0 ? 1 : 0;
    if (physDb != nullptr) *physDb = first;
    if (physOc != nullptr) *physOc = first != 0 ? 1 : 0;
    if (how == 0) return fdcSuccess;
    // A failed listing leaves no container list on disk for a later reading to pick up.
    unlink(fdcBRContainerList);
    unlink(fdcBRSelectedList);
    return fdcFailure;
}

// Lists one database: its catalog container, then the containers in its own file, and for a
// partition also those moved into it. The result can be fdcSuccess, fdcFailure or the unchanged
// code of a scan that stopped early.
int fdcBRIterOC(int db, fdcBRIterRec *record, int fromPartitionPass) {
    fdcClearErrorContext();
    const uint16_t id = uint16_t(db);
    // Container 1 goes to both lists before any timestamp is looked at, so an incremental backup
    // names the catalog of an unchanged database too.
    if (!writeLine(record->list1, db, 1, db, 1) || !writeLine(record->list2, db, 1, db, 1)) {
        signal(fdcErrBRListFile);
        return fdcFailure;
    }
    /* The first identifier returned is the first line of the lists, which
     * the reading drops: it is the first catalog line written, also when
     * an incremental backup lists nothing else of that database. */
    fdcSessionData *s = fdcSessionBlock();
    // Only the first database after fdcBRIterLFD has zeroed the field is recorded.
    if (s != nullptr && s->firstListedDB == 0) s->firstListedDB = db;
    /* List 1 holds every container, so a database unchanged since the
     * incremental backup's threshold is still listed there; only its
     * selection for list 2 is skipped. */
    bool dbChanged = true;
    if (record->incremental) {
        const int changed = fdcCheckDbTS(db, record->since);
        if (changed < 0) return fdcFailure;
        dbChanged = changed == 1;
    }
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomOpenCatOC(id, fomDBModeRead) != fomSuccess) {
        signal(fdcErrBROpenCat);
        return fdcFailure;
    }
    // Decides what enters list 2. An unchanged database adds nothing; otherwise kind 2 goes in
    // even for a full backup, while other containers go in only for an incremental one. There the
    // partition pass takes them all, and the database pass takes those whose own timestamp reaches
    // the threshold.
    auto selected = [&](int listedDb, int oc, bool kind2) {
        if (!dbChanged) return false;
        if (kind2) return true;
        if (!record->incremental) return false;
        return fromPartitionPass != 0 || fdcCheckOcTS(listedDb, oc, record->since) == 1;
    };
    bool written = true;
    uint16_t position[2] = {id, 0};
    fomHandle entry;
    fomResult r;
    // Testing written first ends the loop at a failed write without fetching another entry. It
    // starts true, so r has a value once the loop is over.
    while (written && (r = fomCatNextOCEntry(position, &entry, fomDBModeRead, 0)) == fomSuccess) {
        const auto *oc = static_cast<const fomOC2 *>(entry.data);
        // The fields are copied out because the entry is closed before they are used.
        const uint16_t controller = oc->partition, number = oc->ocId;
        const bool kind2 = oc->kind == 2;
        fomCloseObj(&entry, 0, ws);
        /* A container controlled by a partition lives in that partition's
         * file and is listed by the partition's pass. */
        if (controller != 0) continue;
        written = writeLine(record->list1, db, number, db, number) &&
                  (!selected(db, number, kind2) ||
                   writeLine(record->list2, db, number, db, number));
    }
    if (!written) {
        fomCloseCatOC(id, fomDBModeRead);
        signal(fdcErrBRListFile);
        return fdcFailure;
    }
    // Reaching the end is success; any other scan code is kept and returned once the catalog is
    // closed.
    int status = r == fomEnd ? int(fdcSuccess) : int(r);
    if (status == fdcSuccess) {
        uint32_t isFDDB = 0;
        // The boot system database counts as a partition without being asked, so isFDDB may stay 0
        // for it.
        if (!isBootSystemDB(id) && fomIsDBFDDB(id, &isFDDB) != fomSuccess) {
            fomCloseCatOC(id, fomDBModeRead);
            signal(fdcErrBRIsFDDB);
            return fdcFailure;
        }
        if (isBootSystemDB(id) || isFDDB != 0) {
            /* The containers moved into this partition, under their
             * logical pair, stored here under a physical number. Every
             * logical database may have some, so the walk starts at the
             * first key of the catalog. */
            uint16_t at[2] = {0, 0};
            while (written &&
                   (r = fomCatNextOCLocEntry(id, at, &entry, fomDBModeRead)) == fomSuccess) {
                const auto *loc = static_cast<const fomOCLoc *>(entry.data);
                const int logicalDb = loc->dbId, logicalOc = loc->ocId;
                const int physical = int(loc->physical);
                fomCloseObj(&entry, 0, ws);
                // Container 1 of the global database always enters list 2, even if the partition
                // holding it is unchanged.
                const bool always = logicalDb == fomGlobalDB && logicalOc == 1;
                // The timestamp test gets the partition and the physical number, while the line
                // begins with the logical pair by which the container is known.
                written = writeLine(record->list1, logicalDb, logicalOc, db, physical) &&
                          (!(always || selected(db, physical, false)) ||
                           writeLine(record->list2, logicalDb, logicalOc, db, physical));
            }
            if (!written) {
                fomCloseCatOC(id, fomDBModeRead);
                signal(fdcErrBRListFile);
                return fdcFailure;
            }
            status = r == fomEnd ? int(fdcSuccess) : int(r);
        }
    }
    const bool closed = fomCloseCatOC(id, fomDBModeRead) == fomSuccess;
    // A scan error takes precedence over the outcome of the close.
    if (status != fdcSuccess) return status;
    return closed ? fdcSuccess : fdcFailure;
}

// Writes one line for each journal of this federation that the scan finds in the partition's
// journal directory. Finding none is a success.
int fdcBRIterJnl(fdcBRIterRec *record, int partition) {
    fomFileId journalDir;
    char fdName[fdcBRFDNameSize] = "";
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomGetLFDInfo(uint16_t(partition), nullptr, &journalDir, nullptr, nullptr,
                                       nullptr, nullptr, nullptr) != fomSuccess)
        return fdcFailure;
    if (fomGetFDName(ws->fdNumber, fdName) != fomSuccess) {
        signal(fdcErrBRListFile);
        return fdcFailure;
    }
    char host[fjmHostSize] = "", path[fjmPathSize] = "";
    int rc;
    // The scan keeps its position between calls, so each way out of the loop has to reach
    // fjmEndScan.
    while ((rc = fjmScanJnlByFdid(host, path, journalDir.host, journalDir.path, ws->fdNumber)) ==
           fjmOK) {
        const int fd = fnmOpen(host, path, O_RDONLY, 0);
        fnmFileOffset size = fnmFileOffsetMake(0);
        // The journal is opened only to learn its size. A failed open, size query or close ends
        // the listing, as the line could not be relied on.
        bool ok = fd >= 0 && fnmGetSize(fd, &size) == 0;
        if (fd >= 0 && fnmClose(fd) != 0) ok = false;
        ok = ok && record->list3 != nullptr &&
             fprintf(record->list3, "[%d %s %s %s %u ]\n", partition, fdName, host, path,
                     size.low) > 0;
        if (!ok) {
            fjmEndScan();
            signal(fdcErrBRListFile);
            return fdcFailure;
        }
    }
    fjmEndScan();
    return rc == fjmEnd ? fdcSuccess : rc;
}

// Lists the journals and containers of one partition. Failures up to and including the journals go
// into status, those of the containers into containerStatus, and callers test both. A database
// that is not a partition is skipped with both set to success.
int doLFD(fdcBRIterRec *record, int db, unsigned *status, unsigned *containerStatus) {
    *status = fdcSuccess;
    *containerStatus = fdcSuccess;
    const uint16_t id = uint16_t(db);
    uint32_t isFDDB = 0;
    if (!isBootSystemDB(id)) {
        if (fomIsDBFDDB(id, &isFDDB) != fomSuccess) {
            signal(fdcErrBRIsFDDB);
            *status = fdcFailure;
            return fdcFailure;
        }
        if (isFDDB == 0) return fdcSuccess;
    }
    // The boot system database can come in under another number, but its journals are looked up
    // under the boot partition's.
    const uint16_t partition = isBootSystemDB(id) ? fomGetBootLFDID() : id;
    bool opened = false;
    // Only partitions other than the boot one need fomOpenLFD; the database itself is opened in
    // both cases.
    if ((!isBootSystemDB(id) && fomOpenLFD(partition, fomDBModeRead) != fomSuccess) ||
        !openForReading(id, &opened)) {
        signalNumber(fdcErrBROpenDB, db);
        *status = fdcFailure;
        return fdcFailure;
    }
    const int journals = fdcBRIterJnl(record, partition);
    *status = unsigned(journals);
    if (journals != fdcSuccess) {
        signal(fdcErrBRListFile);
        closeIfOpened(id, opened);
        return fdcFailure;
    }
    *containerStatus = unsigned(fdcBRIterOC(db, record, 1));
    // A failed close is reported only if the listing itself succeeded, so an earlier error code is
    // not overwritten.
    if (!closeIfOpened(id, opened) && *containerStatus == fdcSuccess) *containerStatus = fdcFailure;
    return *containerStatus == fdcSuccess ? fdcSuccess : fdcFailure;
}

// On success the global catalog is closed again, the journal list is complete and closed, and both
// container lists are left open for fdcBRIterDB to continue.
int fdcBRIterLFD(uint32_t since, uint8_t incremental, uint8_t removeFiles, fdcBRIterRec *record) {
    fdcSessionData *s = fdcSessionBlock();
    fdcErrorHolder errors;
    if (s == nullptr || record == nullptr ||
        fdcInitErrs(&errors, fdcTableRows(fdcBRIterOCErrs), fdcBRIterOCErrs) != fdcSuccess)
        return fdcFailure;
    // Bound in the session so that the later steps, which have no holder of their own, report
    // through the same table.
    s->iterErrRows = errors.rowCount;
    s->iterErrTable = errors.table;
    s->firstListedDB = 0;
    // Makes the first fdcBRNextJnl reopen the journal list for reading.
    s->journalListUnopened = 1;
    // Earlier contents are dropped without closing anything, so the record must not hold open
    // lists when it is passed in.
    memset(record, 0, sizeof *record);
    record->list1 = fopen(fdcBRContainerList, "w");
    record->list2 = fopen(fdcBRSelectedList, "w");
    record->list3 = fopen(fdcBRJournalList, "w");
    if (record->list1 == nullptr || record->list2 == nullptr || record->list3 == nullptr) {
        /* Nothing is left behind: a list that did open is removed. */
        FILE **lists[] = {&record->list1, &record->list2, &record->list3};
        const char *names[] = {fdcBRContainerList, fdcBRSelectedList, fdcBRJournalList};
        for (int k = 0; k < 3; ++k) {
            if (*lists[k] == nullptr) continue;
            closeList(lists[k]);
            unlink(names[k]);
        }
        fdcErr(&errors, fdcErrBRListFile, nullptr);
        return fdcFailure;
    }
    record->since = since;
    record->incremental = incremental;
    record->removeFiles = removeFiles;
    record->started = 0;

    /* The journal list of a failed listing is incomplete: it goes with
     * the container lists. */
    auto fail = [record](int how) {
        closeList(&record->list3);
        unlink(fdcBRJournalList);
        return failListing(record, how);
    };
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        fdcErr(&errors, fdcErrBROpenCat, nullptr);
        return fail(1);
    }
    unsigned status = fdcSuccess, containerStatus = fdcSuccess;
    const uint16_t bootSystemDB = fomSystemDBOf(fomGetBootLFDID());
    // Done before the scan, so this database supplies the first line of the lists. The return
    // value is not needed because both status values are tested next.
    doLFD(record, bootSystemDB, &status, &containerStatus);
    if (status != fdcSuccess || containerStatus != fdcSuccess) return fail(2);
    fomResult r;
    uint16_t id = 0;
    fomHandle location;
    while ((r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeRead, 2)) == fomSuccess) {
        fomCloseObj(&location, 0, ws);
        // Already listed above; a second pass would write its containers twice.
        if (isBootSystemDB(id)) continue;
        doLFD(record, id, &status, &containerStatus);
        if (status != fdcSuccess || containerStatus != fdcSuccess) return fail(2);
    }
    if (r != fomEnd) {
        fdcErr(&errors, fdcErrBRReadCat, nullptr);
        return fail(2);
    }
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        fdcErr(&errors, fdcErrBRCloseCat, nullptr);
        return fail(1);
    }
    // Buffered lines can still fail to reach the disk at this point, so the list counts as
    // complete only if both the flush and the close succeed.
    if (fflush(record->list3) != 0 || !closeList(&record->list3)) {
        fdcErr(&errors, fdcErrBRListFile, nullptr);
        return fail(1);
    }
    return fdcSuccess;
}

// Needs the container lists as fdcBRIterLFD left them, open for writing. On success both are ended
// and closed, and the outputs hold the first identifier; on failure both files are removed.
int fdcBRIterDB(fdcBRIterRec *record, short *db, short *oc, short *physDb, short *physOc) {
    if (record == nullptr || record->list1 == nullptr || record->list2 == nullptr) {
        signal(fdcErrBRListFile);
        return failListing(record, 1, db, oc, physDb, physOc);
    }
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr || fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        signal(fdcErrBROpenCat);
        return failListing(record, 1, db, oc, physDb, physOc);
    }
    bool anyUserDB = false;
    int status = fdcSuccess;
    fomResult r;
    uint16_t id = 0;
    fomHandle location;
    while ((r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeRead, 2)) == fomSuccess) {
        const bool partitionDB = static_cast<const fomDBLocation *>(location.data)->isFDDB != 0;
        fomCloseObj(&location, 0, ws);
        // These were listed by fdcBRIterLFD; only user databases remain for this pass.
        if (isBootSystemDB(id) || partitionDB) continue;
        anyUserDB = true;
        bool opened = false;
        if (!openForReading(id, &opened)) {
            signalNumber(fdcErrBROpenDB, id);
            return failListing(record, 2, db, oc, physDb, physOc);
        }
        status = fdcBRIterOC(id, record, 0);
        if (!closeIfOpened(id, opened)) return failListing(record, 2, db, oc, physDb, physOc);
        if (status != fdcSuccess) break;
    }
    // A federation without user databases makes the whole listing fail, and the lines already
    // written for the partitions are discarded too.
    if (!anyUserDB && status == fdcSuccess && r == fomEnd) {
        signal(fdcErrBRNoUserDB);
        return failListing(record, 2, db, oc, physDb, physOc);
    }
    // The status is tested first because a break out of the loop leaves r at fomSuccess, which is
    // no scan error.
    if (status == fdcSuccess && r != fomEnd) {
        signal(fdcErrBRReadCat);
        status = fdcFailure;
    }
    const bool closed = fomCloseCatOC(fomGlobalDB, fomDBModeRead) == fomSuccess;
    if (!closed || status != fdcSuccess) {
        if (!closed) signal(fdcErrBRCloseCat);
        // Passes 1 and not 2, since the close of the catalog has already been attempted.
        return failListing(record, 1, db, oc, physDb, physOc);
    }
    // The line of zeros marks the end, which lets fdcBRNextOC tell a finished list from one that
    // was cut short.
    const bool ended = writeLine(record->list1, 0, 0, 0, 0) &&
                       writeLine(record->list2, 0, 0, 0, 0) && fflush(record->list1) == 0 &&
                       fflush(record->list2) == 0;
    // The single & evaluates both sides, so the second list is closed even if closing the first
    // fails.
    const bool closedLists = closeList(&record->list1) & closeList(&record->list2);
    if (!ended || !closedLists) {
        signal(fdcErrBRListFile);
        return failListing(record, 1, db, oc, physDb, physOc);
    }
    return fdcExitBRIterOC(0, db, oc, physDb, physOc);
}

// Returns one container per call, then fdcEnd with zeroed outputs. Null outputs are allowed and
// skipped.
int fdcBRNextOC(fdcBRIterRec *record, short *db, short *oc, short *physDb, short *physOc) {
    auto zero = [&] {
        if (db != nullptr) *db = 0;
        if (oc != nullptr) *oc = 0;
        if (physDb != nullptr) *physDb = 0;
        if (physOc != nullptr) *physOc = 0;
    };
    if (record == nullptr) {
        signal(fdcErrBRListFile);
        return fdcFailure;
    }
    // An incremental backup reads the selected containers, a full one reads them all.
    FILE **inUse = record->incremental ? &record->list2 : &record->list1;
    char *line = nullptr;
    size_t room = 0;
    // The first call switches both lists from writing to reading, and both must open although only
    // one is read. The started flag is set only once that has worked.
    if (!record->started) {
        closeList(&record->list1);
        closeList(&record->list2);
        record->list1 = fopen(fdcBRContainerList, "r");
        record->list2 = fopen(fdcBRSelectedList, "r");
        /* The first line is the first identifier, which fdcBRIterDB
         * returned. */
        if (record->list1 == nullptr || record->list2 == nullptr ||
            getline(&line, &room, *inUse) < 0) {
            free(line);
            closeList(&record->list1);
            closeList(&record->list2);
            signal(fdcErrBRListFile);
            return fdcFailure;
        }
        record->started = 1;
    } else if (*inUse == nullptr) {
        /* Read to its end already. */
        zero();
        return fdcEnd;
    }
    // Running out of lines before the line of zeros is an error, not the end of the list.
    if (getline(&line, &room, *inUse) < 0) {
        free(line);
        signal(fdcErrBRListFile);
        return fdcFailure;
    }
    int values[4] = {0, 0, 0, 0};
    const bool parsed = sscanf(line, "[%d %d %d %d]", &values[0], &values[1], &values[2],
                               &values[3]) == 4;
    free(line);
    // Database 0 occurs only in the end line. Closing the lists here clears their pointers, which
    // is how later calls know that everything has been read.
    if (!parsed || values[0] == 0) {
        zero();
        closeList(&record->list1);
        closeList(&record->list2);
        if (record->removeFiles) {
            unlink(fdcBRContainerList);
            unlink(fdcBRSelectedList);
        }
        return fdcEnd;
    }
    if (db != nullptr) *db = short(values[0]);
    if (oc != nullptr) *oc = short(values[1]);
    if (physDb != nullptr) *physDb = short(values[2]);
    if (physOc != nullptr) *physOc = short(values[3]);
    return fdcSuccess;
}

// Returns one journal per call. This list has no end line, so the end of the file itself yields
// fdcEnd. The text outputs must have room for fdcBRFDNameSize, fdcBRHostSize and fdcBRPathSize
// bytes, terminator included.
int fdcBRNextJnl(fdcBRIterRec *record, short *partition, char *fdName, char *host, char *path,
                 uint32_t *size) {
    auto clear = [&] {
        if (partition != nullptr) *partition = 0;
        if (fdName != nullptr) fdName[0] = '\0';
        if (host != nullptr) host[0] = '\0';
        if (path != nullptr) path[0] = '\0';
        if (size != nullptr) *size = 0;
    };
    fdcSessionData *s = fdcSessionBlock();
    if (record == nullptr || s == nullptr) {
        signal(fdcErrBRListFile);
        return fdcFailure;
    }
    if (s->journalListUnopened) {
        closeList(&record->list3);
        record->list3 = fopen(fdcBRJournalList, "r");
        if (record->list3 == nullptr) {
            signal(fdcErrBRListFile);
            return fdcFailure;
        }
        // Cleared only after the file is open, so a failed open can be tried again by the next
        // call. From here on a null list3 means it was read to its end.
        s->journalListUnopened = 0;
    } else if (record->list3 == nullptr) {
        clear();
        return fdcEnd;
    }
    char *line = nullptr;
    size_t room = 0;
    if (getline(&line, &room, record->list3) < 0) {
        free(line);
        clear();
        closeList(&record->list3);
        if (record->removeFiles) unlink(fdcBRJournalList);
        return fdcEnd;
    }
    /* Each field is read one character wider than its buffer holds, so
     * that a longer one is seen and refused rather than cut. */
    char name[fdcBRFDNameSize + 1], hostText[fdcBRHostSize + 1], pathText[fdcBRPathSize + 1];
    int number = 0, end = 0;
    uint32_t bytes = 0;
    // The %n is stored only if the closing bracket was matched, and it does not add to the count.
    // A complete line therefore gives 5 with end above 0, and a line cut before the bracket leaves
    // end at 0.
    const int got = sscanf(line, "[%d %1025s %257s %1025s %u ]%n", &number, name, hostText,
                           pathText, &bytes, &end);
    free(line);
    static_assert(fdcBRFDNameSize == 1025 && fdcBRHostSize == 257 && fdcBRPathSize == 1025,
                  "the widths of the journal list's fields");
    // A name of 1024 characters passes; one of 1025 fits the local buffer but is refused, as its
    // terminator would not fit the caller's.
    if (got != 5 || end == 0 || strlen(name) >= fdcBRFDNameSize ||
        strlen(hostText) >= fdcBRHostSize || strlen(pathText) >= fdcBRPathSize) {
        clear();
        signal(fdcErrBRListFile);
        return fdcFailure;
    }
    if (partition != nullptr) *partition = short(number);
    if (fdName != nullptr) memcpy(fdName, name, strlen(name) + 1);
    if (host != nullptr) memcpy(host, hostText, strlen(hostText) + 1);
    if (path != nullptr) memcpy(path, pathText, strlen(pathText) + 1);
    if (size != nullptr) *size = bytes;
    return fdcSuccess;
}

}  // extern "C"
