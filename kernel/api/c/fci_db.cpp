// Databases of the open federation through the C interface: one call of
// the object manager or of the administration back end per function,
// behind the interface's checks.
#include "api/c/fci_db.h"
/* The public header declares these functions again for C programs: with
 * it included here, a declaration that drifts from its definition does
 * not compile. */
#include "fvc.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "admin/fdc_db.h"
#include "admin/fdc_err.h"
#include "admin/fdc_tidy.h"
#include "api/c/fci_init.h"
#include "api/c/fci_start.h"
#include "api/fpi_db.h"
#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "objects/fom_boot.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_oc.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"

namespace {

const char kUnit[] = "fciDb";

// Cutting comes before every test for 0, so 65536 counts as 0 and 65537 as database 1. Test the
// cut number, not the argument, or 65536 would get past the check.
uint16_t low16(unsigned number) { return static_cast<uint16_t>(number & 0xFFFF); }

int refuseDB(uint16_t db) { return fciRefuse(fpieDBIDNotValid, nullptr, int(db)); }

/* The replace callback of the creation: called with each object of the
 * database being replaced before it goes. C programs hold their handles
 * themselves; the handles the session keeps (and the dereference guards)
 * on the object are emptied, so none of them is used after the object is
 * gone. Nothing is given back: the deletion drops the object's opens. */
void clearHandlesOfDeleted(void *object) {
    const fsmOID id = fomGetObjOID(object);
    fpiClearHandle(&id, INT32_MAX, nullptr);
}

/* The name for a failure record, read without a message of its own. */
void readName(uint16_t db, char *name) {
    const fciNullHandlerScope quiet;
    // The result is dropped on purpose: callers start with an empty name, and a name still empty
    // afterwards means that it could not be read.
    fomGetDBName(db, name);
}

/* Signals the record with the name when there is one. 0. */
int failNaming(const fvError &record, const char *name) {
    // With no name to report, the object manager's own error stands alone.
    if (name[0] != '\0') fciRefuse(record, nullptr, name);
    return 0;
}

// For failures that leave the database in place, so that its name can still be looked up now.
// fciDeleteDB uses the other form with a name read beforehand.
int failNaming(uint16_t db, const fvError &record) {
    char name[fomCatNameSize + 1] = "";
    readName(db, name);
    return failNaming(record, name);
}

/* Copies text into the next name buffer of the ring, cut to its size. */
char *intoNameBuffer(const char *text) {
    char *buffer = fciGetAvailNameString();
    if (buffer == nullptr) return nullptr;
    // One byte is kept back for the terminator: a text of fciNameBufferSize characters or more
    // loses its tail, and the result is still a proper string.
    const size_t length = strnlen(text, fciNameBufferSize - 1);
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return buffer;
}

// A failed getter takes a buffer from the ring as a successful one does and leaves an empty string
// in it, but the caller gets null.
char *emptyNameBuffer() {
    if (char *buffer = fciGetAvailNameString()) buffer[0] = '\0';
    return nullptr;
}

struct Creation {
    unsigned fd;
    uint16_t partition; /* 0: the boot partition */
    const char *name;
    unsigned sizeA, sizeB;
    const char *host, *path;
    bool replace;
};

// The line is passed in from the public function, so that an assertion points there and not at
// this helper. Without checks only the federation test is skipped; a null name is still asserted.
int create(const Creation &c, bool checks, int line) {
    if (checks && low16(c.fd) == 0) return fciRefuse(fpieFDIDNotValid, nullptr, 0);
    if (c.name == nullptr) return fciAssertPointer("DBname != 0", line, kUnit);
    const int32_t weight = 1;
    // Partition 0 stands for the boot partition, so the functions without a partition argument
    // just pass 0, and so may a caller of the InAP forms.
    const uint16_t partition = c.partition != 0 ? c.partition : fomGetBootLFDID();
    // The callback is also the switch for replacing: it is the only argument that differs between
    // the New and Replace forms. Passing it for a plain creation would turn that into a
    // replacement.
    return fomNewDB(low16(c.fd), partition, c.name, c.host, c.path,
                    c.replace ? clearHandlesOfDeleted : nullptr, int(c.sizeA), int(c.sizeB),
                    &weight, 0);
}

enum class PathPart { Host, Directory, File };

// The object manager delivers host, directory and file in one call, and the part only selects
// which of them is copied out. A refused number returns null before any name buffer is taken,
// while a failed lookup empties one.
char *pathPart(unsigned db, PathPart part) {
    if (low16(db) == 0) {
        refuseDB(0);
        return nullptr;
    }
    char host[fomHostSize] = "";
    char directory[fomJournalPathSize] = "";
    char file[fomJournalPathSize] = "";
    if (fomGetDBIDPath(low16(db), host, directory, file) != fomSuccess) return emptyNameBuffer();
    return intoNameBuffer(part == PathPart::Host        ? host
                          : part == PathPart::Directory ? directory
                                                        : file);
}

// Shared by fciGetDBName and fciGetDBName2, so the context text is left to the caller. The second
// form sets none, and its messages carry whatever text was current.
char *databaseName(unsigned db) {
    if (low16(db) == 0) {
        refuseDB(0);
        return nullptr;
    }
    char name[fomCatNameSize + 1] = "";
    if (fomGetDBName(low16(db), name) != fomSuccess) return emptyNameBuffer();
    return intoNameBuffer(name);
}

/* Opens the default container's object into out in mode (read for 0);
 * mode 0 closes it again, leaving its identifier. */
int defaultContainer(unsigned db, fvMode mode, fomHandle *out, int line) {
    if (out == nullptr) return fciAssertPointer("pResult != 0", line, kUnit);
    *out = fcivNullHandle;
    if (low16(db) == 0) return refuseDB(0);
    // The object is found by its name through an open, so even a caller who wants only the
    // identifier needs one; mode 0 therefore opens for read, the weaker mode.
    const int openIn = mode == 0 ? fomDBModeRead : int(mode);
    // Every failure path sets out back to null, so a caller who ignores the result never holds a
    // handle that is partly filled in.
    if (fomOpenCObj(out, low16(db), openIn, fpiDefaultContName) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    // Closing turns the open handle into its identifier, which is what mode 0 promises. A close
    // that fails makes the whole call fail.
    if (mode == 0 && fomCloseObj(out, 1, fciOM()) != fomSuccess) {
        *out = fcivNullHandle;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

/* ---- Creation ----------------------------------------------------------------------------- */

int fciNewDB(unsigned fd, const char *name) {
    fciSetContext("fciNewDB()");
    return create({fd, 0, name, 0, 0, nullptr, nullptr, false}, true, __LINE__);
}

int fciReplaceDB(unsigned fd, const char *name) {
    fciSetContext("fciReplaceDB()");
    return create({fd, 0, name, 0, 0, nullptr, nullptr, true}, true, __LINE__);
}

int fciNewCustomDB(unsigned fd, const char *name, unsigned sizeA, unsigned sizeB, const char *host,
                   const char *path) {
    fciSetContext("fciNewCustomDB()");
    return create({fd, 0, name, sizeA, sizeB, host, path, false}, true, __LINE__);
}

int fciReplaceCustomDB(unsigned fd, const char *name, unsigned sizeA, unsigned sizeB,
                       const char *host, const char *path) {
    fciSetContext("fciReplaceCustomDB()");
    return create({fd, 0, name, sizeA, sizeB, host, path, true}, true, __LINE__);
}

int fciNewCustomDBInAP(unsigned fd, unsigned short ap, char *name, unsigned sizeA, unsigned sizeB,
                       char *host, char *path) {
    fciSetContext("fciNewCustomDBInAP()");
    return create({fd, ap, name, sizeA, sizeB, host, path, false}, true, __LINE__);
}

int fciNewCustomDBInAP2(unsigned fd, unsigned short ap, char *name, unsigned sizeA, unsigned sizeB,
                        char *host, char *path) {
    // The false skips the federation check, so number 0 goes on to the object manager, which has
    // to judge it.
    return create({fd, ap, name, sizeA, sizeB, host, path, false}, false, __LINE__);
}

/* ---- Opening, closing, deleting, locks ---------------------------------------------------- */

int fciOpenDB(unsigned fd, const char *name, fvMode mode) {
    fciSetContext("fciOpenDB()");
    if (low16(fd) == 0) return fciRefuse(fpieFDIDNotValid, nullptr, 0);
    if (name == nullptr) return fciAssertPointer("DBname != 0", __LINE__, kUnit);
    // The lookup comes first because the open works by number. A name that is not found ends here
    // with 0, and no record is added by this function.
    const uint16_t found = fomGetDBID(low16(fd), name);
    if (found == 0) return 0;
    // With mode 0 this is a pure lookup: the number comes back and the database is not opened. If
    // the open fails, the number found is withheld, so a non-zero result with a mode means it is
    // open.
    if (mode != 0 && fomOpenDB(found, static_cast<uint8_t>(mode)) != fomSuccess) return 0;
    return found;
}

int fciCloseDB(unsigned db) {
    fciSetContext("fciCloseDB()");
    if (low16(db) == 0) return refuseDB(0);
    // The database is still there after a failed close, so its name is looked up only now and
    // costs nothing when the close succeeds.
    if (fomCloseDB(low16(db), 1) != fomSuccess) return failNaming(low16(db), fpieCloseDB);
    return 1;
}

int fciDeleteDB(unsigned db) {
    fciSetContext("fciDeleteDB()");
    if (low16(db) == 0) return refuseDB(0);
    /* The name goes with the database: read it for the record first. */
    char name[fomCatNameSize + 1] = "";
    readName(low16(db), name);
    if (fomDeleteDB(low16(db), nullptr) != fomSuccess) return failNaming(fpieDeleteDB, name);
    return 1;
}

int fciLockDB(unsigned db, int lockMode) {
    fciSetContext("fciLockDB()");
    if (low16(db) == 0) return refuseDB(0);
    // The interface's lock mode is not the object manager's and has to be converted first.
    if (fomLockDB(low16(db), fomConvertMode(lockMode)) != fomSuccess)
        return failNaming(low16(db), fpieLockDB);
    return 1;
}

int fciUnlockDB(unsigned db) {
    fciSetContext("fciUnlockDB()");
    if (low16(db) == 0) return refuseDB(0);
    if (fomUnlockDB(low16(db)) != fomSuccess) return failNaming(low16(db), fpieUnlockDB);
    return 1;
}

int fciIsDBExist(unsigned fd, const char *name) {
    fciSetContext("fciIsDBExist()");
    // Arguments that cannot name a database are an answer here, not an error, so they give 0
    // without a refusal.
    if (low16(fd) == 0 || name == nullptr || name[0] == '\0') return 0;
    const fciNullHandlerScope quiet;
    // Both guards live until the function returns, so they cover the whole lookup. A name that is
    // not found then reaches the caller as 0 and not as a message.
    const fciQuietObjectManager notFound;
    return fomGetDBID(low16(fd), name) != 0 ? 1 : 0;
}

int fciIsDBValid(unsigned db) {
    fciSetContext("fciIsDBValid()");
    if (low16(db) == 0) return 0;
    const fciNullHandlerScope quiet;
    return fomIsValidDB(low16(db)) == fomSuccess ? 1 : 0;
}

/* ---- Names and files ------------------------------------------------------------------------ */

char *fciGetDBName(unsigned db) {
    fciSetContext("fciGetDBName()");
    return databaseName(db);
}

char *fciGetDBName2(unsigned db) { return databaseName(db); }

char *fciGetDBHostName(unsigned db) {
    fciSetContext("fciGetDBHostName()");
    return pathPart(db, PathPart::Host);
}

char *fciGetDBPathName(unsigned db) {
    fciSetContext("fciGetDBPathName()");
    return pathPart(db, PathPart::Directory);
}

char *fciGetDBFileName(unsigned db) {
    fciSetContext("fciGetDBFileName()");
    return pathPart(db, PathPart::File);
}

/* ---- Default container, federation, open mode -------------------------------------------------- */

int fciGetDefaultContObj(unsigned db, fomHandle *out) {
    fciSetContext("fciGetDefaultContObj()");
    return defaultContainer(db, fvMode(0), out, __LINE__);
}

int fciGetDefaultContObjOpen(unsigned db, fvMode mode, fomHandle *out) {
    fciSetContext("fciGetDefaultContObjOpen()");
    return defaultContainer(db, mode, out, __LINE__);
}

int fciDBContainedIn(unsigned db) {
    fciSetContext("fciDBContainedIn()");
    // Unlike most functions here, number 0 is answered with a plain 0 and not refused, so the
    // result alone does not tell why it is 0.
    if (low16(db) == 0) return 0;
    uint32_t fd = 0;
    if (fomDBinFD(low16(db), &fd) != fomSuccess) return 0;
    return low16(fd);
}

int fciGetDBOpenMode(unsigned db) {
    fciSetContext("fciGetDBOpenMode()");
    uint8_t mode = 0;
    // No check for 0 comes first: the object manager gets the number as it is, and its failure
    // gives 0, the same answer as for a database that is not open.
    if (fomQueryDBStats(low16(db), &mode) != fomSuccess) return 0;
    // The object manager's mode is translated to the interface's 1 and 2 by comparison, so neither
    // side depends on the other's values. Any further mode it may report counts as 0.
    return mode == fomDBModeRead ? 1 : mode == fomDBModeUpdate ? 2 : 0;
}

/* ---- Administration ------------------------------------------------------------------------- */

int fciChangeDB(unsigned db, const char *newName, const char *host, const char *path, FILE *out) {
    fciSetContext("fciChangeDB()");
    if (low16(db) == 0) return refuseDB(0);
    // Back-end functions have a result type of their own, so success is compared with fdcSuccess
    // here and not with fomSuccess.
    return fdcChangeDB(low16(db), newName, host, path, out != nullptr ? out : stdout) == fdcSuccess
               ? 1
               : 0;
}

int fciTidyDB(unsigned db, FILE *out) {
    fciSetContext("fciTidyDB()");
    if (low16(db) == 0) return refuseDB(0);
    // The same call as in fciTidyDBNew with both options null; a change to one belongs in the
    // other.
    return fdcTidyDB(low16(db), out != nullptr ? out : stdout, nullptr, nullptr) == fdcSuccess ? 1
                                                                                               : 0;
}

int fciTidyDBNew(unsigned db, FILE *out, const char *option1, const char *option2) {
    fciSetContext("fciTidyDBNew()");
    if (low16(db) == 0) return refuseDB(0);
    return fdcTidyDB(low16(db), out != nullptr ? out : stdout, option1, option2) == fdcSuccess ? 1
                                                                                               : 0;
}

/* ---- Control by partitions ---------------------------------------------------------------- */

int fciDBControlledBy(unsigned db) {
    fciSetContext("fciDBControlledBy()");
    if (low16(db) == 0) return refuseDB(0);
    uint16_t ap = 0;
    if (fomLFDofDBRep(low16(db), &ap) != fomSuccess) return 0;
    // A result of 0 can mean a refusal, a failed lookup or that no single partition controls the
    // database; only a signalled error tells them apart.
    return ap;
}

int fciTransferControlDB(unsigned db, unsigned ap) {
    fciSetContext("fciTransferControlDB()");
    if (low16(db) == 0) return refuseDB(0);
    if (low16(ap) == 0) return fciRefuse(fpieAPIDNotValid, nullptr, 0);
    // Both numbers are checked before the move, the database first, so a call with two zeros
    // reports only the database.
    return fomLogMoveDB(low16(db), 0, low16(ap)) == fomSuccess ? 1 : 0;
}

int fciReturnControlDB(unsigned db) {
    fciSetContext("fciReturnControlDB()");
    if (low16(db) == 0) return refuseDB(0);
    // Returning control is a transfer with the boot partition as its target; there is no separate
    // state to undo. The partition is asked for at each call and not remembered.
    return fomLogMoveDB(low16(db), 0, fomGetBootLFDID()) == fomSuccess ? 1 : 0;
}

}  // extern "C"
